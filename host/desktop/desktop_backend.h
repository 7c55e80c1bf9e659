#pragma once
// The layer that stands in for AppKit's screens and NSWorkspace on each desktop: the list of
// screens and setting a picture on one of them.
#include <QList>
#include <QString>
#include <QUrl>
#include <memory>
#include <optional>

namespace quorvel::host {

struct DesktopScreen {
  QString name;
};

class DesktopBackend {
 public:
  virtual ~DesktopBackend() = default;
  virtual QString name() const = 0;
  virtual QList<DesktopScreen> screens() const = 0;
  // None on success, else the system's description of the failure.
  virtual std::optional<QString> setDesktopImage(const QUrl& url, const DesktopScreen& screen) = 0;
};

// The backend that fits the running desktop (chosen once at start).
std::shared_ptr<DesktopBackend> createDesktopBackend();

}  // namespace quorvel::host
