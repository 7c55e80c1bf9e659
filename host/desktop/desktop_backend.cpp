#include "host/desktop/desktop_backend.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>

#include "host/desktop/gnome_desktop_backend.h"
#include "host/desktop/plasma_desktop_backend.h"

namespace quorvel::host {

namespace {

// Desktops that draw their background from org.gnome.desktop.background.
const QStringList kGnomeFamily = {QStringLiteral("gnome"),          QStringLiteral("gnome-classic"),
                                  QStringLiteral("gnome-flashback"), QStringLiteral("ubuntu"),
                                  QStringLiteral("unity"),           QStringLiteral("budgie"),
                                  QStringLiteral("budgie-desktop"),  QStringLiteral("pantheon")};

std::optional<DesktopKind> kindOfName(const QString& raw) {
  const QString name = raw.trimmed().toLower();
  if (name.isEmpty()) return std::nullopt;
  if (name == QLatin1String("kde") || name == QLatin1String("plasma") || name == QLatin1String("plasmawayland") ||
      name == QLatin1String("plasmax11"))
    return DesktopKind::plasma;
  if (kGnomeFamily.contains(name)) return DesktopKind::gnome;
  return std::nullopt;
}

// A colon-separated list (XDG_CURRENT_DESKTOP may name several, most specific first).
std::optional<DesktopKind> kindOfList(const QString& list) {
  for (const QString& part : list.split(QLatin1Char(':'), Qt::SkipEmptyParts))
    if (auto kind = kindOfName(part)) return kind;
  return std::nullopt;
}

class UnsupportedDesktop final : public DesktopBackend {
 public:
  QString name() const override { return QStringLiteral("unsupported"); }
  QList<DesktopScreen> screens() const override { return qtScreens(); }
  std::optional<QString> setDesktopImage(const QUrl&, const DesktopScreen&) override {
    return QStringLiteral("Setting the desktop picture is not supported on this desktop; supported desktops: ") +
           supportedDesktopsText();
  }
};

}  // namespace

QString supportedDesktopsText() {
  return QStringLiteral("GNOME (and desktops built on it such as Ubuntu, Unity, Budgie and Pantheon), "
                        "KDE Plasma and macOS");
}

DesktopKind detectDesktop(const std::function<QString(const char*)>& env) {
  for (const char* variable : {"XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION"})
    if (auto kind = kindOfList(env(variable))) return *kind;
  // Older sessions set only their own markers.
  if (env("KDE_FULL_SESSION").compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
    return DesktopKind::plasma;
  if (!env("GNOME_DESKTOP_SESSION_ID").isEmpty()) return DesktopKind::gnome;
  return DesktopKind::unsupported;
}

QList<DesktopScreen> qtScreens() {
  QList<DesktopScreen> out;
  const QList<QScreen*> screens = QGuiApplication::screens();
  for (int i = 0; i < screens.size(); ++i) out.append({screens[i]->name(), i});
  return out;
}

std::optional<QString> checkPictureFile(const QUrl& url) {
  if (!url.isLocalFile()) return QStringLiteral("The picture is not a local file: ") + url.toString();
  const QFileInfo info(url.toLocalFile());
  if (!info.isAbsolute()) return QStringLiteral("The picture's path is not absolute: ") + url.toLocalFile();
  if (!info.isFile()) return QStringLiteral("The picture file does not exist: ") + info.filePath();
  if (!info.isReadable()) return QStringLiteral("The picture file cannot be read: ") + info.filePath();
  return std::nullopt;
}

std::shared_ptr<DesktopBackend> createDesktopBackend(DesktopKind kind) {
  switch (kind) {
    case DesktopKind::gnome:
      return std::make_shared<GnomeDesktopBackend>();
    case DesktopKind::plasma:
      return std::make_shared<PlasmaDesktopBackend>();
    case DesktopKind::macos:
#ifdef __APPLE__
      return createMacDesktopBackend();
#else
      break;
#endif
    case DesktopKind::unsupported:
      break;
  }
  return std::make_shared<UnsupportedDesktop>();
}

std::shared_ptr<DesktopBackend> createDesktopBackend() {
#ifdef __APPLE__
  return createDesktopBackend(DesktopKind::macos);
#else
  return createDesktopBackend(detectDesktop([](const char* name) { return qEnvironmentVariable(name); }));
#endif
}

}  // namespace quorvel::host
