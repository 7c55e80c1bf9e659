#include <QDBusConnection>
#include <QGuiApplication>
#include <QScreen>

#include "app/platform/power_events.h"
#include "app/platform/screen_service.h"
#include "host/desktop/desktop_backend.h"
#include "host/plugins/plugins.h"

namespace quorvel::host {

namespace {

class QtScreenService final : public QObject, public ScreenService {
 public:
  QtScreenService() {
    auto* app = qGuiApp;
    if (!app) return;
    for (QScreen* s : QGuiApplication::screens()) watch(s);
    connect(app, &QGuiApplication::screenAdded, this, [this](QScreen* s) {
      watch(s);
      changed();
    });
    connect(app, &QGuiApplication::screenRemoved, this, [this](QScreen*) { changed(); });
  }

  QList<Display> getAllDisplays() override {
    QList<Display> out;
    for (QScreen* s : QGuiApplication::screens()) out.append({QSizeF(s->size()), nativeGeometry(s), s->name()});
    return out;
  }
  void setChangeListener(std::function<void()> listener) override { listener_ = std::move(listener); }

 private:
  void watch(QScreen* s) {
    connect(s, &QScreen::geometryChanged, this, [this] { changed(); });
    connect(s, &QScreen::orientationChanged, this, [this] { changed(); });
  }
  void changed() {
    if (listener_) listener_();
  }
  std::function<void()> listener_;
};

// logind announces sleep and wake on the system bus: PrepareForSleep(true) before, and
// PrepareForSleep(false) after the computer wakes.
class LogindPowerEvents final : public QObject, public PowerEvents {
  Q_OBJECT
 public:
  LogindPowerEvents() {
    QDBusConnection::systemBus().connect(QStringLiteral("org.freedesktop.login1"),
                                         QStringLiteral("/org/freedesktop/login1"),
                                         QStringLiteral("org.freedesktop.login1.Manager"),
                                         QStringLiteral("PrepareForSleep"), this, SLOT(prepareForSleep(bool)));
  }
  void setWakeListener(std::function<void()> listener) override { listener_ = std::move(listener); }

 public Q_SLOTS:
  void prepareForSleep(bool goingToSleep) {
    if (!goingToSleep && listener_) listener_();
  }

 private:
  std::function<void()> listener_;
};

}  // namespace

void registerScreenRetrieverPlugin(engine::PluginRegistrar& registrar) {
  registrar.publish<ScreenService>(std::make_shared<QtScreenService>());
  // Wake from sleep matters to the same consumer (the desktop picture is re-applied).
  registrar.publish<PowerEvents>(std::make_shared<LogindPowerEvents>());
}

}  // namespace quorvel::host

#include "screen_retriever_plugin.moc"
