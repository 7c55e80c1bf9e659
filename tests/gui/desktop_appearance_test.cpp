// Following the desktop's colour scheme: the host's reader against a settings portal on a
// private D-Bus (speaking the portal's protocol) and against GNOME's setting in a memory
// backend; and the app switching its palette and screens when the preference changes.
#include <gtest/gtest.h>

#include <gio/gio.h>
#include <xcb/xcb.h>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QPushButton>
#include <QThread>
#include <QtEndian>
#include <cstdlib>
#include <cstring>

#include "app/main.h"
#include "app/platform/appearance.h"
#include "app/platform/services.h"
#include "app/providers/app_state.h"
#include "app/screens/home_screen.h"
#include "app/widgets/theme.h"
#include "host/plugins/desktop_appearance.h"
#include "host/plugins/gtk_preference.h"
#include "tests/support/app_process.h"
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
  // Written by the test's thread and read by ReadOne on the portal's thread, hence atomic. The
  // tests store 1 for a dark desktop and 0 for no preference.
  std::atomic<uint> value{0};

 public Q_SLOTS:
  // Q_SCRIPTABLE matters: the object is registered with ExportScriptableContents, so a slot
  // without it could not be called over the bus.
  Q_SCRIPTABLE QDBusVariant ReadOne(const QString& nameSpace, const QString& key) {
    if (nameSpace == QLatin1String("org.freedesktop.appearance") && key == QLatin1String("color-scheme"))
      return QDBusVariant(uint(value));
    // An unknown key gets an ordinary reply holding an empty string, not a D-Bus error, so the
    // caller sees a value of another type than the uint it asked for.
    return QDBusVariant(QString());
  }

 Q_SIGNALS:
  // Declared so that the exported interface has it. The test doesn't emit it but builds the
  // message by hand and sends it over the server connection.
  Q_SCRIPTABLE void SettingChanged(const QString& nameSpace, const QString& key, const QDBusVariant& value);
};

TEST(DesktopAppearance, FollowsThePortalAndItsChanges) {
  testing::PrivateSessionBus bus;
  // Skipping here returns before the thread and the portal exist, so there is nothing to tear
  // down.
  if (bus.start().isEmpty()) GTEST_SKIP() << bus.error().toStdString();
  // The portal answers from a thread of its own, as a separate process would.
  QThread portalThread;
  portalThread.start();
  // No parent, because Qt refuses to move an object with a parent to another thread. The test
  // therefore owns it and deletes it at the end.
  auto* portal = new FakePortal;
  portal->value = 1;
  // Qt runs an exported object's slots in the object's own thread. With the portal elsewhere, a
  // call that blocks the test's thread can still be answered.
  portal->moveToThread(&portalThread);
  QDBusConnection server = QDBusConnection::connectToBus(bus.address(), QStringLiteral("fake-portal"));
  ASSERT_TRUE(server.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
  ASSERT_TRUE(server.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), portal,
                                    QDBusConnection::ExportScriptableContents));
  // A second connection to the same bus, so questions and signals really pass through the daemon
  // between two peers.
  QDBusConnection client = QDBusConnection::connectToBus(bus.address(), QStringLiteral("appearance-client"));

  // The fallback palette is light while the portal says dark, so the dark expected below cannot
  // have come from the palette.
  QPalette light;
  light.setColor(QPalette::Window, Qt::white);
  light.setColor(QPalette::WindowText, Qt::black);
  {
    host::DesktopAppearance appearance(client, light);
    EXPECT_EQ(appearance.colorScheme(), ColorScheme::dark);
    std::vector<ColorScheme> heard;
    // The scheme found at construction is not reported to the listener: the list is later expected
    // to hold light alone, without the initial dark.
    appearance.setListener([&](ColorScheme s) { heard.push_back(s); });

    // The desktop switches to light: the portal says so with SettingChanged.
    QDBusMessage signal =
        QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                   QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("SettingChanged"));
    // The uint cast sets the D-Bus type: a plain 2 would travel as a signed integer inside the
    // variant.
    signal << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme")
           << QVariant::fromValue(QDBusVariant(uint(2)));
    // Sent from the connection that owns the portal's service name. ReadOne would still answer 1
    // here, so the light heard below must come from the signal's argument and not from asking
    // again.
    ASSERT_TRUE(server.send(signal));
    ASSERT_TRUE(spinUntil([&] { return !heard.empty(); }, std::chrono::seconds(5)));
    EXPECT_EQ(heard, std::vector<ColorScheme>{ColorScheme::light});
    EXPECT_EQ(appearance.colorScheme(), ColorScheme::light);
    // Another key of the namespace changes nothing.
    QDBusMessage other =
        QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                   QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("SettingChanged"));
    // The value 1 is what means dark for color-scheme. A reader that ignored the key would report
    // a second change, and the list would grow to two.
    other << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("accent-color")
          << QVariant::fromValue(QDBusVariant(uint(1)));
    server.send(other);
    // The condition is never true, so this waits out the full 200 ms: time for an unwanted change
    // to arrive before the count is checked.
    spinUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(heard.size(), 1u);
  }
  // "No preference" falls back to the platform palette.
  portal->value = 0;
  {
    // Now the palette is the dark one, window 20 against text 230, and nothing else in this block
    // asks for dark.
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(20, 20, 20));
    dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
    // An empty memory backend keeps the GNOME setting of whoever runs the test out of the answer.
    GSettingsBackend* empty = g_memory_settings_backend_new();
    {
      host::DesktopAppearance appearance(client, dark, empty);
      EXPECT_EQ(appearance.colorScheme(), ColorScheme::dark);
    }
    g_object_unref(empty);
  }
  // The order matters: first the bus can no longer reach the portal, then its thread ends, and
  // only then is the object deleted from this thread. A QThread destroyed while still running
  // would abort the process.
  server.unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
  QDBusConnection::disconnectFromBus(QStringLiteral("fake-portal"));
  QDBusConnection::disconnectFromBus(QStringLiteral("appearance-client"));
  portalThread.quit();
  portalThread.wait();
  delete portal;
}

TEST(DesktopAppearance, WithoutAPortalFollowsGnomesSetting) {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  // GLib ends the process when settings are created for a schema that is not installed, so it is
  // looked up first. The default source itself is null where no schemas exist.
  GSettingsSchema* schema =
      source ? g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE) : nullptr;
  if (!schema || !g_settings_schema_has_key(schema, "color-scheme")) GTEST_SKIP() << "GNOME's schema is not installed";
  GSettingsBackend* backend = g_memory_settings_backend_new();
  // The test's settings object and the reader under test share one backend, so a write here
  // reaches the reader as a change.
  GSettings* gnome = g_settings_new_full(schema, backend, nullptr);
  g_settings_set_string(gnome, "color-scheme", "prefer-dark");

  QPalette light;
  light.setColor(QPalette::Window, Qt::white);
  light.setColor(QPalette::WindowText, Qt::black);
  {
    // A connection name that was never opened gives a disconnected connection, which stands for a
    // desktop without a portal.
    host::DesktopAppearance appearance(QDBusConnection(QStringLiteral("no-bus")), light, backend);
    EXPECT_EQ(appearance.colorScheme(), ColorScheme::dark);
    std::vector<ColorScheme> heard;
    appearance.setListener([&](ColorScheme s) { heard.push_back(s); });
    g_settings_set_string(gnome, "color-scheme", "default");  // no preference: the palette's light
    ASSERT_TRUE(spinUntil([&] { return !heard.empty(); }, std::chrono::seconds(5)));
    EXPECT_EQ(heard, std::vector<ColorScheme>{ColorScheme::light});
  }
  // The reader went with the block above, so its backend is still alive when it is destroyed.
  // These references are the test's own.
  g_object_unref(gnome);
  g_object_unref(backend);
  g_settings_schema_unref(schema);
}

// XSETTINGS as a manager publishes it: each setting a type, a name and a value, in the
// manager's byte order.
QByteArray xsettings(bool bigEndian, const QList<std::pair<QByteArray, QVariant>>& settings) {
  // A 12-byte header (order byte, three zeros, serial, count) comes before the settings. For
  // Net/ThemeName = Greybird-dark one setting takes 4 bytes of type and length, 13 + 3 for the
  // name, 4 for the serial, 4 for the length and 13 + 3 for the value: 44 bytes, 56 in all.
  QByteArray out;
  auto u16 = [&](quint16 v) {
    uchar b[2];
    bigEndian ? qToBigEndian(v, b) : qToLittleEndian(v, b);
    out.append(reinterpret_cast<const char*>(b), 2);
  };
  auto u32 = [&](quint32 v) {
    uchar b[4];
    bigEndian ? qToBigEndian(v, b) : qToLittleEndian(v, b);
    out.append(reinterpret_cast<const char*>(b), 4);
  };
  // Padding to the whole buffer's size equals padding the field, because everything written before
  // a name or value ends on a multiple of four.
  auto pad = [&] {
    while (out.size() % 4) out.append('\0');
  };
  out.append(char(bigEndian ? 1 : 0)).append(3, '\0');
  u32(7);  // serial
  u32(quint32(settings.size()));
  for (const auto& [name, value] : settings) {
    // The variant's type picks the wire type: a QByteArray becomes a string (1), anything else an
    // integer (0), which needs no padding.
    const bool text = value.typeId() == QMetaType::QByteArray;
    out.append(char(text ? 1 : 0)).append('\0');
    u16(quint16(name.size()));
    out.append(name);
    pad();
    u32(0);  // last change
    if (text) {
      u32(quint32(value.toByteArray().size()));
      out.append(value.toByteArray());
      pad();
    } else {
      u32(quint32(value.toInt()));
    }
  }
  return out;
}

TEST(GtkPreference, ThemeNamesSettingsFilesAndXSettings) {
  using S = std::optional<ColorScheme>;
  // An empty optional means the source says nothing about the scheme, which is a different answer
  // from light.
  const S dark = ColorScheme::dark, light = ColorScheme::light, none;
  // The rows fix the rules: a dark suffix after a hyphen or underscore, quoted or not, is dark;
  // the prefer-dark flag wins over a plain theme name; a key in another section or in a comment
  // counts for nothing.
  struct IniCase {
    const char* ini;
    S expected;
  } inis[] = {
      {"[Settings]\ngtk-theme-name=Adwaita-dark\n", dark},
      {"[Settings]\ngtk-theme-name = \"Greybird_Dark\"\n", dark},
      {"[Settings]\ngtk-application-prefer-dark-theme=1\ngtk-theme-name=Adwaita\n", dark},
      {"[Settings]\ngtk-application-prefer-dark-theme=true\n", dark},
      {"[Settings]\ngtk-theme-name=Adwaita\n", light},
      {"[Settings]\ngtk-application-prefer-dark-theme=0\n", light},
      {"[Other]\ngtk-theme-name=Adwaita-dark\n", none},
      {"[Settings]\n# gtk-theme-name=Adwaita-dark\n", none},
      {"", none},
  };
  for (const IniCase& c : inis) {
    SCOPED_TRACE(c.ini);
    EXPECT_EQ(host::schemeOfGtkSettingsIni(c.ini), c.expected);
  }
  for (bool big : {false, true}) {
    // The theme comes last in this 132-byte block, so each shorter prefix loses part of it, if
    // only the padding after its value.
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    // xfsettingsd's own mix: integers, then the theme's name after other strings.
    const QByteArray greybird = xsettings(big, {{"Net/DoubleClickTime", 400},
                                                {"Net/IconThemeName", QByteArray("elementary")},
                                                {"Net/ThemeName", QByteArray("Greybird-dark")}});
    EXPECT_EQ(host::schemeOfXSettings(greybird), dark);
    EXPECT_EQ(host::schemeOfXSettings(xsettings(big, {{"Net/ThemeName", QByteArray("Greybird")}})), light);
    EXPECT_EQ(host::schemeOfXSettings(
                  xsettings(big, {{"Gtk/ApplicationPreferDarkTheme", 1}, {"Net/ThemeName", QByteArray("Adwaita")}})),
              dark);
    EXPECT_EQ(host::schemeOfXSettings(xsettings(big, {{"Net/CursorBlink", 1}})), none);
    // Cut short anywhere, or claiming more than it holds: no answer, never a read past the end.
    for (qsizetype n = 0; n < greybird.size(); ++n) EXPECT_EQ(host::schemeOfXSettings(greybird.left(n)), none) << n;
    QByteArray lying = greybird;
    // The count follows four bytes of header and four of serial, at offsets 8 to 11. Its lowest
    // byte is at 11 in big-endian order and at 8 in little-endian, so the block now claims 200
    // settings instead of 3.
    lying[big ? 11 : 8] = char(200);
    EXPECT_EQ(host::schemeOfXSettings(lying), none);
  }
}

// A settings manager on a real X server (as xfsettingsd is): its theme makes the app dark
// where neither the portal nor GNOME says anything.
TEST(GtkPreference, AnXSettingsManagersDarkThemeMakesTheAppDark) {
  testing::XvfbDisplay display(320, 200);
  if (display.name().isEmpty()) GTEST_SKIP() << "Xvfb missing";
  xcb_connection_t* c = xcb_connect(display.name().toLocal8Bit().constData(), nullptr);
  ASSERT_FALSE(xcb_connection_has_error(c));
  auto atom = [c](const char* name) {
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
    const xcb_atom_t a = r->atom;
    free(r);
    return a;
  };
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  // A window of one pixel that is never mapped: it exists to carry the property and own the
  // selection.
  const xcb_window_t manager = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, manager, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, 0, nullptr);
  const QByteArray settings = xsettings(false, {{"Net/ThemeName", QByteArray("Greybird-dark")}});
  const xcb_atom_t type = atom("_XSETTINGS_SETTINGS");
  // The property's name and type are the same atom. Format 8 makes it plain bytes, which the
  // server doesn't swap, so the order byte inside stays true.
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, manager, type, type, 8, uint32_t(settings.size()),
                      settings.constData());
  // Readers find the manager as the owner of this selection for screen 0. The property is set
  // first, so whoever finds the owner finds the settings too.
  xcb_set_selection_owner(c, manager, atom("_XSETTINGS_S0"), XCB_CURRENT_TIME);
  // xcb only queues requests. Waiting for a reply flushes them, and the server handles one
  // client's requests in order, so the other connection used below sees the result.
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // the server has it all

  EXPECT_EQ(host::readXSettingsProperty(display.name()), settings);
  EXPECT_EQ(host::readXSettingsProperty(QString()), QByteArray());
  QPalette light;
  light.setColor(QPalette::Window, Qt::white);
  light.setColor(QPalette::WindowText, Qt::black);
  const QString name = display.name();
  // The last argument replaces the lookup of the GTK theme, so it reads this test's X server and
  // not the session's. The lambda keeps its own copy of the name.
  host::DesktopAppearance appearance(QDBusConnection(QStringLiteral("no-bus")), light, nullptr, nullptr,
                                     [name] { return host::schemeOfXSettings(host::readXSettingsProperty(name)); });
  EXPECT_EQ(appearance.colorScheme(), ColorScheme::dark);
  // Closing the connection destroys the window and gives up the selection, so it comes after the
  // check.
  xcb_disconnect(c);
}

// The preference as a test sets it.
class StandInAppearance final : public AppearanceService {
 public:
  // Changing this field tells nobody; the test has to call the listener itself.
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
  // The service has to be in place before followDesktopColorScheme, which takes the first scheme
  // from it and registers the listener asserted below.
  platformServices().appearance = standIn;
  app::followDesktopColorScheme();
  EXPECT_EQ(theme::scheme(), theme::Scheme::dark);
  EXPECT_EQ(QApplication::palette().color(QPalette::Window), theme::colors(theme::Scheme::dark).surface);

  AppState state;
  HomeScreen screen(state);
  screen.resize(1100, 720);
  screen.show();
  // Looked up anew at each call: the home layout is rebuilt on a switch, and a kept pointer could
  // refer to the old bar.
  auto buttonStyle = [&] { return screen.findChild<QWidget*>("bottomBar")->styleSheet(); };
  EXPECT_TRUE(buttonStyle().contains(theme::colors(theme::Scheme::dark).primary.name()));

  ASSERT_TRUE(standIn->listener);
  standIn->listener(ColorScheme::light);
  EXPECT_EQ(theme::scheme(), theme::Scheme::light);
  EXPECT_EQ(QApplication::palette().color(QPalette::Window), theme::colors(theme::Scheme::light).surface);
  // The home layout is built anew in the new colours.
  ASSERT_TRUE(spinUntil([&] { return buttonStyle().contains(theme::colors(theme::Scheme::light).primary.name()); }));
  // The services and the environment belong to the whole process, so they are put back for the
  // tests that follow.
  platformServices().appearance.reset();
  qunsetenv("QUORVEL_TILE_BASE_URL");
}

}  // namespace
}  // namespace quorvel

#include "desktop_appearance_test.moc"
