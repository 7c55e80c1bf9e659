#pragma once
// The layer that stands in for AppKit's screens and NSWorkspace on each desktop: the list of
// screens and setting a picture on one of them.
#include <QList>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

namespace quorvel::host {

struct DesktopScreen {
  QString name;
  int index = 0;  // position in the platform's list of screens
};

class DesktopBackend {
 public:
  virtual ~DesktopBackend() = default;
  virtual QString name() const = 0;
  virtual QList<DesktopScreen> screens() const = 0;
  // None on success, else the system's description of the failure.
  virtual std::optional<QString> setDesktopImage(const QUrl& url, const DesktopScreen& screen) = 0;
};

// The desktops whose picture we know how to set.
enum class DesktopKind { gnome, plasma, macos, unsupported };

// Reads the desktop from the session's environment (XDG_CURRENT_DESKTOP first, then
// XDG_SESSION_DESKTOP, DESKTOP_SESSION and the desktops' own markers).
DesktopKind detectDesktop(const std::function<QString(const char*)>& env);

// Named in the failure of a desktop we cannot serve.
QString supportedDesktopsText();

// The backend that fits the running desktop (chosen once at start).
std::shared_ptr<DesktopBackend> createDesktopBackend();
std::shared_ptr<DesktopBackend> createDesktopBackend(DesktopKind kind);

// The screens as Qt sees them (the Linux backends' notion of NSScreen.screens).
QList<DesktopScreen> qtScreens();

// A picture the desktop is asked to show must be a readable local file; the desktops
// themselves accept any URI silently and then show a blank background.
std::optional<QString> checkPictureFile(const QUrl& url);

#ifdef __APPLE__
std::shared_ptr<DesktopBackend> createMacDesktopBackend();
#endif

}  // namespace quorvel::host
