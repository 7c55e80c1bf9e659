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
    last_ = layout();
    connect(app, &QGuiApplication::screenAdded, this, [this](QScreen* s) {
      watch(s);
      changed();
    });
    connect(app, &QGuiApplication::screenRemoved, this, [this](QScreen*) { changed(); });
    // The primary screen leads the list: another primary is another order.
    connect(app, &QGuiApplication::primaryScreenChanged, this, [this](QScreen*) { changed(); });
  }

  QList<Display> getAllDisplays() override {
    QList<Display> out;
    const QList<QScreen*> screens = QGuiApplication::screens();
    const QList<QRect> places = deviceGeometries(screens);
    for (int i = 0; i < screens.size(); ++i) out.append({QSizeF(screens[i]->size()), places[i], screens[i]->name()});
    return out;
  }
  void setChangeListener(std::function<void()> listener) override { listener_ = std::move(listener); }

 private:
  void watch(QScreen* s) {
    connect(s, &QScreen::geometryChanged, this, [this] { changed(); });
    connect(s, &QScreen::orientationChanged, this, [this] { changed(); });
    connect(s, &QScreen::physicalDotsPerInchChanged, this, [this] { changed(); });
  }
  // What a change must alter to count: each screen's name, place and scale, in order.
  struct Seen {
    QString name;
    QRect geometry;
    qreal scale;
    bool operator==(const Seen&) const = default;
  };
  static QList<Seen> layout() {
    QList<Seen> out;
    const QList<QScreen*> screens = QGuiApplication::screens();
    const QList<QRect> places = deviceGeometries(screens);
    for (int i = 0; i < screens.size(); ++i)
      out.append({screens[i]->name(), places[i], screens[i]->devicePixelRatio()});
    return out;
  }
  void changed() {
    // Looked at once the signal's own change is complete (a screen being removed is still
    // listed while its signal runs).
    QMetaObject::invokeMethod(
        this, [this] { compare(); }, Qt::QueuedConnection);
  }
  void compare() {
    // Compositors announce their outputs again for reasons of their own (sway does whenever
    // a background client starts): only a real change reaches the app, which re-applies.
    QList<Seen> now = layout();
    if (now == last_) return;
    last_ = std::move(now);
    if (listener_) listener_();
  }
  std::function<void()> listener_;
  QList<Seen> last_;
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
