// The desktop backends: which one the session gets, GNOME's GSettings keys written through a
// real keyfile backend with real compiled schemas, and KDE Plasma's shell script delivered
// over a private D-Bus to a stand-in shell that answers like the real one.
#include <gtest/gtest.h>
#include <unistd.h>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJSEngine>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gio.h>
#include <gio/gsettingsbackend.h>

#include "host/desktop/command_desktop_backend.h"
#include "host/desktop/desktop_backend.h"
#include "host/desktop/gnome_desktop_backend.h"
#include "host/desktop/plasma_desktop_backend.h"
#include "host/desktop/sway_desktop_backend.h"
#include "host/desktop/x11_root_desktop_backend.h"
#include "host/desktop/xfce_desktop_backend.h"
#include "tests/fixtures/image_fixtures.h"
#include "tests/support/app_process.h"
#include "tests/support/private_session_bus.h"
#include "tests/support/test_support.h"

namespace quorvel {
namespace {

using host::DesktopKind;

// Three steps on the way from session to backend: detectDesktop turns environment variables into a
// kind, createDesktopBackend turns the kind into a backend with a name and a layout, and
// describeDesktop gives the words used when nothing fits.
TEST(DesktopChoice, FromTheSessionEnvironment) {
  // A variable that a row leaves out reads as an empty string, as QMap::value gives for a missing
  // key. The rows also fix the precedence: with openbox as the desktop and plasma as the session,
  // the unknown first name is passed over and the second decides.
  struct Case {
    QMap<QString, QString> env;
    DesktopKind kind;
  } cases[] = {
      {{{"XDG_CURRENT_DESKTOP", "GNOME"}}, DesktopKind::gnome},
      {{{"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}}, DesktopKind::gnome},
      {{{"XDG_CURRENT_DESKTOP", "pop:GNOME"}}, DesktopKind::gnome},
      {{{"XDG_CURRENT_DESKTOP", "Budgie:GNOME"}}, DesktopKind::gnome},
      {{{"XDG_CURRENT_DESKTOP", "Unity"}}, DesktopKind::gnome},
      {{{"XDG_CURRENT_DESKTOP", "GNOME-Classic:GNOME"}}, DesktopKind::gnome},
      {{{"XDG_CURRENT_DESKTOP", "KDE"}}, DesktopKind::plasma},
      {{{"XDG_CURRENT_DESKTOP", "kde"}}, DesktopKind::plasma},
      {{{"XDG_CURRENT_DESKTOP", "XFCE"}}, DesktopKind::xfce},
      {{{"XDG_CURRENT_DESKTOP", "X-Cinnamon"}}, DesktopKind::cinnamon},
      {{{"XDG_CURRENT_DESKTOP", "MATE"}}, DesktopKind::mate},
      {{{"XDG_CURRENT_DESKTOP", "LXQt"}}, DesktopKind::lxqt},
      {{{"XDG_CURRENT_DESKTOP", "LXDE"}}, DesktopKind::lxde},
      {{{"XDG_CURRENT_DESKTOP", "LXDE-pi"}}, DesktopKind::lxde},
      {{{"XDG_CURRENT_DESKTOP", "sway"}}, DesktopKind::sway},
      {{{"XDG_CURRENT_DESKTOP", "openbox"}, {"DESKTOP_SESSION", "plasma"}}, DesktopKind::plasma},
      // No desktop we know by name: the compositor's socket, then the kind of session.
      {{{"XDG_CURRENT_DESKTOP", "wlroots"}, {"SWAYSOCK", "/run/sway.sock"}}, DesktopKind::sway},
      {{{"XDG_CURRENT_DESKTOP", "i3"}, {"XDG_SESSION_TYPE", "x11"}, {"DISPLAY", ":0"}}, DesktopKind::x11},
      {{{"DISPLAY", ":1"}}, DesktopKind::x11},
      // Any other Wayland compositor: a background client, whatever XWayland offers.
      {{{"XDG_CURRENT_DESKTOP", "Hyprland"}, {"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ":0"}}, DesktopKind::wlroots},
      {{{"XDG_CURRENT_DESKTOP", "weston"}, {"XDG_SESSION_TYPE", "wayland"}}, DesktopKind::wlroots},
      {{{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}}, DesktopKind::wlroots},
      // Desktops that draw their own desktop window over the root, on X too.
      {{{"XDG_CURRENT_DESKTOP", "Deepin"}, {"XDG_SESSION_TYPE", "x11"}, {"DISPLAY", ":0"}}, DesktopKind::deepin},
      {{{"XDG_CURRENT_DESKTOP", "DDE"}, {"DISPLAY", ":0"}}, DesktopKind::deepin},
      {{{"DESKTOP_SESSION", "enlightenment"}, {"DISPLAY", ":0"}}, DesktopKind::enlightenment},
      {{{"XDG_CURRENT_DESKTOP", "Enlightenment"}, {"XDG_SESSION_TYPE", "wayland"}}, DesktopKind::enlightenment},
      {{{"XDG_CURRENT_DESKTOP", "COSMIC"}, {"XDG_SESSION_TYPE", "wayland"}}, DesktopKind::cosmic},
      {{{"XDG_SESSION_DESKTOP", "gnome"}}, DesktopKind::gnome},
      {{{"DESKTOP_SESSION", "plasmawayland"}}, DesktopKind::plasma},
      {{{"KDE_FULL_SESSION", "true"}}, DesktopKind::plasma},
      {{{"GNOME_DESKTOP_SESSION_ID", "this-is-deprecated"}}, DesktopKind::gnome},
      {{}, DesktopKind::unsupported},
      {{{"XDG_CURRENT_DESKTOP", ":"}}, DesktopKind::unsupported},
  };
  for (const Case& c : cases) {
    // The lookup is passed in instead of calling getenv, so the environment of the machine running
    // the test plays no part.
    const auto kind = host::detectDesktop([&c](const char* name) { return c.env.value(QString::fromLatin1(name)); });
    EXPECT_EQ(kind, c.kind) << c.env.keys().join(',').toStdString() << "=" << c.env.values().join(',').toStdString();
  }
  // The layout says how several screens are served: one picture spanned over them, one per screen,
  // or a single one. Deepin is recognised as a kind of its own and still gets the backend named
  // unsupported.
  struct Made {
    DesktopKind kind;
    const char* name;
    host::PictureLayout layout;
  } made[] = {
      {DesktopKind::gnome, "gnome", host::PictureLayout::spanned},
      {DesktopKind::cinnamon, "cinnamon", host::PictureLayout::spanned},
      {DesktopKind::mate, "mate", host::PictureLayout::spanned},
      {DesktopKind::x11, "x11", host::PictureLayout::spanned},
      {DesktopKind::plasma, "plasma", host::PictureLayout::perScreen},
      {DesktopKind::xfce, "xfce", host::PictureLayout::perScreen},
      {DesktopKind::sway, "sway", host::PictureLayout::perScreen},
      {DesktopKind::lxqt, "lxqt", host::PictureLayout::single},
      {DesktopKind::lxde, "lxde", host::PictureLayout::single},
      {DesktopKind::wlroots, "wlroots", host::PictureLayout::perScreen},
      {DesktopKind::deepin, "unsupported", host::PictureLayout::single},
      {DesktopKind::unsupported, "unsupported", host::PictureLayout::single},
  };
  for (const Made& m : made) {
    // The second argument is the desktop's description. The unsupported backend quotes it in its
    // message, as the check with 'wayland' further down shows.
    const auto backend = host::createDesktopBackend(m.kind, QStringLiteral("Hyprland"));
    EXPECT_EQ(backend->name(), QLatin1String(m.name));
    EXPECT_EQ(backend->layout(), m.layout) << m.name;
  }
  // The returned function holds its own copy of the map, so it outlives the temporary it was made
  // from.
  const auto env = [](QMap<QString, QString> values) {
    return [values](const char* name) { return values.value(QString::fromLatin1(name)); };
  };
  // The desktop's own name is preferred; without one, the kind of session is the best description
  // there is.
  EXPECT_EQ(host::describeDesktop(env({{"XDG_CURRENT_DESKTOP", "Hyprland"}, {"XDG_SESSION_TYPE", "wayland"}})),
            QStringLiteral("Hyprland"));
  EXPECT_EQ(host::describeDesktop(env({{"XDG_SESSION_TYPE", "wayland"}})), QStringLiteral("wayland"));
  // Backends return std::nullopt on success and a sentence for the user on failure. Here even an
  // empty URL and screen lead to the desktop's message, not to a complaint about the picture.
  EXPECT_EQ(host::createDesktopBackend(DesktopKind::unsupported, QStringLiteral("wayland"))->setDesktopImage({}, {}),
            QStringLiteral("This desktop is not supported: no way to set a picture is known for 'wayland'"));
  // Never painted under their own desktop window: said plainly.
  for (const auto& [kind, desktop] :
       {std::pair{DesktopKind::deepin, "Deepin"}, std::pair{DesktopKind::enlightenment, "Enlightenment"},
        std::pair{DesktopKind::cosmic, "COSMIC"}})
    EXPECT_EQ(host::createDesktopBackend(kind)->setDesktopImage({}, {}),
              QStringLiteral("This desktop is not supported: %1 draws its own desktop; set the picture in %1's own "
                             "settings")
                  .arg(QLatin1String(desktop)));
}

// A picture file in a directory whose name needs escaping in a URI.
class PictureFile : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    // Spaces, a non-ASCII letter and double quotes each need care on the way to a desktop:
    // percent-encoding in a URI, quoting in a script, or passing as one argument to a program.
    QDir(dir.path()).mkpath(QStringLiteral("Bilder für \"mich\""));
    picture = dir.path() + QStringLiteral("/Bilder für \"mich\"/quorvel-wallpaper-0.jpg");
    QFile f(picture);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Four bytes that are no image: tests on this fixture look at which path is handed over, not
    // at decoding. Those that need real pixels use writeHalves.
    f.write("jpeg");
  }
  QUrl url() const { return QUrl::fromLocalFile(picture); }
  QTemporaryDir dir;
  QString picture;
};

class GnomeBackend : public PictureFile {
 protected:
  void SetUp() override {
    // The base comes first because the keyfile lives in the directory it checks.
    PictureFile::SetUp();
    keyfile = dir.path() + QStringLiteral("/keyfile");
    // With the root path "/" and no root group, a settings path becomes the group name:
    // /org/gnome/desktop/background/ is stored under [org/gnome/desktop/background], which the
    // tests look for in the file's text.
    settingsBackend = g_keyfile_settings_backend_new(keyfile.toUtf8().constData(), "/", nullptr);
  }
  void TearDown() override {
    g_object_unref(settingsBackend);
    // The fixture owns the sources that compiledSchemas made, so they last for the whole test body
    // and are released here.
    for (GSettingsSchemaSource* s : sources) g_settings_schema_source_unref(s);
  }
  // Compiles the schema text into its own directory, as glib-compile-schemas does for the
  // system's schemas.
  GSettingsSchemaSource* compiledSchemas(const QString& name, const QByteArray& xml) {
    // Each call gets a directory named by the caller, so one test can use several sets of schemas
    // side by side. The pointer returned is borrowed from the fixture and may be null, which
    // callers assert against.
    const QString schemaDir = dir.path() + QLatin1Char('/') + name;
    QDir().mkpath(schemaDir);
    QFile f(schemaDir + QStringLiteral("/test.gschema.xml"));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(xml);
    // Closed before the compiler runs, so that it reads the complete text and not what is still in
    // a buffer.
    f.close();
    EXPECT_EQ(QProcess::execute(QStringLiteral("glib-compile-schemas"), {schemaDir}), 0);
    GError* error = nullptr;
    // No parent source is given, so a lookup here finds just the schemas compiled from this text.
    // That is how a test makes an installed schema appear to be missing.
    GSettingsSchemaSource* s =
        g_settings_schema_source_new_from_directory(schemaDir.toUtf8().constData(), nullptr, FALSE, &error);
    EXPECT_NE(s, nullptr) << (error ? error->message : "");
    // GLib hands the error over to the caller, so it is freed after its message has been used.
    if (error) g_error_free(error);
    if (s) sources.append(s);
    return s;
  }
  QString keyfileText() const {
    // Before the first write there may be no file at all; that reads as empty text, which suits
    // the checks that nothing was written.
    QFile f(keyfile);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }
  QString keyfile;
  GSettingsBackend* settingsBackend = nullptr;
  QList<GSettingsSchemaSource*> sources;
};

TEST_F(GnomeBackend, InstalledSchemaGetsBothLightAndDarkPicture) {
  GSettingsSchemaSource* system = g_settings_schema_source_get_default();
  GSettingsSchema* schema =
      system ? g_settings_schema_source_lookup(system, "org.gnome.desktop.background", TRUE) : nullptr;
  if (!schema) GTEST_SKIP() << "gsettings-desktop-schemas not installed";
  // Whether the dark key exists depends on the installed version of the schemas, so the
  // expectation is taken from the schema and not assumed.
  const bool hasDark = g_settings_schema_has_key(schema, "picture-uri-dark");
  g_settings_schema_unref(schema);

  // Without a schema source of its own the backend uses the installed schemas, while its writes go
  // to the fixture's keyfile and not to the user's settings.
  host::GnomeDesktopBackend backend(nullptr, settingsBackend);
  EXPECT_EQ(backend.setDesktopImage(url(), {}), std::nullopt);
  const QString uri = QString::fromLatin1(url().toEncoded());
  EXPECT_TRUE(uri.startsWith(QStringLiteral("file:///"))) << uri.toStdString();
  // Read as soon as the call has returned, with no turn of the event loop between: by then the
  // write has to be in the file.
  const QString text = keyfileText();
  EXPECT_TRUE(text.contains(QStringLiteral("[org/gnome/desktop/background]"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("picture-uri='") + uri + QLatin1Char('\''))) << text.toStdString();
  // Checks both directions at once: the dark key holds the same URI where the schema has it, and
  // is absent where it doesn't.
  EXPECT_EQ(text.contains(QStringLiteral("picture-uri-dark='") + uri + QLatin1Char('\'')), hasDark)
      << text.toStdString();
  // The URI leads back to the very file.
  EXPECT_EQ(QUrl::fromEncoded(uri.toLatin1()).toLocalFile(), picture);
}

TEST_F(GnomeBackend, OlderSchemaWithoutDarkKeyGetsOnlyThePicture) {
  // GLib ends the process on a write to a key the schema lacks. Reaching the checks below
  // therefore also shows that the backend asked for picture-uri-dark before using it.
  auto* schemas = compiledSchemas(QStringLiteral("old"), R"(<schemalist>
  <schema id="org.gnome.desktop.background" path="/org/gnome/desktop/background/">
    <key name="picture-uri" type="s"><default>''</default></key>
  </schema>
</schemalist>)");
  ASSERT_NE(schemas, nullptr);
  host::GnomeDesktopBackend backend(schemas, settingsBackend);
  EXPECT_EQ(backend.setDesktopImage(url(), {}), std::nullopt);
  const QString text = keyfileText();
  EXPECT_TRUE(text.contains(QStringLiteral("picture-uri='") + QString::fromLatin1(url().toEncoded())))
      << text.toStdString();
  EXPECT_FALSE(text.contains(QStringLiteral("picture-uri-dark"))) << text.toStdString();
}

TEST_F(GnomeBackend, EveryWayTheWriteCannotHappenIsAFailureNotASilentSuccess) {
  auto* withoutBackground = compiledSchemas(QStringLiteral("other"), R"(<schemalist>
  <schema id="org.example.unrelated" path="/org/example/unrelated/">
    <key name="x" type="s"><default>''</default></key>
  </schema>
</schemalist>)");
  ASSERT_NE(withoutBackground, nullptr);
  // A memory backend accepts values and forgets them when the process ends, so a write into it
  // would look fine and change nothing on the desktop.
  GSettingsBackend* memory = g_memory_settings_backend_new();

  // Each row breaks one condition and leaves the others met, so the start of the message shows
  // which check answered. A null schema source stands for the installed schemas.
  struct Case {
    const char* name;
    GSettingsSchemaSource* schemas;
    GSettingsBackend* backend;
    QUrl url;
    QString failureStart;
  } cases[] = {
      // Looking a missing schema up first is what keeps the process alive here.
      {"schema not installed", withoutBackground, settingsBackend, url(),
       "GNOME's desktop background settings (org.gnome.desktop.background) are not installed"},
      {"no persistent settings backend", nullptr, memory, url(), "GSettings has no place to store the desktop picture"},
      {"picture missing", nullptr, settingsBackend, QUrl::fromLocalFile(dir.path() + QStringLiteral("/gone.jpg")),
       "The picture file does not exist: "},
      {"not a local file", nullptr, settingsBackend, QUrl(QStringLiteral("http://example.org/a.jpg")),
       "The picture is not a local file: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host::GnomeDesktopBackend backend(c.schemas, c.backend);
    const auto failure = backend.setDesktopImage(c.url, {});
    // Asserted before it is dereferenced in the next line; an empty optional would mean the
    // backend claimed success.
    ASSERT_TRUE(failure.has_value());
    EXPECT_TRUE(failure->startsWith(c.failureStart)) << failure->toStdString();
  }
  // The rows that use the fixture's keyfile share it, so one look at the end shows that none of
  // the failures left a picture behind.
  EXPECT_FALSE(keyfileText().contains(QStringLiteral("picture-uri")));
  g_object_unref(memory);
}

// The lock screen through GSettings' keyfile backend: GNOME's screensaver picture from the
// installed schema, the desktop's background untouched; Cinnamon's and MATE's lock screens
// (which show the desktop's picture) and a GNOME without the screensaver schema offer none.
TEST_F(GnomeBackend, GnomesLockScreenGetsThePictureAndTheOthersOfferNone) {
  GSettingsSchemaSource* system = g_settings_schema_source_get_default();
  GSettingsSchema* schema =
      system ? g_settings_schema_source_lookup(system, "org.gnome.desktop.screensaver", TRUE) : nullptr;
  if (!schema) GTEST_SKIP() << "gsettings-desktop-schemas not installed";
  g_settings_schema_unref(schema);

  // Built without naming a desktop, the backend takes GNOME's settings; the loop further down
  // passes Cinnamon's and MATE's as the third argument.
  host::GnomeDesktopBackend gnome(nullptr, settingsBackend);
  EXPECT_TRUE(gnome.offersLockScreen());
  EXPECT_EQ(gnome.setLockScreenImage(url()), std::nullopt);
  const QString text = keyfileText();
  EXPECT_TRUE(text.contains(QStringLiteral("[org/gnome/desktop/screensaver]"))) << text.toStdString();
  EXPECT_TRUE(
      text.contains(QStringLiteral("picture-uri='") + QString::fromLatin1(url().toEncoded()) + QLatin1Char('\'')))
      << text.toStdString();
  // The keyfile starts empty, so a background group in it could only come from the lock screen
  // call touching the desktop's picture.
  EXPECT_FALSE(text.contains(QStringLiteral("[org/gnome/desktop/background]"))) << text.toStdString();
  const auto missing = gnome.setLockScreenImage(QUrl::fromLocalFile(dir.path() + QStringLiteral("/gone.jpg")));
  ASSERT_TRUE(missing.has_value());
  EXPECT_TRUE(missing->startsWith(QStringLiteral("The picture file does not exist: "))) << missing->toStdString();

  // This source has the background but not the screensaver, so the backend can serve the desktop
  // while the lock screen is out of reach.
  auto* backgroundOnly = compiledSchemas(QStringLiteral("background-only"), R"(<schemalist>
  <schema id="org.gnome.desktop.background" path="/org/gnome/desktop/background/">
    <key name="picture-uri" type="s"><default>''</default></key>
  </schema>
</schemalist>)");
  ASSERT_NE(backgroundOnly, nullptr);
  host::GnomeDesktopBackend withoutScreensaver(backgroundOnly, settingsBackend);
  EXPECT_FALSE(withoutScreensaver.offersLockScreen());
  // Asking all the same gives a message and not a quiet success, so a caller that skips
  // offersLockScreen still learns the outcome.
  EXPECT_TRUE(withoutScreensaver.setLockScreenImage(url()).has_value());
  for (const auto* where : {&host::GSettingsBackground::cinnamon, &host::GSettingsBackground::mate}) {
    SCOPED_TRACE(where->backend);
    host::GnomeDesktopBackend other(nullptr, settingsBackend, *where);
    EXPECT_FALSE(other.offersLockScreen());
    EXPECT_TRUE(other.setLockScreenImage(url()).has_value());
  }
}

// Stands in for plasmashell: the real interface name and methods, answering on its own
// connection in its own thread (the backend's call blocks the calling thread). Its scripts run
// in a JavaScript engine against desktops as the shell's scripting API shows them (desktops(),
// screenGeometry(), each desktop's screen, wallpaperPlugin, currentConfigGroup, readConfig,
// writeConfig, print), a thrown error answered as the shell answers it.
class FakePlasmaShell : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.PlasmaShell")
 public:
  // One desktop of the shell: its screen number, that screen's place (none: unknown) and
  // whether it keeps its picture whatever it is told (a locked desktop).
  struct Desktop {
    Desktop() = default;
    // The arguments follow the order used in the tests' brace lists: {0, right} is an ordinary
    // desktop on screen 0, and a third value of true makes one that keeps its picture.
    Desktop(int screen, std::optional<QRect> place, bool stubborn = false)
        : screen(screen), place(place), stubborn(stubborn) {}
    // A negative number stands for a desktop that is on no screen.
    int screen = 0;
    std::optional<QRect> place;
    bool stubborn = false;
    // Starts as the plain colour wallpaper, so a test can see that the backend switched the plugin
    // as well as writing the image.
    QString plugin = QStringLiteral("org.kde.color");
    QVariantMap config;  // "Wallpaper/org.kde.image/General/Image" → value
  };
  // The test's thread calls this and the accessors below while scripts run on the shell's thread,
  // so each takes the mutex. evaluateScript holds it to its end, so a reader sees the desktops
  // before or after a script and not in between.
  void setDesktops(QList<Desktop> desktops) {
    QMutexLocker lock(&mutex_);
    desktops_ = std::move(desktops);
  }
  QList<Desktop> desktops() const {
    QMutexLocker lock(&mutex_);
    // Returns a copy taken under the lock; later scripts don't change what the test holds.
    return desktops_;
  }
  QStringList scripts() const {
    QMutexLocker lock(&mutex_);
    return scripts_;
  }
  void refuseWith(const QString& message) {
    QMutexLocker lock(&mutex_);
    // An empty message withdraws the refusal, since evaluateScript looks only at whether there is
    // one.
    refusal_ = message;
  }

 public Q_SLOTS:
  // Runs one script from start to end: the desktops go into a new JavaScript engine as JSON, the
  // script works on them through the functions defined there, the changed state is copied back,
  // and the printed text is the reply.
  QString evaluateScript(const QString& script) {
    QMutexLocker lock(&mutex_);
    // Recorded before the refusal is looked at, so the list holds refused scripts too.
    scripts_.append(script);
    if (!refusal_.isEmpty()) {
      // Once an error reply is sent, Qt sends no further reply for this call, so the empty string
      // returned next goes nowhere.
      sendErrorReply(QDBusError::Failed, refusal_);
      return QString();
    }
    QJsonArray state;
    for (const Desktop& d : desktops_) {
      QJsonObject o{{"screen", d.screen},
                    {"stubborn", d.stubborn},
                    {"plugin", d.plugin},
                    {"config", QJsonObject::fromVariantMap(d.config)}};
      // An unknown place becomes JSON null, which screenGeometry then returns to the script for
      // that screen.
      o.insert("place", d.place ? QJsonValue(QJsonObject{{"x", d.place->x()},
                                                         {"y", d.place->y()},
                                                         {"width", d.place->width()},
                                                         {"height", d.place->height()}})
                                : QJsonValue());
      state.append(o);
    }
    // A new engine for each call keeps variables of one script from reaching the next; what lasts
    // between calls is desktops_.
    QJSEngine engine;
    // The state takes the place of %1 as a JavaScript literal. A key is the config group joined
    // with slashes plus the name: the group Wallpaper, org.kde.image, General and the key Image
    // give "Wallpaper/org.kde.image/General/Image". A stubborn desktop drops a write to Image
    // without an error, so a script notices it only by reading the value back.
    engine.evaluate(
        QStringLiteral(
            "var printed = \"\";\n"
            "function print(text) { printed += text; }\n"
            "var state = %1;\n"
            "function screenGeometry(n) {\n"
            "  for (var i = 0; i < state.length; i++) if (state[i].screen == n) return state[i].place;\n"
            "  return null;\n"
            "}\n"
            "function Desktop(s) { this.s = s; this.screen = s.screen; this.currentConfigGroup = []; }\n"
            "Object.defineProperty(Desktop.prototype, \"wallpaperPlugin\", {\n"
            "  get: function() { return this.s.plugin; },\n"
            "  set: function(v) { this.s.plugin = v; }});\n"
            "Desktop.prototype.key = function(k) { return this.currentConfigGroup.join(\"/\") + \"/\" + k; };\n"
            "Desktop.prototype.writeConfig = function(k, v) {\n"
            "  if (this.s.stubborn && k == \"Image\") return;\n"
            "  this.s.config[this.key(k)] = v;\n"
            "};\n"
            "Desktop.prototype.readConfig = function(k, fallback) {\n"
            "  var v = this.s.config[this.key(k)];\n"
            "  return v === undefined ? fallback : v;\n"
            "};\n"
            "function desktops() {\n"
            "  var out = [];\n"
            "  for (var i = 0; i < state.length; i++) out.push(new Desktop(state[i]));\n"
            "  return out;\n"
            "}\n")
            .arg(QString::fromUtf8(QJsonDocument(state).toJson(QJsonDocument::Compact))));
    // Evaluated in the same global scope as the definitions above, which is how the script finds
    // desktops() and print().
    const QJSValue result = engine.evaluate(script);
    // When a script throws, evaluate() returns the error object. Leaving here skips the copying
    // back, so a failed script changes none of the desktops.
    if (result.isError()) {
      // The shell's words for a script that failed.
      sendErrorReply(QDBusError::Failed, QStringLiteral("Error: %1 at line %2\n\nBacktrace:\n")
                                             .arg(result.property(QStringLiteral("message")).toString())
                                             .arg(result.property(QStringLiteral("lineNumber")).toInt()));
      return QString();
    }
    // The state is read back as text in the order it was written, so index i is still desktop i.
    // Only plugin and config are taken over; screen, place and stubborn belong to the test.
    const QJsonArray after =
        QJsonDocument::fromJson(engine.evaluate(QStringLiteral("JSON.stringify(state)")).toString().toUtf8()).array();
    for (int i = 0; i < desktops_.size() && i < after.size(); ++i) {
      desktops_[i].plugin = after[i][QStringLiteral("plugin")].toString();
      desktops_[i].config = after[i][QStringLiteral("config")].toObject().toVariantMap();
    }
    // The reply is what the script printed, not the value of its last expression.
    return engine.globalObject().property(QStringLiteral("printed")).toString();
  }

 protected:
  // Mutable so that the const accessors can lock it, and protected because the Plasma 6 shell
  // below guards its own list of calls with it.
  mutable QMutex mutex_;
  QList<Desktop> desktops_;
  QStringList scripts_;
  QString refusal_;
};

// Plasma 6's shell: it also sets a screen's picture itself.
class FakePlasma6Shell : public FakePlasmaShell {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.PlasmaShell")
 public:
  // One recorded setWallpaper call, with the arguments as they arrived over the bus.
  struct Call {
    QString plugin;
    QVariantMap parameters;
    uint screen;
  };
  QList<Call> calls() const {
    QMutexLocker lock(&mutex_);
    return calls_;
  }

 public Q_SLOTS:
  void setWallpaper(const QString& plugin, const QVariantMap& parameters, uint screen) {
    QMutexLocker lock(&mutex_);
    // Recorded before the screen is looked up, so calls for a screen that doesn't exist are listed
    // as well.
    calls_.append({plugin, parameters, screen});
    for (Desktop& d : desktops_) {
      // Compared as signed numbers, because a desktop on no screen has -1 while the call's
      // argument is unsigned.
      if (d.screen != int(screen)) continue;
      d.plugin = plugin;
      // Stored under the same keys a script would use, so reading back by script finds them: Image
      // for org.kde.image becomes "Wallpaper/org.kde.image/General/Image". A stubborn desktop
      // takes the other parameters and keeps its image.
      for (auto it = parameters.cbegin(); it != parameters.cend(); ++it)
        if (!(d.stubborn && it.key() == QLatin1String("Image")))
          d.config.insert(QStringLiteral("Wallpaper/%1/General/%2").arg(plugin, it.key()), it.value());
      // Stops at the first desktop with that number. Another one listed later with the same screen
      // keeps what it had, as a desktop of another activity does.
      return;
    }
    sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("Invalid screen"));
  }

 private:
  QList<Call> calls_;
};

// A session bus of the test's own and a client connection to it. It starts no service on
// demand: a service is there only when the test starts it.
class PrivateBus {
 public:
  // Empty when dbus-daemon is missing or does not start.
  QString start() {
    address = bus.start();
    // Nothing is connected in this case and client stays null, so callers must check the result
    // before they use it.
    if (address.isEmpty()) return {};
    // Qt keeps connections by name for the whole process, so two of these objects alive at once
    // would share "client".
    client = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, QStringLiteral("client")));
    // The address alone is not enough: a bus that cannot be connected to is reported in the same
    // way as one that didn't start.
    return client->isConnected() ? address : QString();
  }
  ~PrivateBus() {
    // The handle goes first, then Qt's own entry under that name. The daemon outlives both,
    // because members are destroyed after this body has run.
    client.reset();
    QDBusConnection::disconnectFromBus(QStringLiteral("client"));
  }
  testing::PrivateSessionBus bus;
  QString address;
  std::unique_ptr<QDBusConnection> client;
};

class PlasmaBackend : public PictureFile {
 protected:
  void SetUp() override {
    PictureFile::SetUp();
    // A skip in SetUp keeps the test body from running, but TearDown still runs, so it has to cope
    // with a shell that was never started.
    if (bus.start().isEmpty()) GTEST_SKIP() << "no private D-Bus";
    address = bus.address;
    client = bus.client.get();
    other = dir.path() + QStringLiteral("/other.jpg");
    // A second path with the same bytes: the tests tell the pictures apart by their URL and not by
    // their content.
    QFile(picture).copy(other);
  }
  // `shell` (this fixture's own) answers as org.kde.plasmashell from its own thread.
  void startShell(FakePlasmaShell& shell) {
    shellThread.start();
    // Moved before it is exported, so that calls are run in the shell's thread from the first one
    // on.
    shell.moveToThread(&shellThread);
    QDBusConnection conn = QDBusConnection::connectToBus(address, QStringLiteral("shell"));
    // The object is registered before the service name is taken, so a client that sees the name
    // also finds the object behind it.
    ASSERT_TRUE(conn.registerObject(QStringLiteral("/PlasmaShell"), &shell, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(conn.registerService(QStringLiteral("org.kde.plasmashell")));
  }
  void TearDown() override {
    // Taken off the bus first, so no new script reaches the thread that is about to stop. Each of
    // these calls does nothing harmful when startShell never ran.
    QDBusConnection::disconnectFromBus(QStringLiteral("shell"));
    shellThread.quit();
    shellThread.wait();
  }
  // Two screens side by side, each its own picture.
  QList<host::ScreenPicture> twoScreens() const {
    // The places matter as much as the numbers: DP-1 covers x from 0 to 1919 and gets the
    // fixture's picture, DP-2 starts at x = 1920 and gets the other one.
    return {{{QStringLiteral("DP-1"), 0, QRect(0, 0, 1920, 1080)}, url()},
            {{QStringLiteral("DP-2"), 1, QRect(1920, 0, 1280, 1024)}, QUrl::fromLocalFile(other)}};
  }
  static QString image(const FakePlasmaShell::Desktop& d) {
    // Empty for a desktop that was never given an image, because the key is missing from its
    // config.
    return d.config.value(QStringLiteral("Wallpaper/org.kde.image/General/Image")).toString();
  }
  static QVariant fillMode(const FakePlasmaShell::Desktop& d) {
    return d.config.value(QStringLiteral("Wallpaper/org.kde.image/General/FillMode"));
  }
  PrivateBus bus;
  QString address;
  QDBusConnection* client = nullptr;
  QThread shellThread;
  QString other;
};

using PlasmaDesktop = FakePlasmaShell::Desktop;

// Each desktop gets the picture of the screen at its place, whatever number Plasma gives that
// screen, as the image wallpaper scaled and cropped; the shell's answer per desktop is what
// says it took it.
TEST_F(PlasmaBackend, EachDesktopGetsItsScreensPictureScaledAndCropped) {
  FakePlasmaShell shell;
  startShell(shell);
  host::PlasmaDesktopBackend backend(*client);
  const QString first = QString::fromLatin1(url().toEncoded());
  const QString second = QString::fromLatin1(QUrl::fromLocalFile(other).toEncoded());
  // The same rectangles as in twoScreens(), so a desktop at `left` belongs to DP-1 and one at
  // `right` to DP-2.
  const QRect left(0, 0, 1920, 1080), right(1920, 0, 1280, 1024);
  // In the first row desktop 0 lies at DP-2's place, so it gets the second picture although its
  // number is that of the first. In the last row desktops 0 and 1 have rectangles that equal
  // neither screen's and get the pictures of their numbers, while desktop 2, at `right`, gets the
  // second picture by place.
  struct Case {
    const char* name;
    QList<PlasmaDesktop> desktops;
    QStringList images;  // per desktop, in the shell's order
  } cases[] = {
      {"Plasma numbers the screens the other way round", {{0, right}, {1, left}}, {second, first}},
      {"the same numbers", {{0, left}, {1, right}}, {first, second}},
      {"two of Plasma's screens mirror one place: both show that place's picture",
       {{0, left}, {1, left}},
       {first, first}},
      {"no place known (an older shell): by number", {{0, std::nullopt}, {1, std::nullopt}}, {first, second}},
      {"a third screen Plasma knows of: the first picture",
       {{0, QRect(0, 0, 800, 600)}, {1, QRect(5000, 0, 800, 600)}, {2, right}},
       {first, second, second}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the desktops as a whole, so each row starts again from the colour wallpaper and an
    // empty config, not from the row before.
    shell.setDesktops(c.desktops);
    ASSERT_EQ(backend.setDesktopImages(twoScreens()), std::nullopt);
    const QList<PlasmaDesktop> after = shell.desktops();
    QStringList images;
    for (const PlasmaDesktop& d : after) {
      images.append(image(d));
      EXPECT_EQ(d.plugin, QStringLiteral("org.kde.image"));
      EXPECT_EQ(fillMode(d).toInt(), host::PlasmaDesktopBackend::kScaledAndCropped);
    }
    // Joined into one text, so that a failure prints the URLs in order and a wrong number of
    // desktops shows up as a difference as well.
    EXPECT_EQ(images.join(QLatin1Char('\n')).toStdString(), c.images.join(QLatin1Char('\n')).toStdString());
  }
  // One picture for all: every desktop. The path's quote and non-ASCII letters arrive
  // percent-encoded inside one string literal.
  shell.setDesktops({{0, left}, {1, right}});
  // Takes one URL and an empty screen: with no place to match, the picture is meant for both
  // desktops.
  ASSERT_EQ(backend.setDesktopImage(url(), {}), std::nullopt);
  for (const PlasmaDesktop& d : shell.desktops()) EXPECT_EQ(image(d), first);
  EXPECT_TRUE(shell.scripts().last().contains(QLatin1Char('"') + first + QLatin1Char('"')));
  // The encoded URL holds no double quote, so it cannot end the string literal it stands in,
  // whatever the folder is called.
  EXPECT_FALSE(first.contains(QLatin1Char('"')));
}

// Plasma 6's shell sets each screen's picture through its own call; the script then only
// finds the desktops and reads back what they show.
TEST_F(PlasmaBackend, WhereTheShellOffersSetWallpaperThatCallSetsEachScreen) {
  FakePlasma6Shell shell;
  // Screen 0's desktop of another activity (the call sets the current one's, listed first),
  // and a desktop on no screen.
  shell.setDesktops({{0, QRect(1920, 0, 1280, 1024)},
                     {1, QRect(0, 0, 1920, 1080)},
                     {0, QRect(1920, 0, 1280, 1024)},
                     {-1, std::nullopt}});
  startShell(shell);
  host::PlasmaDesktopBackend backend(*client);
  // Success is expected although the third desktop keeps its colour and the fourth lies on no
  // screen: neither of them counts as a refusal.
  ASSERT_EQ(backend.setDesktopImages(twoScreens()), std::nullopt);
  const QList<FakePlasma6Shell::Call> calls = shell.calls();
  // One call for each screen, not for each desktop: screen 0 has two desktops and is asked once,
  // and the desktop numbered -1 leads to no call.
  ASSERT_EQ(calls.size(), 2);
  const QString first = QString::fromLatin1(url().toEncoded());
  const QString second = QString::fromLatin1(QUrl::fromLocalFile(other).toEncoded());
  // Screen 0 lies at DP-2's place and gets the second picture, screen 1 at DP-1's and gets the
  // first. The calls are expected in the order of the screen numbers.
  for (const auto& [call, screen, image] : {std::tuple{calls[0], 0u, second}, std::tuple{calls[1], 1u, first}}) {
    EXPECT_EQ(call.plugin, QStringLiteral("org.kde.image"));
    EXPECT_EQ(call.screen, screen);
    EXPECT_EQ(call.parameters.value(QStringLiteral("Image")).toString(), image);
    EXPECT_EQ(call.parameters.value(QStringLiteral("FillMode")).toInt(), host::PlasmaDesktopBackend::kScaledAndCropped);
  }
  // The scripts carry this switch in their text. With it off they only look, so what the desktops
  // show came from setWallpaper.
  for (const QString& script : shell.scripts()) EXPECT_TRUE(script.contains(QStringLiteral("var write = false;")));
}

// What the user reads when the shell does not show the picture, and that a shell whose
// desktop comes up later is served at the next try.
TEST_F(PlasmaBackend, WhatTheShellAnswersIsSaidPlainly) {
  {
    // The bus is up, but nobody owns the shell's name yet: that is a different message from a bus
    // that cannot be reached, which is checked at the end.
    host::PlasmaDesktopBackend noShell(*client);
    EXPECT_EQ(noShell.setDesktopImage(url(), {}), QStringLiteral("KDE Plasma's shell (plasmashell) is not running"));
  }
  FakePlasmaShell shell;
  startShell(shell);
  host::PlasmaDesktopBackend backend(*client);
  // One backend meets the rows in turn, each with its own desktops and refusal. An empty refusal
  // also clears that of the row before.
  struct Case {
    const char* name;
    QList<PlasmaDesktop> desktops;
    QString refusal;
    QString failure;
  } cases[] = {
      {"no desktop yet (session start, no activity manager)",
       {},
       {},
       QStringLiteral("Plasma has not started its desktop yet")},
      {"a desktop that keeps its picture",
       {{0, QRect(0, 0, 1920, 1080)}, {1, QRect(1920, 0, 1280, 1024), true}},
       {},
       QStringLiteral("KDE Plasma's desktop on screen 1 did not take the picture")},
      {"the shell refuses scripts",
       {{0, QRect(0, 0, 1920, 1080)}},
       QStringLiteral("Widgets are locked"),
       QStringLiteral("KDE Plasma refused the picture: Widgets are locked")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    shell.setDesktops(c.desktops);
    shell.refuseWith(c.refusal);
    // In the second row the first desktop takes its picture and the second doesn't: one desktop
    // that fails makes the whole call a failure and is named by its screen number.
    EXPECT_EQ(backend.setDesktopImages(twoScreens()), c.failure);
  }
  // The same backend object succeeds once the shell has a desktop and no longer refuses, so a
  // failure must not be remembered.
  shell.refuseWith({});
  shell.setDesktops({{0, QRect(0, 0, 1920, 1080)}});
  EXPECT_EQ(backend.setDesktopImages(twoScreens()), std::nullopt);
  EXPECT_EQ(image(shell.desktops().first()), QString::fromLatin1(url().toEncoded()));

  // Connecting to a socket that doesn't exist gives a connection that isn't open. The backend has
  // to notice this in the call and return it as a message.
  host::PlasmaDesktopBackend noBus(
      QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("nowhere")));
  const auto busFailure = noBus.setDesktopImage(url(), {});
  ASSERT_TRUE(busFailure.has_value());
  EXPECT_TRUE(busFailure->startsWith(QStringLiteral("KDE Plasma cannot be reached"))) << busFailure->toStdString();
  QDBusConnection::disconnectFromBus(QStringLiteral("nowhere"));
}
// GNOME, Cinnamon and MATE through their installed schemas and GSettings' keyfile backend:
// the picture key, the "none" → "zoom" rule, "spanned" for a composed picture, and nothing
// else of the user's settings touched.
// Also whether the desktop will cut a single picture centred by itself: only with "zoom" (which
// "none" and "spanned" become).
TEST_F(GnomeBackend, EachGSettingsDesktopGetsItsPictureAndFitting) {
  const QUrl other = QUrl::fromLocalFile(dir.path() + QStringLiteral("/composed.jpg"));
  // A copy under a second name, so a check that finds it in the settings knows the composed
  // picture was written and not the fixture's own.
  QFile(picture).copy(other.toLocalFile());
  // The rows trace one rule. A composed picture always ends as "spanned". A single one turns
  // "none" or "spanned" into "zoom", since neither fits it, and leaves the user's own choice of
  // "centered", "scaled" or "stretched" alone.
  struct Case {
    // A reference to one of the backend's own descriptions (schema, key, and whether the key holds
    // a path), so the test asks for exactly the keys the backend uses.
    const host::GSettingsBackground& where;
    const char* group;
    const char* optionsBefore;
    bool composed;  // two screens sharing one composed picture
    const char* optionsAfter;
    bool fillsCentred;  // asked before the write
  } cases[] = {
      {host::GSettingsBackground::gnome, "org/gnome/desktop/background", "none", false, "zoom", true},
      {host::GSettingsBackground::gnome, "org/gnome/desktop/background", "centered", false, "centered", false},
      {host::GSettingsBackground::gnome, "org/gnome/desktop/background", "zoom", true, "spanned", true},
      // The second screen went away: one picture for one screen again.
      {host::GSettingsBackground::gnome, "org/gnome/desktop/background", "spanned", false, "zoom", true},
      {host::GSettingsBackground::cinnamon, "org/cinnamon/desktop/background", "none", false, "zoom", true},
      {host::GSettingsBackground::cinnamon, "org/cinnamon/desktop/background", "scaled", true, "spanned", false},
      {host::GSettingsBackground::mate, "org/mate/desktop/background", "scaled", false, "scaled", false},
      {host::GSettingsBackground::mate, "org/mate/desktop/background", "zoom", true, "spanned", true},
      {host::GSettingsBackground::mate, "org/mate/desktop/background", "spanned", false, "zoom", true},
      {host::GSettingsBackground::gnome, "org/gnome/desktop/background", "stretched", false, "stretched", false},
  };
  // Counts the rows whose schema is installed; a machine with GNOME's schemas alone runs only
  // GNOME's rows.
  int tried = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.where.backend) + " " + c.optionsBefore);
    GSettingsSchemaSource* system = g_settings_schema_source_get_default();
    GSettingsSchema* schema = system ? g_settings_schema_source_lookup(system, c.where.schema, TRUE) : nullptr;
    if (!schema) continue;  // that desktop's schemas are not installed here
    g_settings_schema_unref(schema);
    ++tried;
    // The user's settings before: a fitting and a colour of their own.
    g_object_unref(settingsBackend);
    testing::writeBytes(keyfile, QStringLiteral("[%1]\npicture-options='%2'\nprimary-color='#123456'\n")
                                     .arg(QLatin1String(c.group), QLatin1String(c.optionsBefore))
                                     .toUtf8());
    settingsBackend = g_keyfile_settings_backend_new(keyfile.toUtf8().constData(), "/", nullptr);

    host::GnomeDesktopBackend backend(nullptr, settingsBackend, c.where);
    // Asked while the user's old fitting is still in place. "scaled" therefore gives false even in
    // the row where the write then changes it to "spanned".
    EXPECT_EQ(backend.fillsCentred(), c.fillsCentred);
    const QUrl shown = c.composed ? other : url();
    // Two screens that share one URL are how a composed picture is handed over; the tests of the X
    // root window do the same.
    const auto failure = c.composed
                             ? backend.setDesktopImages({{{QStringLiteral("A"), 0, QRect(0, 0, 800, 600)}, other},
                                                         {{QStringLiteral("B"), 1, QRect(800, 0, 600, 800)}, other}})
                             : backend.setDesktopImage(url(), {});
    EXPECT_EQ(failure, std::nullopt);
    const QString text = keyfileText();
    // Some desktops store a plain path and others a URI, so the same file is expected in two
    // spellings: with the letters as they are, or percent-encoded.
    const QString value = c.where.pictureIsPath ? shown.toLocalFile() : QString::fromLatin1(shown.toEncoded());
    EXPECT_TRUE(text.contains(QStringLiteral("%1='%2'").arg(QLatin1String(c.where.pictureKey), value)))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("picture-options='%1'").arg(QLatin1String(c.optionsAfter))))
        << text.toStdString();
    // A setting the backend has no business with, written before the call: it has to survive with
    // its value unchanged.
    EXPECT_TRUE(text.contains(QStringLiteral("primary-color='#123456'"))) << text.toStdString();
  }
  // Without this a machine that has none of the schemas would report a pass for a test that
  // checked nothing.
  if (tried == 0) GTEST_SKIP() << "no desktop background schemas installed";
}

// Decodable pictures of known colours, left half one colour and right half another, so that
// a picture placed or cut wrongly shows.
QString writeHalves(const QString& path, QSize size, QColor left, QColor right) {
  // The right colour starts at half the width: for a picture 400 wide, x = 0 to 199 is left and
  // 200 to 399 is right. JPEG is lossy, so compare colours read back with near() and not for
  // equality.
  QImage image(size, QImage::Format_RGB32);
  image.fill(left);
  for (int y = 0; y < size.height(); ++y)
    for (int x = size.width() / 2; x < size.width(); ++x) image.setPixelColor(x, y, right);
  EXPECT_TRUE(image.save(path, "JPEG", 95));
  // The path is returned so that a test can create the picture and name it in one line.
  return path;
}

// Each channel may be off by up to 39, which absorbs JPEG and scaling. The colours used in these
// tests differ by far more: green and yellow, for example, by 255 in red.
bool near(QColor got, QColor want) {
  return std::abs(got.red() - want.red()) < 40 && std::abs(got.green() - want.green()) < 40 &&
         std::abs(got.blue() - want.blue()) < 40;
}

// The root window of an X server of our own, read back as a user's tools see it: xprop for
// the published pixmap, xwd for what the root shows.
class X11Root : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without the tools there is nothing to read the root window with, so the tests are skipped
    // and not failed.
    if (QStandardPaths::findExecutable(QStringLiteral("xwd")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("xprop")).isEmpty())
      GTEST_SKIP() << "xwd or xprop missing (x11-apps, x11-utils)";
    // The X server is a member and was started when the fixture was built; an empty name is how it
    // says that this failed.
    if (display.name().isEmpty()) GTEST_SKIP() << "cannot start Xvfb";
  }
  // "_XROOTPMAP_ID" and "ESETROOT_PMAP_ID" as xprop shows them.
  QStringList published() {
    // The result follows the order asked for: entry 0 is _XROOTPMAP_ID and entry 1 is
    // ESETROOT_PMAP_ID.
    const QString out = QString::fromUtf8(testing::runCommand(
        QStringLiteral("xprop"), {QStringLiteral("-display"), display.name(), QStringLiteral("-root"),
                                  QStringLiteral("_XROOTPMAP_ID"), QStringLiteral("ESETROOT_PMAP_ID")}));
    QStringList ids;
    // Keeps what follows the first '#', which is the pixmap's number. A property that isn't set
    // has no '#' in its line and gives an empty entry, so the list still has one entry for each
    // line.
    for (const QString& line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
      ids.append(line.section(QLatin1Char('#'), 1).trimmed());
    return ids;
  }
  QImage screenshot() {
    // Three steps: xwd dumps the root window into a file, convert turns the dump into a PNG, and
    // Qt loads that. A failure on the way can leave a null image, which the tests assert against.
    const QString png = dir.path() + QStringLiteral("/root.png");
    QProcess shot;
    shot.setStandardOutputFile(dir.path() + QStringLiteral("/root.xwd"));
    shot.start(QStringLiteral("xwd"),
               {QStringLiteral("-display"), display.name(), QStringLiteral("-root"), QStringLiteral("-silent")});
    // The dump has to be complete before convert reads it.
    shot.waitForFinished(10'000);
    testing::runCommand(QStringLiteral("convert"),
                        {QStringLiteral("xwd:") + dir.path() + QStringLiteral("/root.xwd"), png});
    return QImage(png);
  }
  testing::XvfbDisplay display{800, 600};
  QTemporaryDir dir;
};

TEST_F(X11Root, ComposedPictureSpansTheScreensAndReplacesThePreviousOne) {
  // At 400 by 300 the picture has the shape of the 800 by 600 root and is scaled by two, so its
  // colours meet at x = 400, where the two screens meet.
  const QString composed = writeHalves(dir.path() + QStringLiteral("/composed.jpg"), {400, 300}, Qt::red, Qt::blue);
  host::X11RootDesktopBackend backend(display.name());
  // Two screens side by side share the composed picture: it covers both.
  const QList<host::ScreenPicture> spanned = {
      {{QStringLiteral("A"), 0, QRect(0, 0, 400, 600)}, QUrl::fromLocalFile(composed)},
      {{QStringLiteral("B"), 1, QRect(400, 0, 400, 600)}, QUrl::fromLocalFile(composed)}};
  ASSERT_EQ(backend.setDesktopImages(spanned), std::nullopt);
  const QStringList first = published();
  // Both properties name the same pixmap; programs that imitate transparency look at one or the
  // other.
  ASSERT_EQ(first.size(), 2);
  EXPECT_FALSE(first[0].isEmpty());
  EXPECT_EQ(first[0], first[1]);
  QImage root = screenshot();
  ASSERT_FALSE(root.isNull());
  ASSERT_EQ(root.size(), QSize(800, 600));
  // Points in the middle of each half, well away from the edge where the colours blend.
  EXPECT_TRUE(near(root.pixelColor(200, 300), Qt::red)) << root.pixelColor(200, 300).name().toStdString();
  EXPECT_TRUE(near(root.pixelColor(600, 300), Qt::blue)) << root.pixelColor(600, 300).name().toStdString();

  // Each screen its own picture, each shown whole on its screen; the first pixmap is freed.
  const QString left = writeHalves(dir.path() + QStringLiteral("/left.jpg"), {300, 450}, Qt::green, Qt::yellow);
  const QString right = writeHalves(dir.path() + QStringLiteral("/right.jpg"), {300, 450}, Qt::white, Qt::black);
  ASSERT_EQ(backend.setDesktopImages(
                {{spanned[0].screen, QUrl::fromLocalFile(left)}, {spanned[1].screen, QUrl::fromLocalFile(right)}}),
            std::nullopt);
  const QStringList second = published();
  ASSERT_EQ(second.size(), 2);
  // A picture set later comes as a new pixmap under a new number; both properties have to move to
  // it together.
  EXPECT_NE(second[0], first[0]);
  EXPECT_EQ(second[0], second[1]);
  root = screenshot();
  // One point in the middle of each of the four strips, 200 pixels wide each: the left screen's
  // two halves, then the right screen's. A picture on the wrong screen or spread over both would
  // show here.
  const struct {
    QPoint at;
    QColor colour;
  } regions[] = {{{100, 300}, Qt::green}, {{300, 300}, Qt::yellow}, {{500, 300}, Qt::white}, {{700, 300}, Qt::black}};
  for (const auto& r : regions)
    EXPECT_TRUE(near(root.pixelColor(r.at), r.colour))
        << r.at.x() << ": " << root.pixelColor(r.at).name().toStdString();
  // With no screens at all the backend says so and doesn't count an empty list as done.
  EXPECT_EQ(backend.setDesktopImages({}), QStringLiteral("No display available to set a wallpaper on"));
}

// Two X screens (":N.0" and ":N.1") are two root windows: each gets its own pixmap with the
// pictures of its own screens, placed in its own coordinates, never one over the other.
TEST(X11TwoScreens, EachRootWindowGetsItsOwnPicture) {
  if (QStandardPaths::findExecutable(QStringLiteral("xwd")).isEmpty() ||
      QStandardPaths::findExecutable(QStringLiteral("xprop")).isEmpty())
    GTEST_SKIP() << "xwd or xprop missing (x11-apps, x11-utils)";
  // The third argument gives the server a second screen, 320 by 240, next to the first of 640 by
  // 480.
  testing::XvfbDisplay display(640, 480, QSize(320, 240));
  if (display.name().isEmpty()) GTEST_SKIP() << "cannot start Xvfb";
  QTemporaryDir dir;
  const QString zero = writeHalves(dir.path() + QStringLiteral("/zero.jpg"), {640, 480}, Qt::red, Qt::blue);
  const QString one = writeHalves(dir.path() + QStringLiteral("/one.jpg"), {320, 240}, Qt::green, Qt::white);
  host::X11RootDesktopBackend backend(display.name());
  // Both rectangles start at 0,0, so by place alone the screens lie over each other. The last
  // value in each, the X screen's number, is what sends them to different root windows.
  ASSERT_EQ(backend.setDesktopImages({{{QStringLiteral("A"), 0, QRect(0, 0, 640, 480), 0}, QUrl::fromLocalFile(zero)},
                                      {{QStringLiteral("B"), 1, QRect(0, 0, 320, 240), 1}, QUrl::fromLocalFile(one)}}),
            std::nullopt);
  auto shot = [&](int screen) {
    // Appending ".0" or ".1" to the display's name selects the root window that xwd and xprop talk
    // to.
    const QString name = display.name() + QStringLiteral(".%1").arg(screen);
    // Separate files for each screen, so the second shot doesn't replace the first while both are
    // compared.
    const QString xwd = dir.path() + QStringLiteral("/root%1.xwd").arg(screen);
    QProcess p;
    p.setStandardOutputFile(xwd);
    p.start(QStringLiteral("xwd"),
            {QStringLiteral("-display"), name, QStringLiteral("-root"), QStringLiteral("-silent")});
    p.waitForFinished(10'000);
    const QString png = dir.path() + QStringLiteral("/root%1.png").arg(screen);
    testing::runCommand(QStringLiteral("convert"), {QStringLiteral("xwd:") + xwd, png});
    return QImage(png);
  };
  const QImage a = shot(0);
  const QImage b = shot(1);
  // The sizes are asserted before any pixel is read, and they already show that each shot came
  // from its own root window.
  ASSERT_EQ(a.size(), QSize(640, 480));
  ASSERT_EQ(b.size(), QSize(320, 240));
  // The colours meet at x = 320 on the first root and at x = 160 on the second, so 280 is still
  // red there and 240 already white here. Holding the images by reference lets the failure text
  // tell them apart by address.
  const struct {
    const QImage& image;
    QPoint at;
    QColor colour;
  } regions[] = {{a, {40, 240}, Qt::red},
                 {a, {280, 400}, Qt::red},
                 {a, {480, 240}, Qt::blue},
                 {b, {80, 120}, Qt::green},
                 {b, {240, 120}, Qt::white}};
  for (const auto& r : regions)
    EXPECT_TRUE(near(r.image.pixelColor(r.at), r.colour))
        << (&r.image == &a ? ":0 " : ":1 ") << r.at.x() << "," << r.at.y() << ": "
        << r.image.pixelColor(r.at).name().toStdString();
  // Both roots publish their own pixmap.
  for (int screen : {0, 1}) {
    // Asked for each root window separately: a pixmap belongs to one X screen, so the property on
    // the first says nothing about the second.
    const QString out = QString::fromUtf8(testing::runCommand(
        QStringLiteral("xprop"), {QStringLiteral("-display"), display.name() + QStringLiteral(".%1").arg(screen),
                                  QStringLiteral("-root"), QStringLiteral("_XROOTPMAP_ID")}));
    EXPECT_TRUE(out.contains(QStringLiteral("pixmap id #"))) << screen << ": " << out.toStdString();
  }
}

// Screens in one space of device pixels: on Wayland Qt reports places and sizes in logical
// units, so two 2x screens side by side must end up side by side, not half over each other.
TEST(DesktopChoice, ScreensArePlacedInDevicePixelsWithoutOverlap) {
  // Results are expected in the order the screens were given, not from left to right; the second
  // row lists them the other way round to show it.
  struct Case {
    const char* name;
    QList<host::ScaledScreen> screens;
    // True for Wayland, where origins are logical too and have to be moved along: a screen at
    // logical x = 960 beside a 2x screen of width 960 ends up at 1920. False for X, where an
    // origin of 1920 stays and only 960 by 540 is doubled.
    bool logicalPositions;
    QList<QRect> expected;
  } cases[] = {
      {"two 2x screens side by side (Wayland)",
       {{QRect(0, 0, 960, 540), 2}, {QRect(960, 0, 960, 540), 2}},
       true,
       {QRect(0, 0, 1920, 1080), QRect(1920, 0, 1920, 1080)}},
      {"a 2x screen beside a 1x one, listed right to left (Wayland)",
       {{QRect(960, 0, 1920, 1080), 1}, {QRect(0, 0, 960, 540), 2}},
       true,
       {QRect(1920, 0, 1920, 1080), QRect(0, 0, 1920, 1080)}},
      {"a 1x screen above a 2x one (Wayland)",
       {{QRect(0, 0, 1920, 1080), 1}, {QRect(0, 1080, 1280, 720), 2}},
       true,
       {QRect(0, 0, 1920, 1080), QRect(0, 1080, 2560, 1440)}},
      {"one screen at 1.5 (Wayland)", {{QRect(0, 0, 1280, 720), 1.5}}, true, {QRect(0, 0, 1920, 1080)}},
      {"X keeps each origin and scales the size",
       {{QRect(0, 0, 960, 540), 2}, {QRect(1920, 0, 960, 540), 2}},
       false,
       {QRect(0, 0, 1920, 1080), QRect(1920, 0, 1920, 1080)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // In the row with screens above each other the upper one has scale 1, so the lower one's y of
    // 1080 stays, while its size of 1280 by 720 becomes 2560 by 1440.
    EXPECT_EQ(host::deviceLayout(c.screens, c.logicalPositions), c.expected);
  }
}

// Which picture each of a desktop's screens gets when the app names its screens otherwise:
// by a name or a place only when it tells the screens apart, else by their order.
TEST(DesktopChoice, PicturesMatchTheDesktopsScreensByWhatTellsThemApart) {
  // The files need not exist, because matching compares names and places and doesn't open a
  // picture.
  const QUrl a = QUrl::fromLocalFile(QStringLiteral("/a.jpg"));
  const QUrl b = QUrl::fromLocalFile(QStringLiteral("/b.jpg"));
  using host::DesktopScreen;
  // `own` is the desktop's list of screens, `pictures` the app's, and `expected` holds one URL for
  // each entry of `own`. In the first row the app lists DP-2 first, yet the result starts with
  // DP-1's picture, because the desktop's order counts.
  struct Case {
    const char* name;
    QList<DesktopScreen> own;
    QList<host::ScreenPicture> pictures;
    QList<QUrl> expected;
  } cases[] = {
      {"by name whatever the order",
       {{QStringLiteral("DP-1"), 0, QRect(0, 0, 100, 100)}, {QStringLiteral("DP-2"), 1, QRect(100, 0, 100, 100)}},
       {{{QStringLiteral("DP-2"), 0, {}}, b}, {{QStringLiteral("DP-1"), 1, {}}, a}},
       {a, b}},
      {"by place when the names differ (XWayland)",
       {{QStringLiteral("HEADLESS-1"), 0, QRect(0, 0, 100, 100)},
        {QStringLiteral("HEADLESS-2"), 1, QRect(100, 0, 100, 100)}},
       {{{QStringLiteral("XWAYLAND1"), 0, QRect(100, 0, 100, 100)}, b},
        {{QStringLiteral("XWAYLAND0"), 1, QRect(0, 0, 100, 100)}, a}},
       {a, b}},
      {"two X screens, both at 0,0 under one name: by order",
       {{QStringLiteral("screen"), 0, QRect(0, 0, 640, 480), 0},
        {QStringLiteral("screen"), 1, QRect(0, 0, 640, 480), 1}},
       {{{QStringLiteral("screen"), 0, QRect(0, 0, 640, 480)}, a},
        {{QStringLiteral("screen"), 1, QRect(0, 0, 640, 480)}, b}},
       {a, b}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QList<host::ScreenPicture> matched = host::matchPictures(c.own, c.pictures);
    // The sizes must agree before the loop uses one index for three lists.
    ASSERT_EQ(matched.size(), c.expected.size());
    for (int i = 0; i < matched.size(); ++i) {
      EXPECT_EQ(matched[i].url, c.expected[i]) << i;
      // The screen that comes back is the desktop's own and not the app's: in the last row the
      // second entry has X screen 1, which the app's picture didn't mention.
      EXPECT_EQ(matched[i].screen.xScreen, c.own[i].xScreen);
    }
  }
}

TEST_F(X11Root, UnreachableDisplayOrUnreadablePictureIsAFailure) {
  const QString good = writeHalves(dir.path() + QStringLiteral("/good.jpg"), {40, 30}, Qt::red, Qt::blue);
  const QString broken = dir.path() + QStringLiteral("/broken.jpg");
  testing::writeBytes(broken, "not a picture");
  const QString bomb = dir.path() + QStringLiteral("/bomb.jpg");
  // A small file whose header claims 32000 by 18000, that is 576 million pixels or about 2.3 GB at
  // four bytes each. The refusal is expected to name the claimed size.
  testing::writeBytes(bomb, testing::withClaimedSize(testing::readFileBytes(good), 32000, 18000));
  // The undecodable and the missing picture go to a display that works, and the missing display
  // gets a good picture, so each row has one thing wrong.
  struct Case {
    const char* name;
    QString display;
    QString file;
    QString failureStart;
  } cases[] = {
      {"no such display", QStringLiteral(":987"), good, QStringLiteral("the X display :987 cannot be reached")},
      {"undecodable picture", display.name(), broken,
       QStringLiteral("The picture cannot be read for the X root window")},
      {"missing picture", display.name(), dir.path() + QStringLiteral("/gone.jpg"),
       QStringLiteral("The picture file does not exist")},
      {"a picture whose header claims more than the budget", display.name(), bomb,
       QStringLiteral("The picture is too large: 32000\u00D718000")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An unreachable display is no error when the backend is built; it comes back as a message
    // from the call that sets the picture.
    host::X11RootDesktopBackend backend(c.display);
    const auto failure =
        backend.setDesktopImages({{{QStringLiteral("A"), 0, QRect(0, 0, 800, 600)}, QUrl::fromLocalFile(c.file)}});
    ASSERT_TRUE(failure.has_value());
    EXPECT_TRUE(failure->startsWith(c.failureStart)) << failure->toStdString();
  }
}

// xfconfd, XFCE's own settings service, on a private bus; read back with xfconf-query.
class XfceBackend : public PictureFile {
 protected:
  static QString xfconfd() {
    // The service lies in a library folder that is usually not on PATH, so known places are tried
    // in turn. An empty result makes SetUp skip the test.
    for (const QString& path : {QStringLiteral("/usr/lib/x86_64-linux-gnu/xfce4/xfconf/xfconfd"),
                                QStringLiteral("/usr/lib/xfce4/xfconf/xfconfd")})
      if (QFileInfo(path).isExecutable()) return path;
    return {};
  }
  void SetUp() override {
    PictureFile::SetUp();
    if (xfconfd().isEmpty() || QStandardPaths::findExecutable(QStringLiteral("xfconf-query")).isEmpty())
      GTEST_SKIP() << "xfconf not installed";
    if (bus.start().isEmpty()) GTEST_SKIP() << "no private D-Bus";
    env = QProcessEnvironment::systemEnvironment();
    // Both the service and xfconf-query run with this environment. The bus address and the config
    // folder lie within the test, so the user's own XFCE settings are neither read nor changed.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.path() + QStringLiteral("/config"));
  }
  void startXfconfd() {
    service.setProcessEnvironment(env);
    service.start(xfconfd(), {});
    ASSERT_TRUE(service.waitForStarted());
    // A started process has not yet taken its name on the bus. Without this wait the backend could
    // ask too early and report that xfconf isn't running.
    ASSERT_TRUE(testing::spinUntil(
        [&] { return bus.client->interface()->isServiceRegistered(QStringLiteral("org.xfce.Xfconf")).value(); },
        std::chrono::seconds(10)));
  }
  // xfdesktop's presence on the bus (its name, which is all the backend looks for).
  void startDesktop() {
    // A connection of its own plays xfdesktop, since the name belongs to the connection that
    // registered it and goes away when that is closed.
    desktop =
        std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(bus.address, QStringLiteral("xfdesktop")));
    ASSERT_TRUE(desktop->registerService(QLatin1String(host::XfceDesktopBackend::kDesktopService)));
  }
  void TearDown() override {
    desktop.reset();
    QDBusConnection::disconnectFromBus(QStringLiteral("xfdesktop"));
    // Killed and then waited for, so the process is gone before its QProcess and the bus are
    // destroyed. A test that never started it passes through here too.
    service.kill();
    service.waitForFinished();
  }
  QString query(const QStringList& arguments) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("xfconf-query"),
            QStringList{QStringLiteral("-c"), QStringLiteral("xfce4-desktop")} + arguments);
    // Runs to the end before the output is read. Errors go to another stream, so a property that
    // doesn't exist reads as an empty string here.
    p.waitForFinished(10'000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
  }
  QString property(const QString& name) { return query({QStringLiteral("-p"), name}); }
  void seed(const QString& name, const QString& type, const QString& value) {
    // The -n flag creates the property and -t gives its type; without them xfconf-query would not
    // set a property that isn't there yet.
    query({QStringLiteral("-p"), name, QStringLiteral("-n"), QStringLiteral("-t"), type, QStringLiteral("-s"), value});
  }
  PrivateBus bus;
  QProcessEnvironment env;
  QProcess service;
  std::unique_ptr<QDBusConnection> desktop;
};

TEST_F(XfceBackend, EveryMonitorAndWorkspaceGetsItsScreensPicture) {
  startXfconfd();
  startDesktop();
  // Ends without a slash because XFCE joins the word and the monitor's name: the full path begins
  // /backdrop/screen0/monitorVGA-1.
  const QString base = QStringLiteral("/backdrop/screen0/monitor");
  // A user's desktop: one monitor with two workspaces set up, and settings of their own.
  seed(base + QStringLiteral("VGA-1/workspace0/last-image"), QStringLiteral("string"), QStringLiteral("/old.jpg"));
  seed(base + QStringLiteral("VGA-1/workspace1/last-image"), QStringLiteral("string"), QStringLiteral("/old.jpg"));
  seed(base + QStringLiteral("VGA-1/workspace0/color-style"), QStringLiteral("int"), QStringLiteral("1"));
  seed(QStringLiteral("/desktop-icons/style"), QStringLiteral("int"), QStringLiteral("2"));
  // Makes sure the seeds arrived. Otherwise a backend that creates missing properties could pass
  // without having replaced an old picture.
  ASSERT_EQ(property(base + QStringLiteral("VGA-1/workspace0/last-image")), QStringLiteral("/old.jpg"));

  const QString second = dir.path() + QStringLiteral("/second.jpg");
  QFile(picture).copy(second);
  host::XfceDesktopBackend backend(*bus.client);
  // The screens carry names and empty rectangles, so the name is all there is to choose the
  // monitor's properties by.
  ASSERT_EQ(backend.setDesktopImages({{{QStringLiteral("VGA-1"), 0, {}}, url()},
                                      {{QStringLiteral("HDMI-2"), 1, {}}, QUrl::fromLocalFile(second)}}),
            std::nullopt);

  // The value is the plain path, with its quotes and non-ASCII letter, not a URI.
  EXPECT_EQ(property(base + QStringLiteral("VGA-1/workspace0/last-image")), picture);
  EXPECT_EQ(property(base + QStringLiteral("VGA-1/workspace1/last-image")), picture);
  EXPECT_EQ(property(base + QStringLiteral("VGA-1/workspace0/image-style")), QStringLiteral("5"));
  EXPECT_EQ(property(base + QStringLiteral("VGA-1/workspace1/image-style")), QStringLiteral("5"));
  // The monitor that had no background gets one created.
  EXPECT_EQ(property(base + QStringLiteral("HDMI-2/workspace0/last-image")), second);
  EXPECT_EQ(property(base + QStringLiteral("HDMI-2/workspace0/image-style")), QStringLiteral("5"));
  // Nothing else changes.
  EXPECT_EQ(property(base + QStringLiteral("VGA-1/workspace0/color-style")), QStringLiteral("1"));
  EXPECT_EQ(property(QStringLiteral("/desktop-icons/style")), QStringLiteral("2"));
}

// xfconf holds the picture with nothing drawing the desktop (a session without xfdesktop, or
// xfdesktop ended): no success is claimed for a picture nobody sees.
TEST_F(XfceBackend, WithoutXfdesktopThePictureIsKeptButNotClaimedShown) {
  startXfconfd();
  host::XfceDesktopBackend backend(*bus.client);
  EXPECT_EQ(backend.setDesktopImage(url(), {QStringLiteral("VGA-1"), 0, {}}),
            QStringLiteral("xfdesktop is not running, so XFCE shows no desktop picture"));
  // The property is written in spite of the message, so the picture is already in place when
  // xfdesktop starts later.
  EXPECT_EQ(property(QStringLiteral("/backdrop/screen0/monitorVGA-1/workspace0/last-image")), picture);

  startDesktop();
  // The same backend object now reports success, so it has to look for xfdesktop at each call and
  // not keep its first answer.
  EXPECT_EQ(backend.setDesktopImage(url(), {QStringLiteral("VGA-1"), 0, {}}), std::nullopt);
}

TEST_F(XfceBackend, NoServiceIsAFailureNamingXfconf) {
  // The bus works but xfconfd was not started, and this bus starts no service on demand, so the
  // call has to end with a message.
  host::XfceDesktopBackend backend(*bus.client);
  EXPECT_EQ(backend.setDesktopImage(url(), {QStringLiteral("VGA-1"), 0, {}}), QStringLiteral("xfconf is not running"));
}

// A stand-in program on PATH that records its arguments and answers as it is told.
class StandIn {
 public:
  StandIn(const QString& program, int exitCode = 0, const QString& error = {}) {
    // The script appends each argument as a line of its own to this file, so several runs add up.
    // %1 to %3 are filled in by arg(), which leaves the %s meant for printf alone.
    record = dir.path() + QStringLiteral("/args");
    const QString script = dir.path() + QLatin1Char('/') + program;
    testing::writeBytes(script, QStringLiteral("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '%1'; done\n"
                                               "echo '%2' >&2\nexit %3\n")
                                    .arg(record, error)
                                    .arg(exitCode)
                                    .toUtf8());
    // Without the execute bit the program would not be found on PATH.
    QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    oldPath = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(dir.path()) + ':' + oldPath);
  }
  // Each object puts back the PATH it found, so two of them alive at once must be destroyed in
  // reverse order, as scopes do.
  ~StandIn() { qputenv("PATH", oldPath); }
  QStringList arguments() const {
    // An argument with a space or quote stays on one line; an empty argument would be dropped.
    return QString::fromUtf8(testing::readFileBytes(record)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  }
  QTemporaryDir dir;
  QString record;
  QByteArray oldPath;
};

TEST_F(PictureFile, LxqtAndLxdeRunTheirFileManagersWithoutAShell) {
  struct Case {
    host::CommandDesktopBackend::Command command;
    QString mode;
    bool fillsCentred;
  } cases[] = {{host::CommandDesktopBackend::lxqt(), QStringLiteral("--wallpaper-mode=stretch"), false},
               {host::CommandDesktopBackend::lxde(), QStringLiteral("--wallpaper-mode=crop"), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command.program.toStdString());
    StandIn standIn(c.command.program);
    // Built from the same command the backend uses in earnest, so the program's name and its
    // arguments are checked together.
    host::CommandDesktopBackend backend(c.command);
    EXPECT_EQ(backend.fillsCentred(), c.fillsCentred);
    // Two screens, one picture: the command runs once.
    EXPECT_EQ(backend.setDesktopImages({{{QStringLiteral("A"), 0, {}}, url()}, {{QStringLiteral("B"), 1, {}}, url()}}),
              std::nullopt);
    // The path, quote and all, arrives as one argument.
    EXPECT_EQ(standIn.arguments(), (QStringList{QStringLiteral("--set-wallpaper"), picture, c.mode}));
  }

  StandIn refusing(QStringLiteral("pcmanfm-qt"), 3, QStringLiteral("no desktop manager running"));
  EXPECT_EQ(host::CommandDesktopBackend(host::CommandDesktopBackend::lxqt()).setDesktopImage(url(), {}),
            QStringLiteral("LXQt's pcmanfm-qt failed (exit code 3): no desktop manager running"));
  const QByteArray path = qgetenv("PATH");
  // PATH is cut down to a folder without pcmanfm, so the program counts as missing even on a
  // machine that has it.
  qputenv("PATH", QFile::encodeName(dir.path()));
  EXPECT_EQ(host::CommandDesktopBackend(host::CommandDesktopBackend::lxde()).setDesktopImage(url(), {}),
            QStringLiteral("LXDE's pcmanfm is not installed"));
  qputenv("PATH", path);
}

// sway itself, headless, with its background program replaced by a recorder: what sway
// starts for each output is what a user's sway would show.
class SwayBackend : public ::testing::Test {
 protected:
  void SetUp() override {
    if (QStandardPaths::findExecutable(QStringLiteral("sway")).isEmpty()) GTEST_SKIP() << "sway not installed";
    ASSERT_TRUE(dir.isValid());
    // sway refuses to run as root: it runs as nobody, who must reach these files.
    QFile::setPermissions(dir.path(), QFileDevice::Permissions(0x7777));
    runtime = dir.path() + QStringLiteral("/run");
    QDir().mkpath(runtime);
    // The recorder adds one line for each time it is started, and that line holds the arguments
    // for the outputs.
    record = dir.path() + QStringLiteral("/swaybg-args");
    const QString recorder = dir.path() + QStringLiteral("/record-bg");
    // The recorder stays as long as sway holds the other end of its client socket (until the
    // next background or sway's end), as swaybg does; bash, as dash names no descriptor above 9.
    testing::writeBytes(recorder, QStringLiteral("#!/bin/bash\nprintf '%s\\n' \"$*\" >> '%1'\n"
                                                 "exec cat <&\"$WAYLAND_SOCKET\" >/dev/null\n")
                                      .arg(record)
                                      .toUtf8());
    // This one setting makes sway start the recorder where it would start swaybg.
    testing::writeBytes(dir.path() + QStringLiteral("/config"),
                        QStringLiteral("swaybg_command %1\n").arg(recorder).toUtf8());
    QFile::setPermissions(recorder, QFileDevice::Permissions(0x7755));
    // The variables are set through env and not on the QProcess, so the same list works with
    // setpriv in front of it or without. They ask for two outputs without hardware, drawn in
    // software.
    QStringList command{QStringLiteral("env"),
                        QStringLiteral("HOME=") + dir.path(),
                        QStringLiteral("XDG_RUNTIME_DIR=") + runtime,
                        QStringLiteral("WLR_BACKENDS=headless"),
                        QStringLiteral("WLR_HEADLESS_OUTPUTS=2"),
                        QStringLiteral("WLR_LIBINPUT_NO_DEVICES=1"),
                        QStringLiteral("WLR_RENDERER=pixman"),
                        QStringLiteral("sway"),
                        QStringLiteral("-c"),
                        dir.path() + QStringLiteral("/config")};
    if (::geteuid() == 0) {
      ::chown(QFile::encodeName(runtime).constData(), 65534, 65534);
      // The runtime folder must belong to the user sway runs as and be closed to others, so it is
      // handed over first and then narrowed.
      QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
      // These options give up root's user, group and extra groups before env and sway start. Each
      // program replaces the one before it, so `compositor` remains the process to stop in
      // TearDown.
      command = QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                            QStringLiteral("--clear-groups")} +
                command;
      compositor.start(QStringLiteral("setpriv"), command);
    } else {
      // start() takes the list by reference, so it sees the arguments without the first one,
      // whichever argument is evaluated first.
      compositor.start(command.takeFirst(), command);
    }
    if (!compositor.waitForStarted()) GTEST_SKIP() << "cannot start sway";
    // The socket's name holds numbers not known beforehand, so it is found by its prefix.
    // QDir::System is needed because sockets are not listed as ordinary files.
    testing::spinUntil([&] { return !QDir(runtime).entryList({QStringLiteral("sway-ipc.*")}, QDir::System).isEmpty(); },
                       std::chrono::seconds(10));
    const QStringList sockets = QDir(runtime).entryList({QStringLiteral("sway-ipc.*")}, QDir::System);
    // Sway's own error output goes into the skip message, since the reason lies with the machine
    // and not with the backend.
    if (sockets.isEmpty())
      GTEST_SKIP() << "sway did not start headless here: " << compositor.readAllStandardError().toStdString();
    socket = runtime + QLatin1Char('/') + sockets.first();
    // The socket is there before sway answers on it with its outputs (under load, seconds
    // before): wait for both, as a session's clients start once the compositor is up.
    host::SwayDesktopBackend probe(socket, 2'000, links());
    testing::spinUntil(
        [&] {
          const QList<host::DesktopScreen> outputs = probe.screens();
          // A list that is empty or has one output means sway isn't ready yet, so the question is
          // asked again. Running out of time isn't a failure here; the tests check the outputs
          // themselves.
          return outputs.size() == 2 && outputs[0].name.startsWith(QStringLiteral("HEADLESS"));
        },
        std::chrono::seconds(20));
  }
  void TearDown() override {
    compositor.terminate();
    // Asked to end first and killed after five seconds. The last wait makes sure the process is
    // gone before the folder it uses is removed.
    if (!compositor.waitForFinished(5000)) compositor.kill();
    compositor.waitForFinished();
  }
  // Empty until the first background is started, since the record doesn't exist before.
  QString recorded() const { return QString::fromUtf8(testing::readFileBytes(record)); }
  // The folder of the links to pictures with paths sway would misread, where sway (run as
  // another user here) can follow them.
  QString links() const {
    const QString path = dir.path() + QStringLiteral("/links");
    // Does nothing when the folder is there already, so the function can be called for each
    // backend.
    QDir().mkpath(path);
    QFile::setPermissions(path, QFileDevice::Permissions(0x7755));
    return path;
  }
  QTemporaryDir dir;
  QString runtime, record, socket;
  QProcess compositor;
};

TEST_F(SwayBackend, EachOutputGetsItsOwnPictureOverTheIpcSocket) {
  host::SwayDesktopBackend backend(socket, 5'000, links());
  const QList<host::DesktopScreen> outputs = backend.screens();
  ASSERT_EQ(outputs.size(), 2);
  EXPECT_EQ(outputs[0].name, QStringLiteral("HEADLESS-1"));
  // The pictures are matched by place below, which cannot work with an empty rectangle.
  EXPECT_FALSE(outputs[0].geometry.isEmpty());
  const QString a = writeHalves(dir.path() + QStringLiteral("/a picture.jpg"), {64, 48}, Qt::red, Qt::blue);
  const QString b = writeHalves(dir.path() + QStringLiteral("/b.jpg"), {48, 64}, Qt::green, Qt::white);
  // Matched by place (under XWayland, Qt's names are not sway's).
  ASSERT_EQ(backend.setDesktopImages({{{QStringLiteral("XWAYLAND0"), 0, outputs[0].geometry}, QUrl::fromLocalFile(a)},
                                      {{QStringLiteral("XWAYLAND1"), 1, outputs[1].geometry}, QUrl::fromLocalFile(b)}}),
            std::nullopt);
  // Sway answers the command before the program it starts has written its line, so the test waits
  // for the second picture to appear.
  ASSERT_TRUE(testing::spinUntil([&] { return recorded().contains(b); }, std::chrono::seconds(10)))
      << recorded().toStdString();
  // Earlier lines may hold one output only; the last start is the one that lists both.
  const QString args = recorded().split(QLatin1Char('\n'), Qt::SkipEmptyParts).last();
  // Each output's file is its picture (the path with a space is handed over as a link to it).
  for (const auto& [output, file] : {std::pair{outputs[0].name, a}, std::pair{outputs[1].name, b}}) {
    // For HEADLESS-1 this takes the text between "-o HEADLESS-1 -i " and the next " -m fill",
    // which is the file given for that output.
    const QString given =
        args.section(QStringLiteral("-o %1 -i ").arg(output), 1).section(QStringLiteral(" -m fill"), 0, 0);
    // Both sides are resolved to the real file, so a link counts as its target. A path that leads
    // nowhere resolves to an empty string and fails the comparison.
    EXPECT_EQ(QFileInfo(given).canonicalFilePath(), QFileInfo(file).canonicalFilePath()) << args.toStdString();
  }

  // Its links go in the test's folder too (the default one is shared, outside the test).
  host::SwayDesktopBackend gone(dir.path() + QStringLiteral("/no-socket"), 5'000, links());
  const auto notRunning = gone.setDesktopImage(QUrl::fromLocalFile(a), outputs[0]);
  ASSERT_TRUE(notRunning.has_value());
  EXPECT_TRUE(notRunning->startsWith(QStringLiteral("sway is not running"))) << notRunning->toStdString();
}

// sway reads a background's path with its own command parser and then expands it as a shell
// word: a home folder holding any of these characters still gets its picture, and nothing
// in the path is run or expanded.
TEST_F(SwayBackend, PathsWithCharactersSwaysParserReadsAsSyntax) {
  host::SwayDesktopBackend backend(socket, 5'000, links());
  const QList<host::DesktopScreen> outputs = backend.screens();
  ASSERT_FALSE(outputs.isEmpty());
  const QString source = writeHalves(dir.path() + QStringLiteral("/source.jpg"), {64, 48}, Qt::red, Qt::blue);
  // The two names with "touch ran" would create a file if a shell ever ran them; the others hold
  // quotes, wildcards, separators, a backslash, doubled spaces and a tilde, which must reach sway
  // with their meaning as plain letters.
  const QStringList folders = {
      QStringLiteral("it's"),        QStringLiteral("(paren)"),    QStringLiteral("a&b"),
      QStringLiteral("a;b"),         QStringLiteral("a|b"),        QStringLiteral("star*"),
      QStringLiteral("what?"),       QStringLiteral("[ab]"),       QStringLiteral("$(touch ran)"),
      QStringLiteral("`touch ran`"), QStringLiteral("say \"hi\""), QStringLiteral("back\\slash"),
      QStringLiteral("two  spaces"), QStringLiteral("~tilde"),     QStringLiteral("caf\u00e9")};
  int n = 0;
  for (const QString& folder : folders) {
    SCOPED_TRACE(folder.toStdString());
    const QString home = dir.path() + QLatin1Char('/') + folder;
    ASSERT_TRUE(QDir().mkpath(home));
    // Modes 755 for the folder and, below, 644 for the file: sway may run as another user and has
    // to reach and read them.
    QFile::setPermissions(home, QFileDevice::Permissions(0x7755));
    // The number makes each file's name its own, so a link or record from an earlier folder cannot
    // be mistaken for this one.
    const QString file = home + QStringLiteral("/quorvel-wallpaper-%1-0.jpg").arg(n++);
    ASSERT_TRUE(QFile::copy(source, file));
    QFile::setPermissions(file, QFileDevice::Permissions(0x6644));
    const auto failure = backend.setDesktopImage(QUrl::fromLocalFile(file), outputs[0]);
    ASSERT_EQ(failure, std::nullopt) << failure->toStdString();
    // The path sway was given leads to this very file.
    ASSERT_TRUE(testing::spinUntil(
        [&] {
          // The newest line belongs to the last background started. While it still shows the
          // previous folder's picture the comparison fails and the wait goes on.
          const QStringList lines = recorded().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
          if (lines.isEmpty()) return false;
          const QString args = lines.last();
          const int at = args.indexOf(QStringLiteral(" -i "));
          if (at < 0) return false;
          // " -i " is four characters long, so the path starts at at + 4 and runs up to " -m ".
          // Doubled spaces inside a path would survive this, as it doesn't split at single spaces.
          const QString given = args.mid(at + 4).section(QStringLiteral(" -m "), 0, 0);
          return QFileInfo(given).canonicalFilePath() == QFileInfo(file).canonicalFilePath();
        },
        std::chrono::seconds(10)))
        << recorded().toStdString();
  }
  // A command run from a path would leave "ran" in sway's working folder, which is the test's own
  // since none was set. The temporary folder is looked at as well.
  EXPECT_FALSE(QFile::exists(dir.path() + QStringLiteral("/ran")));
  EXPECT_FALSE(QFile::exists(QStringLiteral("ran")));
}

}  // namespace
}  // namespace quorvel

#include "desktop_backend_test.moc"
