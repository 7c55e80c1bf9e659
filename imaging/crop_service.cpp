#include "imaging/crop_service.h"

#include <QStringList>
#include <algorithm>
#include <cmath>
#include <limits>

#include "imaging/errors.h"
#include "imaging/image_codec.h"
#include "imaging/image_helper.h"
#include "imaging/image_vips_module.h"

namespace quorvel {
namespace {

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

void CropService::cropFileSync(const QString& source, const QString& destination, const CropRect& rect,
                               const QString& smallCopy, int smallSide) {
  if (rect.width < 1 || rect.height < 1)
    throw ArgumentError(failurePrefix() + QStringLiteral("the rectangle is empty"));

  codec::vipsOps().cropFile(source, destination, rect, smallCopy, smallSide);
}

QCoro::Task<> CropService::cropFile(QString source, QString destination, CropRect rect, QString smallCopy,
                                    int smallSide) {
  if (codec::helperUsable()) {
    if (rect.width < 1 || rect.height < 1)
      throw ArgumentError(failurePrefix() + QStringLiteral("the rectangle is empty"));
    // In a process of its own, which gives libvips and the decode's memory back when it ends.
    QStringList args{QStringLiteral("crop"),
                     source,
                     destination,
                     QString::number(rect.x),
                     QString::number(rect.y),
                     QString::number(rect.width),
                     QString::number(rect.height)};
    if (!smallCopy.isEmpty()) args << smallCopy << QString::number(smallSide);
    auto running = codec::runHelper(args);
    co_await running;
    co_return;
  }
  // Decoding and encoding take a few hundred milliseconds: off the UI thread, same steps.
  // (Named locals: g++ 12 destroys temporaries inside a co_await expression twice.)
  std::function<bool()> work = [source, destination, rect, smallCopy, smallSide]() {
    cropFileSync(source, destination, rect, smallCopy, smallSide);
    return true;
  };
  QCoro::Task<bool> done = codec::onWorker<bool>(std::move(work));
  co_await std::move(done);
}

}  // namespace quorvel
