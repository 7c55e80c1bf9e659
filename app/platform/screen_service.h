#pragma once
// The screen enumeration service the host registers.
#include <QList>
#include <QRect>
#include <QSizeF>
#include <QString>
#include <functional>

namespace quorvel {

struct Display {
  Display(QSizeF size = {}, QRect geometry = {}, QString name = {})
      : size(size), geometry(geometry), name(std::move(name)) {}
  QSizeF size;     // logical pixels
  QRect geometry;  // where the screen sits in the virtual desktop, in device pixels; empty when unknown
  QString name;    // the platform's name of the screen (an output name such as "HDMI-1")
};

class ScreenService {
 public:
  static constexpr const char* kServiceName = "screen_retriever";
  virtual ~ScreenService() = default;
  // All displays in the platform's order; may throw.
  virtual QList<Display> getAllDisplays() = 0;
  // Called (on the UI thread) whenever a screen is added or removed or one changes its
  // geometry or orientation; one listener, a later call replaces it.
  // NOLINTNEXTLINE(performance-unnecessary-value-param): overrides keep it (moved in); this default drops it
  virtual void setChangeListener(std::function<void()> listener) { (void)listener; }
};

}  // namespace quorvel
