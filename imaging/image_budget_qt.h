#pragma once
// The pixel budget for Qt's image readers (the preview's decode, the codec's Qt module).
#include <QImageReader>
#include <QSize>

#include "imaging/image_budget.h"

namespace quorvel {

// Sets Qt's own allocation limit to the budget (4 bytes a pixel) and checks the size the
// reader's header claims; false when it is over the budget. A reader that cannot tell its
// size before reading is left to that allocation limit.
inline bool fitsPixelBudget(QImageReader& reader) {
  static const bool limited = [] {
    QImageReader::setAllocationLimit(int(kMaxPicturePixels * 4 / (1024 * 1024)));  // megabytes
    return true;
  }();
  (void)limited;
  const QSize size = reader.size();
  return !size.isValid() || fitsPixelBudget(size.width(), size.height());
}

}  // namespace quorvel
