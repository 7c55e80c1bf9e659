// The codec's module: the crop, the size fallback and the composition, done with libvips,
// behind the table of image_vips_module.h. The imaging library loads it on first need.
#include <unistd.h>

#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <vector>

#include "imaging/crop_service.h"
#include "imaging/errors.h"
#include "imaging/file_io.h"
#include "imaging/image_codec.h"
#include "imaging/image_compose.h"
#include "imaging/image_resample.h"
#include "imaging/image_vips_module.h"
#include "imaging/vips/image_vips.h"

namespace quorvel {
namespace {

constexpr int kJpegQuality = 90;

QString cropFailurePrefix() { return QStringLiteral("CropService.cropFile: "); }
QString composeFailurePrefix() { return QStringLiteral("ImageCompose.composeFile: "); }

// The encoder's bytes where libvips put them: a composed picture of tens of megabytes is not
// copied again on its way to the file.
struct Jpeg {
  std::shared_ptr<VipsArea> blob;
  QByteArray bytes;  // a view of `blob`
};

// A baseline JPEG (Q90, 4:4:4), as every desktop reads it; `strip` writes no metadata at all.
Jpeg baselineJpeg(const vips::VImage& image, bool strip = false) {
  VipsBlob* blob = image.jpegsave_buffer(vips::VImage::option()
                                             ->set("Q", kJpegQuality)
                                             ->set("subsample_mode", VIPS_FOREIGN_SUBSAMPLE_OFF)
                                             ->set("interlace", false)
                                             ->set("optimize_coding", false)
                                             ->set("strip", strip));
  Jpeg jpeg;
  jpeg.blob.reset(VIPS_AREA(blob), [](VipsArea* area) { vips_area_unref(area); });
  size_t size = 0;
  const void* data = vips_blob_get(blob, &size);
  jpeg.bytes = QByteArray::fromRawData(static_cast<const char*>(data), qsizetype(size));
  return jpeg;
}

void cropFile(const QString& source, const QString& destination, const CropRect& rect, const QString& smallCopy,
              int smallSide) {
  const QByteArray bytes = readWholeFile(source);
  // The small copy is read from the same bytes beside the crop, in a thread of its own: its
  // decoder shrinks while it reads (a fraction of the crop's full decode), so the
  // two together take about the crop's time.
  std::future<QByteArray> smallMade;
  if (!smallCopy.isEmpty())
    smallMade = std::async(std::launch::async, [&bytes, smallSide] { return codec::smallCopyJpeg(bytes, smallSide); });
  Jpeg encoded;
  QByteArray small;
  bool hadExif = false;
  bool cutShortIfFailing = false;
  try {
    // `decoded` outlives every image made from it: libvips decodes lazily from what it holds.
    const std::optional<codec::Decoded> decoded = codec::open(bytes);
    if (!decoded) throw FormatError(cropFailurePrefix() + QStringLiteral("undecodable image"));
    cutShortIfFailing = decoded->endAdded;
    vips::VImage image = codec::upright(*decoded);
    hadExif = image.get_typeof(VIPS_META_EXIF_NAME) != 0;

    // The crop is clamped to the picture: a rectangle reaching past it gives a smaller image.
    const int64_t iw = image.width();
    const int64_t ih = image.height();
    const int64_t x = std::clamp<int64_t>(rect.x, 0, iw - 1);
    const int64_t y = std::clamp<int64_t>(rect.y, 0, ih - 1);
    const int64_t cw = std::min(rect.width, iw - x);
    const int64_t ch = std::min(rect.height, ih - y);
    // A private copy: metadata is changed below, and libvips images are shared.
    image = image.extract_area(int(x), int(y), int(cw), int(ch)).copy();

    // Only the EXIF block and the colour profile travel with the picture.
    for (const char* field : {VIPS_META_XMP_NAME, VIPS_META_IPTC_NAME, VIPS_META_PHOTOSHOP_NAME})
      if (image.get_typeof(field)) image.remove(field);
    if (image.interpretation() == VIPS_INTERPRETATION_CMYK) {
      // JPEG viewers and desktops expect YCbCr: convert through the picture's own profile
      // (or libvips's CMYK default), which then no longer describes the pixels.
      image = image.icc_transform("srgb", vips::VImage::option()->set("embedded", true)->set("input_profile", "cmyk"))
                  .copy();
      if (image.get_typeof(VIPS_META_ICC_NAME)) image.remove(VIPS_META_ICC_NAME);
    }

    ensureDirectory(QFileInfo(destination).absolutePath());

    encoded = baselineJpeg(image);
  } catch (const vips::VError& e) {
    const QString why = codec::messageOf(e);
    throw FormatError(cropFailurePrefix() +
                      (cutShortIfFailing ? QStringLiteral("The picture is incomplete: ") + why : why));
  }
  // The picture is upright now: a viewer must not turn it again. Not flushed to disk: it is
  // made again from its source at the next refresh, and a flush costs tens of milliseconds
  // (and a disk wake-up) every cycle; the rename still makes it whole or absent.
  writeFileAtomically(destination, codec::settleExif(encoded.bytes, hadExif), /*createParents=*/true, std::nullopt,
                      /*durable=*/false);
  if (smallMade.valid()) {
    try {
      small = smallMade.get();
      // Kept only for a day, and made again from the next picture: not flushed either.
      writeFileAtomically(smallCopy, small, /*createParents=*/false, std::nullopt, /*durable=*/false);
    } catch (const std::exception&) {
      // A keepsake: the crop stands without it (no small copy file says so).
    }
  }
}

// Three 8-bit sRGB bands, whatever the source was (grey, CMYK, with alpha).
vips::VImage asRgb(vips::VImage image) {
  if (image.interpretation() == VIPS_INTERPRETATION_CMYK)
    image = image.icc_transform("srgb", vips::VImage::option()->set("embedded", true)->set("input_profile", "cmyk"));
  image = image.colourspace(VIPS_INTERPRETATION_sRGB);
  if (image.has_alpha()) image = image.flatten();
  return image.cast(VIPS_FORMAT_UCHAR);
}

// The JPEG decoder's shrink (8, 4 or 2) for a piece scaled by `scale`, as long as the shrunk
// picture is still at least as large as the place: decoding at an eighth costs a fraction.
int shrinkFor(double scale) {
  for (int shrink : {8, 4, 2})
    if (scale * shrink <= 1.0) return shrink;
  return 1;
}

// How a piece is scaled: the taps of each axis, read by the generator below from any of
// libvips's worker threads.
struct Scaling {
  resample::Axis xs;
  resample::Axis ys;
  int bands = 3;
};

// One region of a scaled piece: the few source rows of each output row combined, then that
// row scaled across. The source rows and columns the region needs follow from its first and
// last windows (they move forward with the output position).
int generateScaled(VipsRegion* out, void* sequence, void*, void* scalingPtr, gboolean*) {
  auto* in = static_cast<VipsRegion*>(sequence);
  const auto* s = static_cast<const Scaling*>(scalingPtr);
  const VipsRect& r = out->valid;
  const int left = s->xs.first[size_t(r.left)];
  const int right = s->xs.last(r.left + r.width - 1);
  const int top = s->ys.first[size_t(r.top)];
  const int bottom = s->ys.last(r.top + r.height - 1);
  VipsRect need{left, top, right - left + 1, bottom - top + 1};
  if (vips_region_prepare(in, &need)) return -1;
  std::vector<uint8_t> combined(size_t(need.width) * size_t(s->bands) + resample::kRowSlack);
  std::vector<const uint8_t*> rows(size_t(s->ys.taps));
  for (int y = r.top; y < r.top + r.height; ++y) {
    for (int t = 0; t < s->ys.taps; ++t)
      rows[size_t(t)] = reinterpret_cast<const uint8_t*>(VIPS_REGION_ADDR(in, left, s->ys.first[size_t(y)] + t));
    resample::combineRows(rows.data(), s->ys, y, need.width * s->bands, combined.data());
    resample::scaleRow(combined.data(), left, s->xs, r.left, r.left + r.width, s->bands,
                       reinterpret_cast<uint8_t*>(VIPS_REGION_ADDR(out, r.left, y)));
  }
  return 0;
}

// `piece` (8-bit sRGB) scaled once to cover a place of width x height, the overflow cut evenly
// from both sides, in one separable pass that libvips runs in strips as the picture is
// written. `keep` holds what the scaled image reads from until the picture is saved.
vips::VImage filling(const vips::VImage& piece, int width, int height, std::vector<std::unique_ptr<Scaling>>& keep) {
  const double scale = std::max(double(width) / piece.width(), double(height) / piece.height());
  const int coverW = std::max(width, int(std::ceil(piece.width() * scale - 1e-6)));
  const int coverH = std::max(height, int(std::ceil(piece.height() * scale - 1e-6)));
  const int offX = (coverW - width) / 2;
  const int offY = (coverH - height) / 2;
  if (coverW == piece.width() && coverH == piece.height()) return piece.extract_area(offX, offY, width, height);
  // Output pixel i of the cover is centred at (i + 0.5) / scale - 0.5 in the piece.
  const double hs = double(coverW) / piece.width();
  const double vs = double(coverH) / piece.height();
  auto s = std::make_unique<Scaling>();
  s->bands = piece.bands();
  s->xs = resample::axis(piece.width(), width, (offX + 0.5) / hs - 0.5, 1 / hs);
  s->ys = resample::axis(piece.height(), height, (offY + 0.5) / vs - 0.5, 1 / vs);
  VipsImage* in = piece.get_image();
  VipsImage* out = vips_image_new();
  if (vips_image_pipelinev(out, VIPS_DEMAND_STYLE_THINSTRIP, in, nullptr)) {
    g_object_unref(out);
    throw vips::VError();
  }
  out->Xsize = width;
  out->Ysize = height;
  if (vips_image_generate(out, vips_start_one, generateScaled, vips_stop_one, in, s.get())) {
    g_object_unref(out);
    throw vips::VError();
  }
  keep.push_back(std::move(s));
  return vips::VImage(out);
}

// The pieces of `parts` placed on a black canvas of `all`, handed to `finish` while every
// decoder they read from is still there.
void composeInto(const QList<ComposePart>& parts, const QRect& all, const std::function<void(vips::VImage&)>& finish) {
  codec::startVips();
  // Each file is read once. A picture with one piece has a decoder that reads it top to bottom
  // as the composed picture is written, so it is never held whole in memory; a picture with
  // several pieces (at one decoding scale) is decoded once into memory and shared, since its
  // pieces, scaled differently, need its rows at different times and a second decode would
  // cost as much as the rest of the work. The decoders (and the bytes they read) live until
  // the save.
  std::map<QString, QByteArray> files;
  std::vector<codec::Decoded> decoders;
  // A picture that must be read out of order (turned, or a JPEG decoded whole to tell if it
  // was cut short) is held whole by libvips anyway: its pieces share that one decoder.
  std::map<QString, codec::Decoded> wholes;
  std::map<QString, int> piecesOf;
  for (const ComposePart& p : parts) ++piecesOf[p.file];
  std::map<std::pair<QString, int>, vips::VImage> decodedOnce;
  // The pieces read from these until the save: libvips holds them by pointer.
  std::vector<vips::VImage> sources;
  std::vector<std::unique_ptr<Scaling>> scalings;
  decoders.reserve(size_t(parts.size()) * 2);
  try {
    vips::VImage canvas = vips::VImage::black(all.width(), all.height(), vips::VImage::option()->set("bands", 3))
                              .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
                              .cast(VIPS_FORMAT_UCHAR);
    for (const ComposePart& p : parts) {
      auto file = files.find(p.file);
      if (file == files.end()) file = files.emplace(p.file, readWholeFile(p.file)).first;
      std::optional<codec::Decoded> decoded;
      if (auto held = wholes.find(p.file); held != wholes.end())
        decoded = held->second;
      else
        decoded = codec::open(file->second);
      if (!decoded) throw FormatError(composeFailurePrefix() + QStringLiteral("undecodable image ") + p.file);
      if (decoded->endAdded || decoded->pixels || (decoded->isJpeg && decoded->orientation != 1))
        wholes.emplace(p.file, *decoded);
      vips::VImage picture = codec::upright(*decoded);
      const QRect whole(0, 0, picture.width(), picture.height());
      QRect crop = p.crop.isEmpty() ? whole : p.crop.intersected(whole);
      if (crop.isEmpty())
        throw ArgumentError(composeFailurePrefix() + QStringLiteral("the piece lies outside ") + p.file);
      // A piece made much smaller is decoded smaller, and its rectangle taken in that scale.
      const int shrink =
          shrinkFor(std::max(double(p.place.width()) / crop.width(), double(p.place.height()) / crop.height()));
      const int scaleDown = shrink > 1 && decoded->isJpeg ? shrink : 1;
      const bool held = wholes.count(p.file) != 0;
      if (auto once = decodedOnce.find({p.file, scaleDown}); once != decodedOnce.end()) {
        picture = once->second;
      } else {
        if (scaleDown > 1) {
          decoded = codec::open(file->second, scaleDown);
          if (!decoded) throw FormatError(composeFailurePrefix() + QStringLiteral("undecodable image ") + p.file);
          picture = codec::upright(*decoded);
        }
        // A held decoder is in memory already.
        if (piecesOf[p.file] > 1 && (scaleDown > 1 || !held)) {
          picture = picture.copy_memory();
          decodedOnce.emplace(std::make_pair(p.file, scaleDown), picture);
        }
      }
      if (scaleDown > 1) {
        const double fx = double(picture.width()) / whole.width();
        const double fy = double(picture.height()) / whole.height();
        const int x = std::min(int(crop.x() * fx), picture.width() - 1);
        const int y = std::min(int(crop.y() * fy), picture.height() - 1);
        crop = QRect(x, y, std::clamp(int(std::lround(crop.width() * fx)), 1, picture.width() - x),
                     std::clamp(int(std::lround(crop.height() * fy)), 1, picture.height() - y));
      }
      vips::VImage piece = picture;
      if (crop != QRect(0, 0, picture.width(), picture.height()))
        piece = picture.extract_area(crop.x(), crop.y(), crop.width(), crop.height());
      decoders.push_back(std::move(*decoded));
      sources.push_back(asRgb(piece));
      canvas = canvas.insert(filling(sources.back(), p.place.width(), p.place.height(), scalings),
                             p.place.x() - all.x(), p.place.y() - all.y());
    }
    finish(canvas);
  } catch (const vips::VError& e) {
    throw FormatError(composeFailurePrefix() + codec::messageOf(e));
  }
}

void composeFile(const QList<ComposePart>& parts, const QString& destination) {
  Jpeg encoded;
  // No metadata: the pieces' EXIF and profiles describe none of the whole.
  composeInto(parts, ImageCompose::bounds(parts), [&](vips::VImage& canvas) { encoded = baselineJpeg(canvas, true); });
  // Made again at the next refresh, as a crop is: not flushed to disk.
  writeFileAtomically(destination, codec::settleExif(encoded.bytes, false), /*createParents=*/true, std::nullopt,
                      /*durable=*/false);
}

// Everything to `fd`, however the pipe takes it; false when it refuses.
bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= size_t(n);
  }
  return true;
}

struct RawOut {
  int fd;
  int error = 0;
};

// libvips hands the rows over in order, a strip at a time, as the decoders read their files.
int writeRawRows(VipsRegion* region, VipsRect* area, void* out) {
  auto* raw = static_cast<RawOut*>(out);
  const size_t bytes = size_t(area->width) * size_t(VIPS_IMAGE_SIZEOF_PEL(region->im));
  for (int y = area->top; y < area->top + area->height; ++y)
    if (!writeAll(raw->fd, reinterpret_cast<const char*>(VIPS_REGION_ADDR(region, area->left, y)), bytes)) {
      raw->error = errno;
      vips_error("raw", "%s", "the pixels could not be handed on");
      return -1;
    }
  return 0;
}

void composeRaw(const QList<ComposePart>& parts, const QSize& size, int fd) {
  RawOut out{fd};
  composeInto(parts, QRect(QPoint(0, 0), size), [&](vips::VImage& canvas) {
    // B, G, R, 255: a 32-bit pixel 0xffRRGGBB stored little-endian, as X servers of depth 24
    // take them.
    vips::VImage bgrx =
        canvas.extract_band(2).bandjoin(canvas.extract_band(1)).bandjoin(canvas.extract_band(0)).bandjoin_const({255});
    if (vips_sink_disc(bgrx.get_image(), writeRawRows, &out) != 0 && !out.error) throw vips::VError();
  });
  if (out.error)
    throw FileSystemError(
        QStringLiteral("The pixels could not be handed on: ") + QString::fromLocal8Bit(std::strerror(out.error)),
        QString());
}

std::optional<DisplaySize> decodeSize(const QByteArray& bytes) {
  try {
    const std::optional<codec::Decoded> d = codec::open(bytes);
    if (!d) return std::nullopt;
    const double w = d->image.width();
    const double h = d->image.height();
    // Decode every pixel, so a picture that cannot be read to its end gives no size.
    (void)d->image.avg();
    const bool turned = d->isJpeg && d->orientation >= 5;
    return turned ? DisplaySize{h, w} : DisplaySize{w, h};
  } catch (const vips::VError& e) {
    (void)codec::messageOf(e);
    return std::nullopt;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace
}  // namespace quorvel

extern "C" Q_DECL_EXPORT const quorvel::codec::VipsOps* quorvel_vips_ops() {
  static const quorvel::codec::VipsOps ops{quorvel::codec::startVips, quorvel::codec::vipsClaimedSize,
                                           quorvel::decodeSize,       quorvel::cropFile,
                                           quorvel::composeFile,      quorvel::composeRaw};
  return &ops;
}
