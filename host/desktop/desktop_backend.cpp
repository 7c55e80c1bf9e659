#include "host/desktop/desktop_backend.h"

#include <QGuiApplication>
#include <QScreen>

namespace quorvel::host {

namespace {
// Until a desktop's own mechanism is wired in, every screen refuses with a clear reason.
class UnsupportedDesktop final : public DesktopBackend {
 public:
  QString name() const override { return QStringLiteral("unsupported"); }
  QList<DesktopScreen> screens() const override {
    QList<DesktopScreen> out;
    for (QScreen* s : QGuiApplication::screens()) out.append({s->name()});
    return out;
  }
  std::optional<QString> setDesktopImage(const QUrl&, const DesktopScreen&) override {
    return QStringLiteral("Setting the desktop picture is not supported on this desktop");
  }
};
}  // namespace

std::shared_ptr<DesktopBackend> createDesktopBackend() { return std::make_shared<UnsupportedDesktop>(); }

}  // namespace quorvel::host
