// The day's imaging with libvips (day_imaging.h): the small copy, the time-lapse and the
// attention centre, behind the table of image_vips_day_module.h.
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "imaging/day_imaging.h"
#include "imaging/errors.h"
#include "imaging/file_io.h"
#include "imaging/image_vips_day_module.h"
#include "imaging/vips/image_vips.h"

namespace quorvel {
namespace {

// Small copies are looked at small, not printed: 4:2:0 at Q72 keeps even a detailed 640-pixel
// frame near 50 KB.
constexpr int kSmallCopyQuality = 72;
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

QByteArray encodeSmallCopy(const vips::VImage& small) {
  return bufferOf(small.jpegsave_buffer(vips::VImage::option()
                                            ->set("Q", kSmallCopyQuality)
                                            ->set("optimize_coding", true)
                                            ->set("interlace", false)
                                            ->set("strip", true)));
}

void smallCopy(const QString& source, const QString& destination, int longSide) {
  if (longSide < 1) throw ArgumentError(smallCopyPrefix() + QStringLiteral("the side is under one pixel"));
  const QByteArray jpeg = codec::smallCopyJpeg(readWholeFile(source), longSide);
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

// The pages of a time-lapse, one below the other, decoded one at a time as the writer asks
// for their rows: a day of 288 frames is never held whole, nor are 288 decoders open at once.
// The writer's threads ask for neighbouring rows, so the last two pages are kept.
struct PageSource {
  const std::vector<QByteArray>* frames = nullptr;
  int width = 0;
  int height = 0;
  std::mutex lock;
  struct Page {
    int index = -1;
    std::vector<VipsPel> pixels;
  };
  Page pages[2];
  int older = 0;  // which of the two goes next
  QString failure;

  const Page* page(int index) {
    for (const Page& p : pages)
      if (p.index == index) return &p;
    Page& p = pages[older];
    older = 1 - older;
    p.index = -1;
    // Opened again here: a decoder kept open for each frame would hold its buffers all along.
    const std::optional<codec::Decoded> decoded = codec::open((*frames)[size_t(index)]);
    if (!decoded) throw vips::VError("a frame is no longer a picture");
    const vips::VImage frame = asRgb(thumbnailOf(*decoded, width, height, true, VIPS_SIZE_BOTH));
    if (frame.width() != width || frame.height() != height || frame.bands() != 3)
      throw vips::VError("a frame of another shape");
    size_t size = 0;
    void* memory = vips_image_write_to_memory(frame.get_image(), &size);
    if (!memory) throw vips::VError();
    std::unique_ptr<void, void (*)(void*)> hold(memory, g_free);
    const auto* begin = static_cast<const VipsPel*>(memory);
    p.pixels.assign(begin, begin + size);
    p.index = index;
    return &p;
  }
};

int generatePage(VipsRegion* out, void*, void* a, void*, gboolean*) {
  auto* source = static_cast<PageSource*>(a);
  const VipsRect& r = out->valid;
  const std::lock_guard<std::mutex> guard(source->lock);
  try {
    for (int y = r.top; y < r.top + r.height; ++y) {
      const PageSource::Page* page = source->page(y / source->height);
      const size_t row = size_t(y % source->height) * size_t(source->width) * 3;
      std::memcpy(VIPS_REGION_ADDR(out, r.left, y), page->pixels.data() + row + size_t(r.left) * 3,
                  size_t(r.width) * 3);
    }
  } catch (const vips::VError& e) {
    if (source->failure.isEmpty()) source->failure = codec::messageOf(e);
    return -1;
  }
  return 0;
}

vips::VImage pagesOf(PageSource& source) {
  VipsImage* image = vips_image_new();
  vips_image_init_fields(image, source.width, source.height * int(source.frames->size()), 3, VIPS_FORMAT_UCHAR,
                         VIPS_CODING_NONE, VIPS_INTERPRETATION_sRGB, 1.0, 1.0);
  vips::VImage pages(image);
  if (vips_image_pipelinev(image, VIPS_DEMAND_STYLE_THINSTRIP, nullptr) ||
      vips_image_generate(image, nullptr, generatePage, nullptr, &source, nullptr))
    throw vips::VError();
  return pages;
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
  std::vector<QByteArray> good;
  const int checkShare = 20;
  for (qsizetype i = 0; i < lapse.frames.size(); ++i) {
    stop();
    try {
      const QByteArray bytes = readWholeFile(lapse.frames[i]);
      // Only the bytes are kept; each page is decoded again when the writer reaches it.
      const std::optional<codec::Decoded> small = codec::open(bytes, 8);
      if (small) {
        (void)small->image.avg();
        good.push_back(bytes);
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

  EvalContext ctx{&progress, &cancelled, checkShare};
  PageSource source;
  const QString temporary = lapse.destination + QLatin1String(kTemporaryMarker) +
                            QString::number(QRandomGenerator::global()->generate64(), 36);
  try {
    const std::optional<codec::Decoded> firstFrame = codec::open(good.front());
    if (!firstFrame) throw FormatError(lapsePrefix() + QStringLiteral("no frame could be decoded"));
    const vips::VImage first = thumbnailOf(*firstFrame, lapse.longSide, lapse.longSide, false, VIPS_SIZE_BOTH);
    source.frames = &good;
    source.width = first.width();
    source.height = first.height();
    vips::VImage strip = pagesOf(source);
    strip.set("page-height", source.height);
    strip.set("delay", std::vector<int>(good.size(), lapse.frameMs));
    strip.set("loop", 0);
    vips_image_set_progress(strip.get_image(), TRUE);
    g_signal_connect(strip.get_image(), "eval", G_CALLBACK(onEval), &ctx);
    // Written to a temporary file beside the destination (a day as GIF is tens of megabytes,
    // which the writer then never holds whole), owner-only, then renamed over it.
    ensureDirectory(QFileInfo(lapse.destination).absolutePath());
    const QByteArray path = QFile::encodeName(temporary);
    if (lapse.format == DayImaging::LapseFormat::gif)
      strip.gifsave(path.constData(), vips::VImage::option()->set("effort", 1)->set("strip", true));
    else
      strip.webpsave(path.constData(),
                     vips::VImage::option()->set("Q", kLapseQuality)->set("effort", 2)->set("strip", true));
  } catch (const vips::VError& e) {
    QFile::remove(temporary);
    if (ctx.stopped) throw StateError(QStringLiteral("Stopped"));
    throw FormatError(lapsePrefix() + (source.failure.isEmpty() ? codec::messageOf(e) : source.failure));
  } catch (...) {
    QFile::remove(temporary);
    throw;
  }
  if (cancelled && cancelled()) {
    QFile::remove(temporary);
    throw StateError(QStringLiteral("Stopped"));
  }
  if (!QFile::setPermissions(temporary, QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
      std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(lapse.destination).constData()) != 0) {
    const int error = errno;
    QFile::remove(temporary);
    throw FileSystemError(
        QStringLiteral("The time-lapse could not be saved: ") + QString::fromLocal8Bit(std::strerror(error)),
        lapse.destination);
  }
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

QByteArray codec::smallCopyJpeg(const QByteArray& bytes, int longSide) {
  if (longSide < 1) throw ArgumentError(smallCopyPrefix() + QStringLiteral("the side is under one pixel"));
  try {
    const std::optional<codec::Decoded> decoded = codec::open(bytes);
    if (!decoded) throw FormatError(smallCopyPrefix() + QStringLiteral("undecodable image"));
    return encodeSmallCopy(asRgb(thumbnailOf(*decoded, longSide, longSide, false, VIPS_SIZE_DOWN)));
  } catch (const vips::VError& e) {
    throw FormatError(smallCopyPrefix() + codec::messageOf(e));
  }
}

}  // namespace quorvel

extern "C" Q_DECL_EXPORT const quorvel::codec::VipsDayOps* quorvel_vips_day_ops() {
  static const quorvel::codec::VipsDayOps ops{quorvel::smallCopy, quorvel::timeLapse, quorvel::autoFrame};
  return &ops;
}
