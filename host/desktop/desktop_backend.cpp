/*
 * Finds out which desktop the session runs, builds the backend that can set its picture, and holds
 * the helpers for screens and picture files. detectDesktop turns environment variables into a
 * DesktopKind, and createDesktopBackend turns that kind into an object, with UnsupportedDesktop as
 * the answer when no way is known. Screen data starts in qtScreens, which reads Qt's screens,
 * converts them to device pixels through deviceGeometries and caches the result. That cache is
 * shared between threads: the application's thread has to call qtScreens once before another
 * thread can get a useful list. matchPictures then pairs a desktop's own screens with the pictures
 * made for the app's.
 */
#include "host/desktop/desktop_backend.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QMutex>
#include <QScreen>
#include <QThread>
#include <algorithm>
#include <numeric>

#include "app/platform/wallpaper_channel.h"
#include "host/desktop/command_desktop_backend.h"
#include "host/desktop/gnome_desktop_backend.h"
#include "host/desktop/plasma_desktop_backend.h"
#include "host/desktop/sway_desktop_backend.h"
#include "host/desktop/wlroots_desktop_backend.h"
#include "host/desktop/x11_root_desktop_backend.h"
#include "host/desktop/xfce_desktop_backend.h"

namespace quorvel::host {

// The default for backends that do not override it: it reports a failure and changes nothing.
std::optional<QString> DesktopBackend::setLockScreenImage(const QUrl&) {
  return QStringLiteral("This desktop has no lock screen picture to set");
}

namespace {

// Desktops that draw their background from org.gnome.desktop.background.
const QStringList kGnomeFamily = {QStringLiteral("gnome"),           QStringLiteral("gnome-classic"),
                                  QStringLiteral("gnome-flashback"), QStringLiteral("ubuntu"),
                                  QStringLiteral("unity"),           QStringLiteral("budgie"),
                                  QStringLiteral("budgie-desktop"),  QStringLiteral("pantheon")};

// Matches whole names after trimming and lowering the case, so "KDE" and " kde " both give plasma
// while "kde-foo" gives none. No value means "not known", which lets the callers try the next name
// instead of settling on unsupported.
std::optional<DesktopKind> kindOfName(const QString& raw) {
  const QString name = raw.trimmed().toLower();
  if (name.isEmpty()) return std::nullopt;
  if (name == QLatin1String("kde") || name == QLatin1String("plasma") || name == QLatin1String("plasmawayland") ||
      name == QLatin1String("plasmax11"))
    return DesktopKind::plasma;
  if (kGnomeFamily.contains(name)) return DesktopKind::gnome;
  if (name == QLatin1String("x-cinnamon") || name == QLatin1String("cinnamon") || name == QLatin1String("cinnamon2d"))
    return DesktopKind::cinnamon;
  if (name == QLatin1String("mate")) return DesktopKind::mate;
  if (name == QLatin1String("xfce") || name == QLatin1String("xfce4") || name == QLatin1String("xubuntu"))
    return DesktopKind::xfce;
  if (name == QLatin1String("lxqt")) return DesktopKind::lxqt;
  // Raspberry Pi OS names its LXDE session "LXDE-pi".
  if (name == QLatin1String("lxde") || name == QLatin1String("lxde-pi") || name == QLatin1String("lubuntu"))
    return DesktopKind::lxde;
  if (name == QLatin1String("sway")) return DesktopKind::sway;
  if (name == QLatin1String("deepin") || name == QLatin1String("dde")) return DesktopKind::deepin;
  if (name == QLatin1String("enlightenment")) return DesktopKind::enlightenment;
  if (name == QLatin1String("cosmic")) return DesktopKind::cosmic;
  return std::nullopt;
}

// A colon-separated list (XDG_CURRENT_DESKTOP may name several, most specific first).
std::optional<DesktopKind> kindOfList(const QString& list) {
  // Unknown parts are passed over and the first known one decides: "foo:GNOME" gives gnome. Empty
  // parts, as in "::KDE", are dropped by the split.
  for (const QString& part : list.split(QLatin1Char(':'), Qt::SkipEmptyParts))
    if (auto kind = kindOfName(part)) return kind;
  return std::nullopt;
}

// Stands in where no picture can be set, so callers always get a backend object and learn the
// reason as an ordinary failure text. It overrides only the single-screen call; the inherited
// setDesktopImages calls that for each screen and hands back the first failure.
class UnsupportedDesktop final : public DesktopBackend {
 public:
  // `desktop`: a desktop we know by name; else `description` says what the session is.
  explicit UnsupportedDesktop(QString description, QString desktop = {})
      : description_(std::move(description)), desktop_(std::move(desktop)) {}
  QString name() const override { return QStringLiteral("unsupported"); }
  QList<DesktopScreen> screens() const override { return qtScreens(); }
  std::optional<QString> setDesktopImage(const QUrl&, const DesktopScreen&) override {
    // A desktop known by name gets advice to use its own settings; otherwise the message quotes
    // the session's description.
    if (!desktop_.isEmpty())
      return QStringLiteral(
                 "This desktop is not supported: %1 draws its own desktop; set the picture in %1's own "
                 "settings")
          .arg(desktop_);
    return QStringLiteral("This desktop is not supported: no way to set a picture is known for '%1'").arg(description_);
  }

 private:
  QString description_;
  QString desktop_;
};

// The compositor as the session names it (the first of XDG_CURRENT_DESKTOP).
QString compositorName() {
  // Takes the first entry even when kindOfName does not know it, and keeps its case. An empty
  // first entry, as in ":foo", moves on to the next variable.
  for (const char* variable : {"XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP"}) {
    QString first = qEnvironmentVariable(variable).section(QLatin1Char(':'), 0, 0).trimmed();
    if (!first.isEmpty()) return first;
  }
  return {};
}

// qEnvironmentVariable is overloaded, so its bare name cannot be passed as a std::function; this
// wrapper can. An unset variable reads as an empty string, which the detection treats as absent.
QString processEnv(const char* name) { return qEnvironmentVariable(name); }

}  // namespace

// The single layout leaves the switch by break and shares the final return with values outside the
// enum, so every path returns a name.
QString layoutName(PictureLayout layout) {
  switch (layout) {
    case PictureLayout::perScreen:
      return QString(wallpaper_channel::kPerScreen);
    case PictureLayout::spanned:
      return QString(wallpaper_channel::kSpanned);
    case PictureLayout::single:
      break;
  }
  return QStringLiteral("single");
}

// Tries every screen even after a failure and counts one success as success for the whole set:
// with three screens of which the second fails, the result is none. Only when all fail does the
// caller get a text, that of the first failure.
std::optional<QString> DesktopBackend::setDesktopImages(const QList<ScreenPicture>& pictures) {
  if (pictures.isEmpty()) return QStringLiteral("No display available to set a wallpaper on");
  int succeeded = 0;
  std::optional<QString> firstFailure;
  for (const ScreenPicture& p : pictures) {
    if (auto failure = setDesktopImage(p.url, p.screen)) {
      if (!firstFailure) firstFailure = failure;
    } else {
      ++succeeded;
    }
  }
  if (succeeded > 0) return std::nullopt;
  return firstFailure;
}

// Goes from the most telling sign to the least: desktop names, then markers of older sessions,
// then the kind of display. The order matters, since a full desktop also sets WAYLAND_DISPLAY or
// DISPLAY and would be taken for a bare compositor or window manager if those were tested first.
// The environment comes in as a function, so the choice can be tried with made-up values.
DesktopKind detectDesktop(const std::function<QString(const char*)>& env) {
  for (const char* variable : {"XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION"})
    if (auto kind = kindOfList(env(variable))) return *kind;
  // Older sessions set only their own markers.
  if (env("KDE_FULL_SESSION").compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) return DesktopKind::plasma;
  // The value does not matter here, only that one is set.
  if (!env("GNOME_DESKTOP_SESSION_ID").isEmpty()) return DesktopKind::gnome;
  // Compositors that speak sway's IPC announce its socket.
  if (!env("SWAYSOCK").isEmpty()) return DesktopKind::sway;
  // Another Wayland compositor (an X display there is XWayland, whose root nobody sees):
  // a background client of its own.
  const QString session = env("XDG_SESSION_TYPE").trimmed().toLower();
  // WAYLAND_DISPLAY counts only when the session type is not given. A session that calls itself
  // "x11" goes on to the DISPLAY test even if a Wayland socket is announced as well.
  if (session == QLatin1String("wayland") || (session.isEmpty() && !env("WAYLAND_DISPLAY").isEmpty()))
    return DesktopKind::wlroots;
  // Any other X session (a bare window manager or none): the root window's background.
  if (!env("DISPLAY").isEmpty()) return DesktopKind::x11;
  // Neither display system was found, as on a text console.
  return DesktopKind::unsupported;
}

// Gives the whole value for the failure message, so a list such as "foo:bar" is kept entire,
// unlike in compositorName.
QString describeDesktop(const std::function<QString(const char*)>& env) {
  for (const char* variable : {"XDG_CURRENT_DESKTOP", "XDG_SESSION_TYPE"}) {
    QString value = env(variable).trimmed();
    if (!value.isEmpty()) return value;
  }
  return QStringLiteral("no desktop session");
}

QRect nativeGeometry(const QScreen* screen) {
  const QRect g = screen->geometry();
  const qreal ratio = screen->devicePixelRatio();
  return QRect(g.topLeft(), QSize(qRound(g.width() * ratio), qRound(g.height() * ratio)));
}

namespace {
// The X screen DISPLAY names (":0.1" → 1; none → 0).
int defaultXScreen() {
  // Only what follows the last colon is searched for a dot, so dots in a host name do no harm:
  // "my.host:0.1" leaves "0.1" and gives 1, "my.host:0" gives 0.
  const QString display = qEnvironmentVariable("DISPLAY");
  const QString tail = display.section(QLatin1Char(':'), -1);
  return tail.contains(QLatin1Char('.')) ? tail.section(QLatin1Char('.'), -1).toInt() : 0;
}
}  // namespace

// Turns logical rectangles into device pixels, in the order of the input. Sizes are always scaled;
// positions are worked out anew only when logicalPositions is set, because scaled screens would
// otherwise overlap or leave gaps.
QList<QRect> deviceLayout(const QList<ScaledScreen>& screens, bool logicalPositions) {
  QList<QRect> out;
  for (const ScaledScreen& s : screens)
    out.append(QRect(s.rect.topLeft(), QSize(qRound(s.rect.width() * s.scale), qRound(s.rect.height() * s.scale))));
  if (!logicalPositions || screens.isEmpty()) return out;
  // One axis at a time: a screen's device start is the furthest device end of the screens
  // wholly before it on that axis; a screen with none before it keeps its logical start,
  // scaled by its own factor.
  auto place = [&](auto start, auto length, auto setStart) {
    // Sorts indices instead of the screens themselves, so that the output keeps the input's order.
    QList<int> order(screens.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(),
              [&](int a, int b) { return start(screens[a].rect) < start(screens[b].rect); });
    // Going by rising start means that the screens before this one already have their device
    // position in `out` when it is read below.
    for (int i : order) {
      const QRect& r = screens[i].rect;
      std::optional<int> after;
      for (int j : order) {
        const QRect& before = screens[j].rect;
        // The test uses logical edges, and a screen that ends exactly where this one starts counts
        // as before it. Screens that overlap on this axis have no say: side by side, they do not
        // push each other down.
        if (j == i || start(before) + length(before) > start(r)) continue;
        // The end is taken from the device rectangle. A screen of logical width 1280 at scale 1.5
        // ends at 1920, so its neighbour at logical x 1280 starts at 1920.
        const int end = start(out[j]) + length(out[j]);
        after = after ? std::max(*after, end) : end;
      }
      setStart(out[i], after ? *after : qRound(start(r) * screens[i].scale));
    }
  };
  // Each axis is placed on its own; moveLeft and moveTop shift a rectangle without changing the
  // size already scaled, whereas setLeft and setTop would resize it.
  place([](const QRect& r) { return r.x(); }, [](const QRect& r) { return r.width(); },
        [](QRect& r, int x) { r.moveLeft(x); });
  place([](const QRect& r) { return r.y(); }, [](const QRect& r) { return r.height(); },
        [](QRect& r, int y) { r.moveTop(y); });
  return out;
}

// The result runs parallel to `screens`; qtScreens relies on that when it pairs the two by index.
QList<QRect> deviceGeometries(const QList<QScreen*>& screens) {
  QList<ScaledScreen> scaled;
  for (const QScreen* s : screens) scaled.append({s->geometry(), s->devicePixelRatio()});
  // Qt on Wayland reports the compositor's logical layout, places included.
  return deviceLayout(scaled, QGuiApplication::platformName().startsWith(QLatin1String("wayland")));
}

QList<DesktopScreen> qtScreens() {
  // Qt's screens may be read on the application's thread only; the desktop's own thread
  // gets the reading taken there last.
  static QMutex mutex;
  // Written at the end of each reading on the application's thread and returned everywhere else.
  // Before the first such reading it is empty, and it stays as old as the last one.
  static QList<DesktopScreen> last;
  const QCoreApplication* app = QCoreApplication::instance();
  // With no application object there is nothing to read from Qt either, so the cached list is the
  // answer there too.
  if (!app || QThread::currentThread() != app->thread()) {
    const QMutexLocker lock(&mutex);
    return last;
  }
  QList<DesktopScreen> out;
  const QList<QScreen*> screens = QGuiApplication::screens();
  // On X each screen of its own (":0.0", ":0.1") is a virtual desktop of Qt's, whose screens
  // are each other's siblings. The first one listed holds the primary screen, on the screen
  // DISPLAY names; the others follow in the X server's order.
  QList<QList<QScreen*>> desktops;
  // virtualSiblings includes the screen itself, so one screen brings in its whole group and the
  // later members are found and skipped. The result is one list per virtual desktop, in order of
  // first appearance.
  for (QScreen* s : screens) {
    const bool seen = std::any_of(desktops.begin(), desktops.end(), [&](const auto& d) { return d.contains(s); });
    if (!seen) desktops.append(s->virtualSiblings());
  }
  const int first = defaultXScreen();
  // Gives the first group the X screen DISPLAY names and the others the remaining numbers in
  // order. With DISPLAY ":0.1" the groups 0, 1 and 2 become X screens 1, 0 and 2: a group up to
  // `first` moves down by one, a later one keeps its number.
  auto xScreenOf = [&](QScreen* s) {
    for (int i = 0; i < desktops.size(); ++i)
      if (desktops[i].contains(s)) return i == 0 ? first : (i <= first ? i - 1 : i);
    return first;
  };
  const QList<QRect> places = deviceGeometries(screens);
  for (int i = 0; i < screens.size(); ++i) out.append({screens[i]->name(), i, places[i], xScreenOf(screens[i])});
  // The lock is taken only to store the list, so another thread does not wait while Qt's screens
  // are being read.
  const QMutexLocker lock(&mutex);
  last = out;
  return out;
}

// Returns one entry per screen of the desktop, in the desktop's order, with the desktop's own
// screen data and the url of the best match. Matches are tried by name, then by place, then by
// index. An empty picture list gives an empty result, which setDesktopImages reports as no
// display.
QList<ScreenPicture> matchPictures(const QList<DesktopScreen>& own, const QList<ScreenPicture>& pictures) {
  QList<ScreenPicture> out;
  if (pictures.isEmpty()) return out;
  // A name decides only if it occurs exactly once on both sides; two screens that report the same
  // name could otherwise both get the first one's picture.
  auto uniqueName = [&](const QString& name) {
    if (name.isEmpty()) return false;
    const auto same = [&](const auto& s) { return s.name == name; };
    const auto samePicture = [&](const ScreenPicture& p) { return p.screen.name == name; };
    return std::count_if(own.begin(), own.end(), same) == 1 &&
           std::count_if(pictures.begin(), pictures.end(), samePicture) == 1;
  };
  // The same rule for the rectangle: mirrored screens share one, and an empty one says nothing
  // about the place.
  auto uniquePlace = [&](const QRect& place) {
    if (place.isEmpty()) return false;
    const auto same = [&](const auto& s) { return s.geometry == place; };
    const auto samePicture = [&](const ScreenPicture& p) { return p.screen.geometry == place; };
    return std::count_if(own.begin(), own.end(), same) == 1 &&
           std::count_if(pictures.begin(), pictures.end(), samePicture) == 1;
  };
  for (const DesktopScreen& screen : own) {
    // Points into `pictures`, which is not changed while it is in use. Each later step tests that
    // it is still null, so a weaker match cannot replace a stronger one.
    const ScreenPicture* found = nullptr;
    if (uniqueName(screen.name))
      for (const ScreenPicture& p : pictures)
        if (!found && p.screen.name == screen.name) found = &p;
    if (uniquePlace(screen.geometry))
      for (const ScreenPicture& p : pictures)
        if (!found && p.screen.geometry == screen.geometry) found = &p;
    for (const ScreenPicture& p : pictures)
      if (!found && p.screen.index == screen.index) found = &p;
    // With no match at all the first picture is used, so no screen is left without one.
    out.append({screen, (found ? *found : pictures.first()).url});
  }
  return out;
}

// The order of the tests matters: toLocalFile is meaningful only for a local url, and a relative
// path would be looked up from the current folder. CommandDesktopBackend also counts on the path
// being absolute when it puts it on a command line. The answer holds for the moment of the call;
// the file can still vanish later.
std::optional<QString> checkPictureFile(const QUrl& url) {
  if (!url.isLocalFile()) return QStringLiteral("The picture is not a local file: ") + url.toString();
  const QFileInfo info(url.toLocalFile());
  if (!info.isAbsolute()) return QStringLiteral("The picture's path is not absolute: ") + url.toLocalFile();
  if (!info.isFile()) return QStringLiteral("The picture file does not exist: ") + info.filePath();
  if (!info.isReadable()) return QStringLiteral("The picture file cannot be read: ") + info.filePath();
  return std::nullopt;
}

// Stops at the first bad file. An empty list passes, so a caller has to test for that itself.
std::optional<QString> checkPictureFiles(const QList<ScreenPicture>& pictures) {
  for (const ScreenPicture& p : pictures)
    if (auto bad = checkPictureFile(p.url)) return bad;
  return std::nullopt;
}

// The description is used only for the unsupported fallback at the end; the other kinds ignore it.
std::shared_ptr<DesktopBackend> createDesktopBackend(DesktopKind kind, const QString& description) {
  switch (kind) {
    case DesktopKind::gnome:
      return std::make_shared<GnomeDesktopBackend>();
    case DesktopKind::cinnamon:
      return std::make_shared<GnomeDesktopBackend>(nullptr, nullptr, GSettingsBackground::cinnamon);
    case DesktopKind::mate:
      return std::make_shared<GnomeDesktopBackend>(nullptr, nullptr, GSettingsBackground::mate);
    case DesktopKind::xfce:
      return std::make_shared<XfceDesktopBackend>();
    case DesktopKind::plasma:
      return std::make_shared<PlasmaDesktopBackend>();
    case DesktopKind::lxqt:
      return std::make_shared<CommandDesktopBackend>(CommandDesktopBackend::lxqt());
    case DesktopKind::lxde:
      return std::make_shared<CommandDesktopBackend>(CommandDesktopBackend::lxde());
    case DesktopKind::sway:
      // The kind may have come from the session's name alone, in which case SWAYSOCK can be unset
      // and an empty path is handed over.
      return std::make_shared<SwayDesktopBackend>(processEnv("SWAYSOCK"));
    case DesktopKind::wlroots:
      return std::make_shared<WlrootsDesktopBackend>(compositorName());
    case DesktopKind::x11:
      return std::make_shared<X11RootDesktopBackend>(processEnv("DISPLAY"));
    // Each draws the background in a desktop window of its own (Deepin's appearance service,
    // Enlightenment's own files, cosmic-bg), which the root window or swaybg would lie under.
    case DesktopKind::deepin:
      return std::make_shared<UnsupportedDesktop>(QString(), QStringLiteral("Deepin"));
    case DesktopKind::enlightenment:
      return std::make_shared<UnsupportedDesktop>(QString(), QStringLiteral("Enlightenment"));
    case DesktopKind::cosmic:
      return std::make_shared<UnsupportedDesktop>(QString(), QStringLiteral("COSMIC"));
    // Without __APPLE__ this case has no return of its own and runs on into the unsupported one.
    case DesktopKind::macos:
#ifdef __APPLE__
      return createMacDesktopBackend();
#endif
    case DesktopKind::unsupported:
      break;
  }
  // An empty description is filled from the environment, so that the failure text has something to
  // name.
  return std::make_shared<UnsupportedDesktop>(description.isEmpty() ? describeDesktop(processEnv) : description);
}

// On Apple systems the platform settles the kind at build time and no environment variable is
// consulted; elsewhere the same reader serves both the detection and the description.
std::shared_ptr<DesktopBackend> createDesktopBackend() {
#ifdef __APPLE__
  return createDesktopBackend(DesktopKind::macos);
#else
  return createDesktopBackend(detectDesktop(processEnv), describeDesktop(processEnv));
#endif
}

}  // namespace quorvel::host
