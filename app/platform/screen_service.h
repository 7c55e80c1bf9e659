#pragma once
// The screen enumeration service the host registers.
#include <QList>
#include <QSizeF>

namespace quorvel {

struct Display {
  QSizeF size;  // logical pixels
};

class ScreenService {
 public:
  static constexpr const char* kServiceName = "screen_retriever";
  virtual ~ScreenService() = default;
  // All displays in the platform's order; may throw.
  virtual QList<Display> getAllDisplays() = 0;
};

}  // namespace quorvel
