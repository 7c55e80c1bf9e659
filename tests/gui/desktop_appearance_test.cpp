// Following the desktop's colour scheme: the host's reader against a settings portal on a
// private D-Bus (speaking the portal's protocol) and against GNOME's setting in a memory
// backend; and the app switching its palette and screens when the preference changes.
#include <gtest/gtest.h>

#include <gio/gio.h>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QPushButton>
#include <QThread>

#include "app/main.h"
#include "app/platform/appearance.h"
#include "app/platform/services.h"
#include "app/providers/app_state.h"
#include "app/screens/home_screen.h"
#include "app/widgets/theme.h"
#include "host/plugins/desktop_appearance.h"
#include "tests/support/manual_clock.h"
#include "tests/support/private_session_bus.h"
#include "tests/support/test_support.h"

#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gsettingsbackend.h>

namespace quorvel {
namespace {

using testing::spinUntil;

// The settings portal's Settings interface, answering "color-scheme" with what the test sets.
class FakePortal final : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
 public:
  std::atomic<uint> value{0};

 public Q_SLOTS:
  Q_SCRIPTABLE QDBusVariant ReadOne(const QString& nameSpace, const QString& key) {
    if (nameSpace == QLatin1String("org.freedesktop.appearance") && key == QLatin1String("color-scheme"))
      return QDBusVariant(uint(value));
    return QDBusVariant(QString());
  }

 Q_SIGNALS:
  Q_SCRIPTABLE void SettingChanged(const QString& nameSpace, const QString& key, const QDBusVariant& value);
};

TEST(DesktopAppearance, FollowsThePortalAndItsChanges) {
  testing::PrivateSessionBus bus;
  if (bus.start().isEmpty()) GTEST_SKIP() << bus.error().toStdString();
  // The portal answers from a thread of its own, as a separate process would.
  QThread portalThread;
  portalThread.start();
  auto* portal = new FakePortal;
  portal->value = 1;
  portal->moveToThread(&portalThread);
  QDBusConnection server = QDBusConnection::connectToBus(bus.address(), QStringLiteral("fake-portal"));
  ASSERT_TRUE(server.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
  ASSERT_TRUE(server.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), portal,
                                    QDBusConnection::ExportScriptableContents));
  QDBusConnection client = QDBusConnection::connectToBus(bus.address(), QStringLiteral("appearance-client"));

  QPalette light;
  light.setColor(QPalette::Window, Qt::white);
  light.setColor(QPalette::WindowText, Qt::black);
  {
    host::DesktopAppearance appearance(client, light);
    EXPECT_EQ(appearance.colorScheme(), ColorScheme::dark);
    std::vector<ColorScheme> heard;
    appearance.setListener([&](ColorScheme s) { heard.push_back(s); });

    // The desktop switches to light: the portal says so with SettingChanged.
    QDBusMessage signal =
        QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                   QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("SettingChanged"));
    signal << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme")
           << QVariant::fromValue(QDBusVariant(uint(2)));
    ASSERT_TRUE(server.send(signal));
    ASSERT_TRUE(spinUntil([&] { return !heard.empty(); }, std::chrono::seconds(5)));
    EXPECT_EQ(heard, std::vector<ColorScheme>{ColorScheme::light});
    EXPECT_EQ(appearance.colorScheme(), ColorScheme::light);
    // Another key of the namespace changes nothing.
    QDBusMessage other =
        QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                   QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("SettingChanged"));
    other << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("accent-color")
          << QVariant::fromValue(QDBusVariant(uint(1)));
    server.send(other);
    spinUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(heard.size(), 1u);
  }
  // "No preference" falls back to the platform palette.
  portal->value = 0;
  {
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(20, 20, 20));
    dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
    GSettingsBackend* empty = g_memory_settings_backend_new();
    {
      host::DesktopAppearance appearance(client, dark, empty);
      EXPECT_EQ(appearance.colorScheme(), ColorScheme::dark);
    }
    g_object_unref(empty);
  }
  server.unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
  QDBusConnection::disconnectFromBus(QStringLiteral("fake-portal"));
  QDBusConnection::disconnectFromBus(QStringLiteral("appearance-client"));
  portalThread.quit();
  portalThread.wait();
  delete portal;
}

TEST(DesktopAppearance, WithoutAPortalFollowsGnomesSetting) {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  GSettingsSchema* schema =
      source ? g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE) : nullptr;
  if (!schema || !g_settings_schema_has_key(schema, "color-scheme")) GTEST_SKIP() << "GNOME's schema is not installed";
  GSettingsBackend* backend = g_memory_settings_backend_new();
  GSettings* gnome = g_settings_new_full(schema, backend, nullptr);
  g_settings_set_string(gnome, "color-scheme", "prefer-dark");

  QPalette light;
  light.setColor(QPalette::Window, Qt::white);
  light.setColor(QPalette::WindowText, Qt::black);
  {
    host::DesktopAppearance appearance(QDBusConnection(QStringLiteral("no-bus")), light, backend);
    EXPECT_EQ(appearance.colorScheme(), ColorScheme::dark);
    std::vector<ColorScheme> heard;
    appearance.setListener([&](ColorScheme s) { heard.push_back(s); });
    g_settings_set_string(gnome, "color-scheme", "default");  // no preference: the palette's light
    ASSERT_TRUE(spinUntil([&] { return !heard.empty(); }, std::chrono::seconds(5)));
    EXPECT_EQ(heard, std::vector<ColorScheme>{ColorScheme::light});
  }
  g_object_unref(gnome);
  g_object_unref(backend);
  g_settings_schema_unref(schema);
}

// The preference as a test sets it.
class StandInAppearance final : public AppearanceService {
 public:
  ColorScheme scheme = ColorScheme::dark;
  std::function<void(ColorScheme)> listener;
  ColorScheme colorScheme() const override { return scheme; }
  void setListener(std::function<void(ColorScheme)> onChange) override { listener = std::move(onChange); }
};

TEST(FollowDesktopColorScheme, StartsDarkAndSwitchesEveryScreen) {
  testing::TempHome home;
  testing::ScopedManualClock clock;
  qputenv("QUORVEL_TILE_BASE_URL", "http://127.0.0.1:9");
  auto standIn = std::make_shared<StandInAppearance>();
  platformServices().appearance = standIn;
  app::followDesktopColorScheme();
  EXPECT_EQ(theme::scheme(), theme::Scheme::dark);
  EXPECT_EQ(QApplication::palette().color(QPalette::Window), theme::colors(theme::Scheme::dark).surface);

  AppState state;
  HomeScreen screen(state);
  screen.resize(1100, 720);
  screen.show();
  auto buttonStyle = [&] { return screen.findChild<QWidget*>("homePage")->styleSheet(); };
  EXPECT_TRUE(buttonStyle().contains(theme::colors(theme::Scheme::dark).primary.name()));

  ASSERT_TRUE(standIn->listener);
  standIn->listener(ColorScheme::light);
  EXPECT_EQ(theme::scheme(), theme::Scheme::light);
  EXPECT_EQ(QApplication::palette().color(QPalette::Window), theme::colors(theme::Scheme::light).surface);
  // The home layout is built anew in the new colours.
  ASSERT_TRUE(spinUntil([&] { return buttonStyle().contains(theme::colors(theme::Scheme::light).primary.name()); }));
  platformServices().appearance.reset();
  qunsetenv("QUORVEL_TILE_BASE_URL");
}

}  // namespace
}  // namespace quorvel

#include "desktop_appearance_test.moc"
