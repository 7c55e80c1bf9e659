#pragma once
// The pixel budget for Qt's image readers (the preview's decode, the codec's Qt module).
#include <QImageReader>
#include <QSize>

#include "imaging/image_budget.h"

namespace quorvel {

// Checks the size the reader's header claims; false when it is over the budget. A reader that
// cannot tell its size before reading is left to Qt's own allocation limit, which stays at
// Qt's default: raised to the budget, it let any image Qt decodes (a map tile, say) take a
// gigabyte before anything looked at it.
inline bool fitsPixelBudget(QImageReader& reader) {
  const QSize size = reader.size();
  return !size.isValid() || fitsPixelBudget(size.width(), size.height());
}

}  // namespace quorvel
