#pragma once
// The largest monitor-shaped rectangle inside a picture, and cutting it out as a JPEG.
#include <QCoro/QCoroTask>
#include <QString>
#include <cstdint>

namespace quorvel {

struct CropRect {
  int64_t x = 0;
  int64_t y = 0;
  int64_t width = 1;
  int64_t height = 1;

  // Covers the whole picture to within one pixel.
  bool isFullFrame(double sourceWidth, double sourceHeight) const;
  bool operator==(const CropRect&) const = default;
};

class CropService {
 public:
  // aspect = monitor width / height; centre in source pixels. Throws ArgumentError for a
  // picture under one pixel either way.
  static CropRect rect(double aspect, double cx, double cy, double sourceHeight, double sourceWidth);
  // Decodes by content, turns upright, crops, writes a baseline JPEG (Q90, 4:4:4) keeping
  // EXIF (without orientation) and ICC. Throws FormatError("CropService.cropFile:
  // undecodable image"), StateError("The picture is too large: W×H") before decoding a
  // picture over the pixel budget, the codec's error as a FormatError ("CropService.cropFile:
  // The picture is incomplete: ..." for a JPEG cut short) or a FileSystemError; an existing
  // destination is untouched when reading or decoding fails.
  // With `smallCopy` set, the same run (and decode) also writes the whole picture's small copy
  // there (DayImaging's, `smallSide` on its long side); that one is a keepsake: when it cannot
  // be made there is no file, and the crop does not fail for it.
  static QCoro::Task<> cropFile(QString source, QString destination, CropRect rect, QString smallCopy = {},
                                int smallSide = 640);
  static void cropFileSync(const QString& source, const QString& destination, const CropRect& rect,
                           const QString& smallCopy = {}, int smallSide = 640);
};

// Nearest integer, halves away from zero.
int64_t roundHalfAwayFromZero(double v);

}  // namespace quorvel
