#pragma once
// The desktop's colour-scheme preference, as the host reads it from the desktop (settings
// portal, GNOME's settings or the platform palette).
#include <functional>

namespace quorvel {

enum class ColorScheme { light, dark };

class AppearanceService {
 public:
  static constexpr const char* kServiceName = "appearance";
  virtual ~AppearanceService() = default;
  virtual ColorScheme colorScheme() const = 0;
  // Called with the new preference whenever the desktop's changes; one listener at a time.
  virtual void setListener(std::function<void(ColorScheme)> onChange) = 0;
};

}  // namespace quorvel
