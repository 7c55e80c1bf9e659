// The desktop backends: which one the session gets, GNOME's GSettings keys written through a
// real keyfile backend with real compiled schemas, and KDE Plasma's shell script delivered
// over a private D-Bus to a stand-in shell that answers like the real one.
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gio.h>
#include <gio/gsettingsbackend.h>

#include "host/desktop/desktop_backend.h"
#include "host/desktop/gnome_desktop_backend.h"
#include "host/desktop/plasma_desktop_backend.h"

namespace quorvel {
namespace {

using host::DesktopKind;

TEST(DesktopChoice, FromTheSessionEnvironment) {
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
      {{{"XDG_CURRENT_DESKTOP", "XFCE"}}, DesktopKind::unsupported},
      {{{"XDG_CURRENT_DESKTOP", "X-Cinnamon"}}, DesktopKind::unsupported},
      {{{"XDG_CURRENT_DESKTOP", "XFCE"}, {"DESKTOP_SESSION", "plasma"}}, DesktopKind::plasma},
      {{{"XDG_SESSION_DESKTOP", "gnome"}}, DesktopKind::gnome},
      {{{"DESKTOP_SESSION", "plasmawayland"}}, DesktopKind::plasma},
      {{{"KDE_FULL_SESSION", "true"}}, DesktopKind::plasma},
      {{{"GNOME_DESKTOP_SESSION_ID", "this-is-deprecated"}}, DesktopKind::gnome},
      {{}, DesktopKind::unsupported},
      {{{"XDG_CURRENT_DESKTOP", ":"}}, DesktopKind::unsupported},
  };
  for (const Case& c : cases) {
    const auto kind = host::detectDesktop([&c](const char* name) { return c.env.value(QString::fromLatin1(name)); });
    EXPECT_EQ(kind, c.kind) << c.env.keys().join(',').toStdString() << "=" << c.env.values().join(',').toStdString();
  }
  EXPECT_EQ(host::createDesktopBackend(DesktopKind::gnome)->name(), QStringLiteral("gnome"));
  EXPECT_EQ(host::createDesktopBackend(DesktopKind::plasma)->name(), QStringLiteral("plasma"));
  EXPECT_EQ(host::createDesktopBackend(DesktopKind::unsupported)->name(), QStringLiteral("unsupported"));
}

// A picture file in a directory whose name needs escaping in a URI.
class PictureFile : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    QDir(dir.path()).mkpath(QStringLiteral("Bilder für \"mich\""));
    picture = dir.path() + QStringLiteral("/Bilder für \"mich\"/quorvel-wallpaper-0.jpg");
    QFile f(picture);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("jpeg");
  }
  QUrl url() const { return QUrl::fromLocalFile(picture); }
  QTemporaryDir dir;
  QString picture;
};

class GnomeBackend : public PictureFile {
 protected:
  void SetUp() override {
    PictureFile::SetUp();
    keyfile = dir.path() + QStringLiteral("/keyfile");
    settingsBackend = g_keyfile_settings_backend_new(keyfile.toUtf8().constData(), "/", nullptr);
  }
  void TearDown() override {
    g_object_unref(settingsBackend);
    for (GSettingsSchemaSource* s : sources) g_settings_schema_source_unref(s);
  }
  // Compiles the schema text into its own directory, as glib-compile-schemas does for the
  // system's schemas.
  GSettingsSchemaSource* compiledSchemas(const QString& name, const QByteArray& xml) {
    const QString schemaDir = dir.path() + QLatin1Char('/') + name;
    QDir().mkpath(schemaDir);
    QFile f(schemaDir + QStringLiteral("/test.gschema.xml"));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(xml);
    f.close();
    EXPECT_EQ(QProcess::execute(QStringLiteral("glib-compile-schemas"), {schemaDir}), 0);
    GError* error = nullptr;
    GSettingsSchemaSource* s =
        g_settings_schema_source_new_from_directory(schemaDir.toUtf8().constData(), nullptr, FALSE, &error);
    EXPECT_NE(s, nullptr) << (error ? error->message : "");
    if (error) g_error_free(error);
    if (s) sources.append(s);
    return s;
  }
  QString keyfileText() const {
    QFile f(keyfile);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }
  QString keyfile;
  GSettingsBackend* settingsBackend = nullptr;
  QList<GSettingsSchemaSource*> sources;
};

TEST_F(GnomeBackend, InstalledSchemaGetsBothLightAndDarkPicture) {
  GSettingsSchemaSource* system = g_settings_schema_source_get_default();
  GSettingsSchema* schema = system ? g_settings_schema_source_lookup(system, "org.gnome.desktop.background", TRUE) : nullptr;
  if (!schema) GTEST_SKIP() << "gsettings-desktop-schemas not installed";
  const bool hasDark = g_settings_schema_has_key(schema, "picture-uri-dark");
  g_settings_schema_unref(schema);

  host::GnomeDesktopBackend backend(nullptr, settingsBackend);
  EXPECT_EQ(backend.setDesktopImage(url(), {}), std::nullopt);
  const QString uri = QString::fromLatin1(url().toEncoded());
  EXPECT_TRUE(uri.startsWith(QStringLiteral("file:///"))) << uri.toStdString();
  const QString text = keyfileText();
  EXPECT_TRUE(text.contains(QStringLiteral("[org/gnome/desktop/background]"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("picture-uri='") + uri + QLatin1Char('\''))) << text.toStdString();
  EXPECT_EQ(text.contains(QStringLiteral("picture-uri-dark='") + uri + QLatin1Char('\'')), hasDark) << text.toStdString();
  // The URI leads back to the very file.
  EXPECT_EQ(QUrl::fromEncoded(uri.toLatin1()).toLocalFile(), picture);
}

TEST_F(GnomeBackend, OlderSchemaWithoutDarkKeyGetsOnlyThePicture) {
  auto* schemas = compiledSchemas(QStringLiteral("old"), R"(<schemalist>
  <schema id="org.gnome.desktop.background" path="/org/gnome/desktop/background/">
    <key name="picture-uri" type="s"><default>''</default></key>
  </schema>
</schemalist>)");
  ASSERT_NE(schemas, nullptr);
  host::GnomeDesktopBackend backend(schemas, settingsBackend);
  EXPECT_EQ(backend.setDesktopImage(url(), {}), std::nullopt);
  const QString text = keyfileText();
  EXPECT_TRUE(text.contains(QStringLiteral("picture-uri='") + QString::fromLatin1(url().toEncoded()))) << text.toStdString();
  EXPECT_FALSE(text.contains(QStringLiteral("picture-uri-dark"))) << text.toStdString();
}

TEST_F(GnomeBackend, EveryWayTheWriteCannotHappenIsAFailureNotASilentSuccess) {
  auto* withoutBackground = compiledSchemas(QStringLiteral("other"), R"(<schemalist>
  <schema id="org.example.unrelated" path="/org/example/unrelated/">
    <key name="x" type="s"><default>''</default></key>
  </schema>
</schemalist>)");
  ASSERT_NE(withoutBackground, nullptr);
  GSettingsBackend* memory = g_memory_settings_backend_new();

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
    ASSERT_TRUE(failure.has_value());
    EXPECT_TRUE(failure->startsWith(c.failureStart)) << failure->toStdString();
  }
  EXPECT_FALSE(keyfileText().contains(QStringLiteral("picture-uri")));
  g_object_unref(memory);
}

// Stands in for plasmashell: the real interface name and method, answering on its own
// connection in its own thread (the backend's call blocks the calling thread).
class FakePlasmaShell : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.PlasmaShell")
 public:
  QStringList scripts() const {
    QMutexLocker lock(&mutex_);
    return scripts_;
  }
  void refuseWith(const QString& message) {
    QMutexLocker lock(&mutex_);
    refusal_ = message;
  }

 public Q_SLOTS:
  QString evaluateScript(const QString& script) {
    QMutexLocker lock(&mutex_);
    scripts_.append(script);
    if (!refusal_.isEmpty()) sendErrorReply(QStringLiteral("org.kde.plasmashell.error"), refusal_);
    return QString();
  }

 private:
  mutable QMutex mutex_;
  QStringList scripts_;
  QString refusal_;
};

class PlasmaBackend : public PictureFile {
 protected:
  void SetUp() override {
    PictureFile::SetUp();
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()) GTEST_SKIP() << "no dbus-daemon";
    daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                 QStringLiteral("--print-address=1")});
    ASSERT_TRUE(daemon.waitForStarted());
    ASSERT_TRUE(daemon.waitForReadyRead(10'000));
    address = QString::fromUtf8(daemon.readLine()).trimmed();
    ASSERT_FALSE(address.isEmpty());
    client = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, QStringLiteral("client")));
    ASSERT_TRUE(client->isConnected());
  }
  void startShell() {
    shellThread.start();
    shell.moveToThread(&shellThread);
    QDBusConnection conn = QDBusConnection::connectToBus(address, QStringLiteral("shell"));
    ASSERT_TRUE(conn.registerObject(QStringLiteral("/PlasmaShell"), &shell, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(conn.registerService(QStringLiteral("org.kde.plasmashell")));
  }
  void TearDown() override {
    QDBusConnection::disconnectFromBus(QStringLiteral("shell"));
    QDBusConnection::disconnectFromBus(QStringLiteral("client"));
    shellThread.quit();
    shellThread.wait();
    daemon.kill();
    daemon.waitForFinished();
  }
  QProcess daemon;
  QString address;
  std::unique_ptr<QDBusConnection> client;
  QThread shellThread;
  FakePlasmaShell shell;
};

TEST_F(PlasmaBackend, EveryDesktopGetsThePictureAndRefusalsComeBack) {
  startShell();
  host::PlasmaDesktopBackend backend(*client);
  EXPECT_EQ(backend.setDesktopImage(url(), {}), std::nullopt);
  ASSERT_EQ(shell.scripts().size(), 1);
  const QString script = shell.scripts().first();
  EXPECT_TRUE(script.contains(QStringLiteral("desktops()")));
  EXPECT_TRUE(script.contains(QStringLiteral("\"org.kde.image\"")));
  // The path's quote and non-ASCII letters arrive percent-encoded inside one string literal.
  const QString literal = QLatin1Char('"') + QString::fromLatin1(url().toEncoded()) + QLatin1Char('"');
  EXPECT_TRUE(script.contains(QStringLiteral("writeConfig(\"Image\", ") + literal + QLatin1Char(')')))
      << script.toStdString();
  EXPECT_FALSE(QString::fromLatin1(url().toEncoded()).contains(QLatin1Char('"')));

  shell.refuseWith(QStringLiteral("Script error: desktops is not defined"));
  EXPECT_EQ(backend.setDesktopImage(url(), {}), QStringLiteral("Script error: desktops is not defined"));
}

TEST_F(PlasmaBackend, NoShellOrNoBusIsAFailure) {
  host::PlasmaDesktopBackend noShell(*client);
  const auto failure = noShell.setDesktopImage(url(), {});
  ASSERT_TRUE(failure.has_value());
  EXPECT_TRUE(failure->contains(QStringLiteral("org.kde.plasmashell"))) << failure->toStdString();

  host::PlasmaDesktopBackend noBus(QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"),
                                                                 QStringLiteral("nowhere")));
  const auto busFailure = noBus.setDesktopImage(url(), {});
  ASSERT_TRUE(busFailure.has_value());
  EXPECT_TRUE(busFailure->startsWith(QStringLiteral("KDE Plasma cannot be reached"))) << busFailure->toStdString();
  QDBusConnection::disconnectFromBus(QStringLiteral("nowhere"));
}

}  // namespace
}  // namespace quorvel

#include "desktop_backend_test.moc"
