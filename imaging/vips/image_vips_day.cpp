// The day's imaging with libvips (day_imaging.h): the small copy, the time-lapse and the
// attention centre, behind the table of image_vips_day_module.h.
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <vector>

#include "imaging/day_imaging.h"
#include "imaging/errors.h"
#include "imaging/file_io.h"
#include "imaging/image_vips_day_module.h"
#include "imaging/vips/image_vips.h"

namespace quorvel {
namespace {

// Small copies are looked at, not printed: 4:2:0 at Q78 keeps a 640-pixel frame near 40 KB.
constexpr int kSmallCopyQuality = 78;
// Frames of a time-lapse are seen for a tenth of a second each.
constexpr int kLapseQuality = 70;
// The attention measure needs the picture's shapes, not its detail.
constexpr int kFramingSide = 1024;

QString smallCopyPrefix() { return QStringLiteral("DayImaging.smallCopy: "); }
QString lapsePrefix() { return QStringLiteral("DayImaging.timeLapse: "); }
QString framePrefix() { return QStringLiteral("DayImaging.autoFrame: "); }

// Three 8-bit sRGB bands, whatever the source was (grey, CMYK, with alpha).
vips::VImage asRgb(vips::VImage image) {
  if (image.interpretation() == VIPS_INTERPRETATION_CMYK)
    image = image.icc_transform("srgb", vips::VImage::option()->set("embedded", true)->set("input_profile", "cmyk"));
  image = image.colourspace(VIPS_INTERPRETATION_sRGB);
  if (image.has_alpha()) image = image.flatten();
  return image.cast(VIPS_FORMAT_UCHAR);
}

// The decoded picture scaled to fit width x height (with `fill`: cut to fill it, evenly from
// the middle), upright. The pixel budget was checked by codec::open; libvips' thumbnail then
// shrinks a JPEG (or WebP) while decoding it. A JPEG that lacked its end marker is scaled from
// open's own strict decode instead: the thumbnail's loader only warns when it was cut short.
vips::VImage thumbnailOf(const codec::Decoded& d, int width, int height, bool fill, VipsSize size) {
  vips::VOption* options = vips::VImage::option()->set("height", height)->set("size", size);
  if (fill) options->set("crop", VIPS_INTERESTING_CENTRE);
  if (d.pixels || d.endAdded) return d.image.thumbnail_image(width, options);
  options->set("fail_on", VIPS_FAIL_ON_ERROR);
  // A view of the bytes `d` holds; libvips reads them lazily while `d` lives.
  VipsBlob* blob = vips_blob_new(nullptr, d.bytes.constData(), size_t(d.bytes.size()));
  std::unique_ptr<VipsArea, void (*)(VipsArea*)> hold(VIPS_AREA(blob), [](VipsArea* a) { vips_area_unref(a); });
  return vips::VImage::thumbnail_buffer(blob, width, options);
}

QByteArray bufferOf(VipsBlob* blob) {
  size_t size = 0;
  const void* data = vips_blob_get(blob, &size);
  QByteArray bytes(static_cast<const char*>(data), qsizetype(size));
  vips_area_unref(VIPS_AREA(blob));
  return bytes;
}

void smallCopy(const QString& source, const QString& destination, int longSide) {
  if (longSide < 1) throw ArgumentError(smallCopyPrefix() + QStringLiteral("the side is under one pixel"));
  const QByteArray bytes = readWholeFile(source);
  QByteArray jpeg;
  try {
    const std::optional<codec::Decoded> decoded = codec::open(bytes);
    if (!decoded) throw FormatError(smallCopyPrefix() + QStringLiteral("undecodable image"));
    const vips::VImage small = asRgb(thumbnailOf(*decoded, longSide, longSide, false, VIPS_SIZE_DOWN));
    jpeg = bufferOf(small.jpegsave_buffer(vips::VImage::option()
                                              ->set("Q", kSmallCopyQuality)
                                              ->set("optimize_coding", true)
                                              ->set("interlace", false)
                                              ->set("strip", true)));
  } catch (const vips::VError& e) {
    throw FormatError(smallCopyPrefix() + codec::messageOf(e));
  }
  // Kept only for a day, and made again from the next picture: not flushed to disk.
  writeFileAtomically(destination, jpeg, /*createParents=*/false, std::nullopt, /*durable=*/false);
}

struct EvalContext {
  const DayImaging::Progress* progress = nullptr;
  const std::function<bool()>* cancelled = nullptr;
  int from = 0;
  int lastPercent = -1;
  bool stopped = false;
};

void onEval(VipsImage* image, VipsProgress* state, void* data) {
  auto* ctx = static_cast<EvalContext*>(data);
  if (ctx->cancelled && *ctx->cancelled && (*ctx->cancelled)()) {
    ctx->stopped = true;
    vips_image_set_kill(image, TRUE);
  }
  const int percent = ctx->from + (100 - ctx->from) * std::clamp(state->percent, 0, 100) / 100;
  if (percent != ctx->lastPercent && ctx->progress && *ctx->progress) {
    ctx->lastPercent = percent;
    (*ctx->progress)(percent);
  }
}

int timeLapse(const DayImaging::Lapse& lapse, const DayImaging::Progress& progress,
              const std::function<bool()>& cancelled) {
  if (lapse.frames.isEmpty()) throw ArgumentError(lapsePrefix() + QStringLiteral("no frames"));
  if (lapse.longSide < 1 || lapse.frameMs < 1)
    throw ArgumentError(lapsePrefix() + QStringLiteral("the side and the frame time must be positive"));
  codec::startVips();
  auto stop = [&] {
    if (cancelled && cancelled()) throw StateError(QStringLiteral("Stopped"));
  };
  // Frames are checked first, each decoded small and whole: one damaged frame is left out
  // rather than failing the whole animation halfway through its encoding.
  std::vector<codec::Decoded> good;
  const int checkShare = 20;
  for (qsizetype i = 0; i < lapse.frames.size(); ++i) {
    stop();
    try {
      const QByteArray bytes = readWholeFile(lapse.frames[i]);
      // Kept for its bytes and how strictly they decode; the pipeline below reads them again.
      std::optional<codec::Decoded> small = codec::open(bytes, 8);
      if (small) {
        (void)small->image.avg();
        // Such a frame is scaled from its strict whole decode (see thumbnailOf), not this one.
        if (small->endAdded) small = codec::open(bytes);
        if (small) good.push_back(std::move(*small));
      }
    } catch (const vips::VError& e) {
      (void)codec::messageOf(e);
    } catch (const FileSystemError&) {
    } catch (const StateError&) {
      // over the pixel budget: left out as a damaged frame is
    }
    if (progress) progress(int(checkShare * (i + 1) / lapse.frames.size()));
  }
  if (good.empty()) throw FormatError(lapsePrefix() + QStringLiteral("no frame could be decoded"));

  QByteArray out;
  EvalContext ctx{&progress, &cancelled, checkShare};
  try {
    const vips::VImage first = thumbnailOf(good.front(), lapse.longSide, lapse.longSide, false, VIPS_SIZE_BOTH);
    const int width = first.width();
    const int height = first.height();
    std::vector<vips::VImage> pages;
    pages.reserve(good.size());
    for (const codec::Decoded& d : good) pages.push_back(asRgb(thumbnailOf(d, width, height, true, VIPS_SIZE_BOTH)));
    vips::VImage strip = vips::VImage::arrayjoin(pages, vips::VImage::option()->set("across", 1)).copy();
    strip.set("page-height", height);
    strip.set("delay", std::vector<int>(pages.size(), lapse.frameMs));
    strip.set("loop", 0);
    vips_image_set_progress(strip.get_image(), TRUE);
    g_signal_connect(strip.get_image(), "eval", G_CALLBACK(onEval), &ctx);
    VipsBlob* blob = nullptr;
    if (lapse.format == DayImaging::LapseFormat::gif)
      blob = strip.gifsave_buffer(vips::VImage::option()->set("strip", true));
    else
      blob =
          strip.webpsave_buffer(vips::VImage::option()->set("Q", kLapseQuality)->set("effort", 2)->set("strip", true));
    out = bufferOf(blob);
  } catch (const vips::VError& e) {
    if (ctx.stopped) throw StateError(QStringLiteral("Stopped"));
    throw FormatError(lapsePrefix() + codec::messageOf(e));
  }
  stop();
  writeFileAtomically(lapse.destination, out, /*createParents=*/true, std::nullopt, /*durable=*/true);
  if (progress && ctx.lastPercent != 100) progress(100);
  return int(good.size());
}

DayImaging::Framing autoFrame(const QString& source, double aspect) {
  if (!(aspect > 0) || !std::isfinite(aspect))
    throw ArgumentError(framePrefix() + QStringLiteral("the monitor's shape is not a positive ratio"));
  const QByteArray bytes = readWholeFile(source);
  try {
    const std::optional<codec::Decoded> decoded = codec::open(bytes);
    if (!decoded) throw FormatError(framePrefix() + QStringLiteral("undecodable image"));
    const vips::VImage whole = codec::upright(*decoded);
    const double w = whole.width();
    const double h = whole.height();
    const vips::VImage small = asRgb(thumbnailOf(*decoded, kFramingSide, kFramingSide, false, VIPS_SIZE_DOWN));
    const double sw = small.width();
    const double sh = small.height();
    // The monitor-shaped crop at the small scale: the full height, or the full width.
    const int cw = std::clamp(int(std::lround(sw / sh >= aspect ? aspect * sh : sw)), 1, small.width());
    const int ch = std::clamp(int(std::lround(sw / sh >= aspect ? sh : sw / aspect)), 1, small.height());
    int ax = 0;
    int ay = 0;
    (void)small.smartcrop(cw, ch,
                          vips::VImage::option()
                              ->set("interesting", VIPS_INTERESTING_ATTENTION)
                              ->set("attention_x", &ax)
                              ->set("attention_y", &ay));
    // Back to the picture's pixels, the crop kept inside it.
    const double cropW = sw / sh >= aspect ? aspect * h : w;
    const double cropH = sw / sh >= aspect ? h : w / aspect;
    auto keep = [](double v, double lower, double upper) {
      return lower > upper ? (lower + upper) / 2 : std::clamp(v, lower, upper);
    };
    DayImaging::Framing f;
    f.width = w;
    f.height = h;
    f.centreX = keep((ax + 0.5) * w / sw, cropW / 2, w - cropW / 2);
    f.centreY = keep((ay + 0.5) * h / sh, cropH / 2, h - cropH / 2);
    return f;
  } catch (const vips::VError& e) {
    throw FormatError(framePrefix() + codec::messageOf(e));
  }
}

}  // namespace
}  // namespace quorvel

extern "C" Q_DECL_EXPORT const quorvel::codec::VipsDayOps* quorvel_vips_day_ops() {
  static const quorvel::codec::VipsDayOps ops{quorvel::smallCopy, quorvel::timeLapse, quorvel::autoFrame};
  return &ops;
}
