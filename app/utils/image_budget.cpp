/*
 * Holds a picture's claimed size to a limit per side and one on total pixels, either answering yes
 * or no or throwing StateError.
 */
#include "app/utils/image_budget.h"

#include <QImageReader>
#include <QSize>

#include "app/utils/errors.h"
#include "app/utils/file_io.h"
#include "app/utils/image_codec.h"
#include "app/utils/image_size.h"

namespace quorvel {

bool fitsPixelBudget(int64_t width, int64_t height) {
  // The sides are tested first, so two huge claimed values never reach the multiplication.
  return width <= kMaxPictureSide && height <= kMaxPictureSide && width * height <= kMaxPicturePixels;
}

void requirePixelBudget(int64_t width, int64_t height) {
  if (!fitsPixelBudget(width, height))
    throw StateError(QStringLiteral("The picture is too large: %1%2%3").arg(width).arg(QChar(0x00D7)).arg(height));
}

bool fitsPixelBudget(QImageReader& reader) {
  // Qt counts in megabytes of the decoded image; the budget at 4 bytes a pixel is 1024.
  static const bool limited = [] {
    // Runs once, on the first call, and applies to every QImageReader in the process.
    QImageReader::setAllocationLimit(int(kMaxPicturePixels * 4 / (1024 * 1024)));
    return true;
  }();
  (void)limited;
  const QSize size = reader.size();
  // An unknown size passes here; the allocation limit still bounds the decoding.
  return !size.isValid() || fitsPixelBudget(size.width(), size.height());
}

void requirePixelBudget(const QString& file) {
  // The cheap route: the whole file is read only if its header gives no size.
  if (const auto size = ImageSizeReader::readHeaderSize(file)) {
    requirePixelBudget(int64_t(size->width), int64_t(size->height));
    return;
  }
  (void)codec::claimedSize(readWholeFile(file));  // throws when over the budget
}

}  // namespace quorvel
