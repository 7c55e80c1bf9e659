/*
 * Refuses pictures whose claimed size exceeds the budget, trying the header first and loading the
 * whole file for the codec only when that gives no size.
 */
#include "imaging/image_budget.h"

#include "imaging/errors.h"
#include "imaging/file_io.h"
#include "imaging/image_codec.h"
#include "imaging/image_size.h"

namespace quorvel {

bool fitsPixelBudget(int64_t width, int64_t height) {
  // 60000 × 60000 passes both side checks, but its 3600000000 pixels exceed the total of
  // 268435456.
  return width <= kMaxPictureSide && height <= kMaxPictureSide && width * height <= kMaxPicturePixels;
}

void requirePixelBudget(int64_t width, int64_t height) {
  if (!fitsPixelBudget(width, height))
    throw StateError(QStringLiteral("The picture is too large: %1%2%3").arg(width).arg(QChar(0x00D7)).arg(height));
}

void requirePixelBudget(const QString& file) {
  if (const auto size = ImageSizeReader::readHeaderSize(file)) {
    requirePixelBudget(int64_t(size->width), int64_t(size->height));
    return;
  }
  if (const auto size = codec::claimedSize(readWholeFile(file))) requirePixelBudget(size->first, size->second);
}

}  // namespace quorvel
