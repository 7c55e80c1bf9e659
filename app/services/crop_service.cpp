#include "app/services/crop_service.h"

#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <limits>

#include "app/utils/errors.h"
#include "app/utils/file_io.h"
#include "app/utils/image_codec.h"

namespace quorvel {
namespace {

constexpr int kJpegQuality = 90;

// Limits v to [lower, upper]. When rounding makes the range invert by a hair (a crop as
// wide as the picture computed as aspect × height), the middle of the range is the answer.
double clampCentre(double v, double lower, double upper) {
  if (lower > upper) return (lower + upper) / 2;
  return v < lower ? lower : (v > upper ? upper : v);
}

int64_t clampSide(int64_t v, int64_t upper, const char* what) {
  if (upper < 1)
    throw ArgumentError(
        QStringLiteral("CropService.rect: the picture's %1 is under one pixel").arg(QLatin1String(what)));
  return std::clamp<int64_t>(v, 1, upper);
}

QString failurePrefix() { return QStringLiteral("CropService.cropFile: "); }

}  // namespace

int64_t roundHalfAwayFromZero(double v) {
  // Beyond ±2^63 (or NaN) there is no integer to give.
  if (!(std::fabs(v) < 9.2e18)) throw ArgumentError(QStringLiteral("%1 cannot be rounded to an integer").arg(v));
  return static_cast<int64_t>(std::round(v));
}

bool CropRect::isFullFrame(double sourceWidth, double sourceHeight) const {
  return x <= 0 && y <= 0 && width >= roundHalfAwayFromZero(sourceWidth) - 1 &&
         height >= roundHalfAwayFromZero(sourceHeight) - 1;
}

CropRect CropService::rect(double aspect, double cx, double cy, double sourceHeight, double sourceWidth) {
  const double w = sourceWidth;
  const double h = sourceHeight;
  double cropW;
  double cropH;
  if (w / h >= aspect) {  // false for a NaN ratio: then the full width is kept
    cropH = h;
    cropW = aspect * h;
  } else {
    cropW = w;
    cropH = w / aspect;
  }
  const double cxc = clampCentre(cx, cropW / 2, w - cropW / 2);
  const double cyc = clampCentre(cy, cropH / 2, h - cropH / 2);
  CropRect r;
  r.x = roundHalfAwayFromZero(cxc - cropW / 2);
  r.y = roundHalfAwayFromZero(cyc - cropH / 2);
  r.width = clampSide(roundHalfAwayFromZero(cropW), roundHalfAwayFromZero(w), "width");
  r.height = clampSide(roundHalfAwayFromZero(cropH), roundHalfAwayFromZero(h), "height");
  return r;
}

void CropService::cropFileSync(const QString& source, const QString& destination, const CropRect& rect) {
  if (rect.width < 1 || rect.height < 1)
    throw ArgumentError(failurePrefix() + QStringLiteral("the rectangle is empty"));

  const QByteArray bytes = readWholeFile(source);
  QByteArray encoded;
  bool hadExif = false;
  bool cutShortIfFailing = false;
  try {
    // `decoded` outlives every image made from it: libvips decodes lazily from what it holds.
    const std::optional<codec::Decoded> decoded = codec::open(bytes);
    if (!decoded) throw FormatError(failurePrefix() + QStringLiteral("undecodable image"));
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

    VipsBlob* blob = image.jpegsave_buffer(vips::VImage::option()
                                               ->set("Q", kJpegQuality)
                                               ->set("subsample_mode", VIPS_FOREIGN_SUBSAMPLE_OFF)
                                               ->set("interlace", false)
                                               ->set("optimize_coding", false));
    size_t size = 0;
    const void* data = vips_blob_get(blob, &size);
    encoded = QByteArray(static_cast<const char*>(data), qsizetype(size));
    vips_area_unref(VIPS_AREA(blob));
  } catch (const vips::VError& e) {
    const QString why = codec::messageOf(e);
    throw FormatError(failurePrefix() +
                      (cutShortIfFailing ? QStringLiteral("The picture is incomplete: ") + why : why));
  }
  // The picture is upright now: a viewer must not turn it again.
  writeFileAtomically(destination, codec::settleExif(encoded, hadExif));
}

QCoro::Task<> CropService::cropFile(QString source, QString destination, CropRect rect) {
  // Decoding and encoding take a few hundred milliseconds: off the UI thread, same steps.
  // (Named locals: g++ 12 destroys temporaries inside a co_await expression twice.)
  std::function<bool()> work = [source, destination, rect]() {
    cropFileSync(source, destination, rect);
    return true;
  };
  QCoro::Task<bool> done = codec::onWorker<bool>(std::move(work));
  co_await std::move(done);
}

}  // namespace quorvel
