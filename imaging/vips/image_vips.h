#pragma once
// The codec itself: libvips, set up once, with its warnings kept off standard error. Only the
// codec's module (libquorvel_imaging_vips.so) includes this header; everything else reaches it
// through image_vips_module.h.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vips/vips8>

namespace quorvel::codec {

// Starts libvips once per process (safe from any thread).
void startVips();

// A picture decoded by content. It holds what libvips reads from lazily.
struct Decoded {
  vips::VImage image;
  bool isJpeg = false;
  int orientation = 1;  // EXIF orientation as the loader read it, 1 when absent or invalid
  // The JPEG lacked its end marker: one was added and the picture is decoded strictly and
  // whole on first use, so a failure then means the picture was cut short.
  bool endAdded = false;
  QByteArray bytes;                    // the stream libvips reads
  std::shared_ptr<const void> pixels;  // pixels decoded by Qt, which `image` wraps
};

// Opens the picture in `bytes` (header only; pixels are decoded when first needed, and a
// truncated or broken stream then fails instead of giving grey rows). Formats that libvips
// reads only through its blocked loaders (BMP, ICO, ...) are decoded whole by Qt's readers.
// Returns none when no format is recognised; throws StateError when the picture claims more
// than the pixel budget, vips::VError when the format is known but the picture is bad.
// Sequential access is used only when the picture needs no turning.
// A JPEG may be decoded `shrink` (2, 4 or 8) times smaller, which its decoder does at a
// fraction of the cost; the budget is checked against the size the header claims either way.
std::optional<Decoded> open(const QByteArray& bytes, int shrink = 1);

// The width and height the picture's header claims, without decoding it; none when no
// format is recognised or the header is bad.
std::optional<std::pair<int64_t, int64_t>> vipsClaimedSize(const QByteArray& bytes);

// The picture turned upright by its orientation tag (JPEG only, as the JPEG decoder does).
vips::VImage upright(const Decoded& d);

// The small copy of a day's strip of the picture in `bytes`: a JPEG no larger than `longSide`
// on its long side, upright, without metadata (DayImaging::smallCopyFile's work, without the
// files). Throws as that does; safe beside another pipeline in another thread.
QByteArray smallCopyJpeg(const QByteArray& bytes, int longSide);

// libvips's message for a failure, first line only, without its trailing newline.
QString messageOf(const vips::VError& e);

}  // namespace quorvel::codec
