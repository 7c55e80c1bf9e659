#include "app/main.h"

#include <QApplication>
#include <QBackingStore>
#include <QFileInfo>
#include <QPalette>
#include <QPointer>
#include <QStyleFactory>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>
#include <cstdlib>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "app/map/tile_source.h"
#include "app/platform/appearance.h"
#include "app/platform/clock.h"
#include "app/platform/login_items.h"
#include "app/platform/network_status.h"
#include "app/platform/power_events.h"
#include "app/platform/remote_control.h"
#include "app/platform/screen_service.h"
#include "app/platform/services.h"
#include "app/platform/tray_service.h"
#include "app/platform/url_opener.h"
#include "app/platform/web_view.h"
#include "app/platform/window_manager.h"
#include "app/providers/app_state.h"
#include "app/screens/home_screen.h"
#include "app/services/plausible_analytics.h"
#include "app/services/single_instance_service.h"
#include "app/services/webcam_service.h"
#include "app/tray_controller.h"
#include "app/utils/app_file_reader.h"
#include "app/utils/app_paths.h"
#include "app/utils/async.h"
#include "app/utils/build_config.h"
#include "app/widgets/close_notice.h"
#include "app/widgets/theme.h"
#include "app/widgets/welcome_page.h"
#include "imaging/errors.h"

namespace quorvel::app {

namespace {

class WindowListenerImpl final : public WindowListener {
 public:
  void onWindowClose() override { closeWindow(); }
};

// The listener lives as long as the process.
WindowListenerImpl windowListener;

// The root, for the note a close without a tray gives.
QPointer<QuorvelWallpaperApp> appRoot;

// The state commands from later launches act on, once there is one.
AppState* controlledState = nullptr;
std::shared_ptr<bool> controlledStateAlive;

// One command on the state; the settings are the window's.
ControlReply carryOut(AppState& state, const ControlRequest& request) {
  if (request.command != ControlCommand::settings) return state.control(request);
  if (TrayController::instance().openSettings) TrayController::instance().openSettings();
  return {};
}

ControlReply answerControl(const ControlRequest& request) {
  if (!controlledState || !controlledStateAlive || !*controlledStateAlive) {
    ControlReply reply;
    reply.exitCode = 1;
    reply.error = QStringLiteral("Quorvel Wallpaper is still starting; try again in a moment.");
    return reply;
  }
  return carryOut(*controlledState, request);
}

void printReply(const ControlReply& reply) {
  if (!reply.output.isEmpty()) std::fprintf(stdout, "%s\n", qPrintable(reply.output));
  if (!reply.error.isEmpty()) std::fprintf(stderr, "quorvel-wallpaper: %s\n", qPrintable(reply.error));
  std::fflush(stdout);
}

RemoteControlState remoteStateOf(const AppState& state) {
  const ControlStatus s = state.controlStatus();
  RemoteControlState r{s.shownPlace, s.chosenPlace, s.reason, 0, s.paused, s.wallpaperOn};
  if (s.nextChangeSeconds && state.nextRefreshAt())
    r.nextChange = std::chrono::duration_cast<std::chrono::seconds>(state.nextRefreshAt()->time_since_epoch()).count();
  return r;
}

// The same commands and what is shown, for panels and scripts of the session.
void offerOnTheSessionBus(AppState& state) {
  auto remote = platformServices().remoteControl;
  if (!remote) return;
  const bool offered = remote->start([&state, alive = state.aliveFlag()](const RemoteRequest& r) {
    using Fault = RemoteReply::Fault;
    if (!*alive) return RemoteReply{Fault::failed, QStringLiteral("Quorvel Wallpaper is closing.")};
    static constexpr ControlCommand kCommands[] = {
        ControlCommand::next,    ControlCommand::previous, ControlCommand::pause, ControlCommand::resume,
        ControlCommand::refresh, ControlCommand::place,    ControlCommand::live};
    ControlRequest request{kCommands[int(r.command)], {}, false};
    if (r.command == RemoteCommand::place) {
      // Capped as the single-instance channel caps it.
      request.place = r.place.trimmed();
      if (request.place.isEmpty())
        return RemoteReply{Fault::badArgument, QStringLiteral("Place needs the name or address of a place.")};
      if (request.place.size() > kMaxPlaceQueryChars)
        return RemoteReply{Fault::badArgument, QStringLiteral("That place name is too long.")};
    }
    const ControlReply reply = state.control(request);
    if (reply.exitCode == 0) return RemoteReply{};
    if (reply.exitCode == 2 && r.command == RemoteCommand::place)
      return RemoteReply{reply.ambiguous ? Fault::ambiguousPlace : Fault::noSuchPlace, reply.error};
    return RemoteReply{Fault::failed, reply.error};
  });
  if (!offered) return;
  remote->publish(remoteStateOf(state));
  state.addListener([&state, remote]() { remote->publish(remoteStateOf(state)); });
}

// A command given to the first launch: carried out once the places are loaded.
void applyWhenLoaded(AppState& state, const ControlRequest& request) {
  auto id = std::make_shared<int>(0);
  *id = state.addListener([&state, request, id]() {
    if (*id == 0 || state.webcams().isEmpty()) return;
    state.removeListener(std::exchange(*id, 0));
    // After the start-up sequence has put up what it restores.
    QTimer::singleShot(0, [&state, request, alive = state.aliveFlag()]() {
      if (*alive) printReply(carryOut(state, request));
    });
  });
}

// Where a packaged asset lives: the first existing candidate of the catalogue's search.
QString assetPath(const QString& relative) {
  for (const QString& path : WebcamService::assetCandidatePaths(relative))
    if (QFileInfo::exists(path)) return path;
  return relative;
}

}  // namespace

bool isTrayArg(const QStringList& arguments) {
  static const QStringList trayArgs = {QStringLiteral("--tray"), QStringLiteral("--hidden"),
                                       QStringLiteral("--minimized"), QStringLiteral("-tray"), QStringLiteral("-m")};
  for (const QString& a : arguments)
    if (trayArgs.contains(a)) return true;
  return false;
}

void collectPlatformServices(engine::Engine* engine) {
  auto& s = platformServices();
  auto& r = engine->registry();
  s.windowManager = r.lookup<WindowManager>();
  s.tray = r.lookup<TrayService>();
  s.screens = r.lookup<ScreenService>();
  s.urlOpener = r.lookup<UrlOpener>();
  s.webView = r.lookup<WebViewFactory>();
  s.power = r.lookup<PowerEvents>();
  // No host plug-in offers login items: the app's own service unless one was registered.
  s.loginItems = r.lookup<LoginItemService>();
  if (!s.loginItems) s.loginItems = createLoginItemService();
  s.appearance = r.lookup<AppearanceService>();
  // Qt's network information serves every desktop; a host may register its own.
  s.network = r.lookup<NetworkStatus>();
  if (!s.network) s.network = createSystemNetworkStatus();
  s.remoteControl = r.lookup<RemoteControlService>();
  s.messenger = engine->messenger();
}

void followDesktopColorScheme() {
  auto toScheme = [](ColorScheme s) { return s == ColorScheme::dark ? theme::Scheme::dark : theme::Scheme::light; };
  auto appearance = platformServices().appearance;
  theme::apply(appearance ? toScheme(appearance->colorScheme()) : theme::Scheme::light);
  if (appearance) appearance->setListener([toScheme](ColorScheme s) { theme::apply(toScheme(s)); });
}

QCoro::Task<> initTray() {
  auto tray = platformServices().tray;
  if (!tray) throw TrayError("no tray service registered");
  tray->setIcon(assetPath(QStringLiteral("assets/tray-icon.png")), 18);
  tray->setToolTip(QStringLiteral("Quorvel Wallpaper"));
  tray->setContextMenu(TrayController::menuFor(nullptr));
  tray->addListener(&TrayController::instance());
  co_return;
}

void closeWindow() {
  auto wm = platformServices().windowManager;
  if (!wm) return;
  TrayController& tray = TrayController::instance();
  if (tray.closesToTray()) {
    wm->hide();
    tray.windowClosedToTray();
  } else {
    // Without a tray host a hidden window could only come back from a terminal. The first
    // time ever, the window says first that the app runs on (remembered in the state file,
    // which is written only once it has been read).
    AppState* state = controlledStateAlive && *controlledStateAlive ? controlledState : nullptr;
    if (appRoot && state && !state->trayNoticeShown() && !state->webcams().isEmpty()) {
      state->markTrayNoticeShown();
      appRoot->showCloseNotice([wm] { wm->minimize(); });
      return;
    }
    // A second close while the note shows minimises at once.
    if (appRoot && appRoot->closeNotice())
      appRoot->closeNotice()->dismiss();
    else
      wm->minimize();
  }
}

bool minimisingPutsWindowAway(const QString& platform, const QString& currentDesktop) {
  if (!platform.startsWith(QLatin1String("wayland"))) return true;
  // On Wayland the compositor decides: the desktops with a window list (GNOME's overview,
  // Plasma's task bar, Cinnamon's panel) minimise; sway and the other tiling compositors
  // ignore the request and leave the window over the desktop.
  static const QStringList minimising = {
      QStringLiteral("gnome"),  QStringLiteral("ubuntu"),     QStringLiteral("unity"),
      QStringLiteral("budgie"), QStringLiteral("pantheon"),   QStringLiteral("kde"),
      QStringLiteral("plasma"), QStringLiteral("x-cinnamon"), QStringLiteral("cinnamon")};
  for (const QString& part : currentDesktop.toLower().split(QLatin1Char(':'), Qt::SkipEmptyParts))
    if (minimising.contains(part.trimmed())) return true;
  return false;
}

void startOutOfTheWay() {
  auto wm = platformServices().windowManager;
  if (!wm) return;
  // Where minimising would leave the window in view, it stays unshown until asked for (a
  // second launch or the desktop entry brings it).
  if (TrayController::instance().closesToTray() ||
      !minimisingPutsWindowAway(QGuiApplication::platformName(), qEnvironmentVariable("XDG_CURRENT_DESKTOP")))
    wm->hide();
  else
    wm->minimize();
}

namespace {

// The window's part of the state file, read before the window first shows (the state reads
// the whole file later, after the first frame); the state starts with it.
WindowMemory& windowMemoryAtStart() {
  static WindowMemory memory;
  return memory;
}

WindowMemory readWindowMemory() {
  AppFileRead file = readAppFile(AppState::stateFile(), kStateFileCap);
  if (!file.ok()) return {};
  const std::optional<RestoredState> restored = readStateFile(file.bytes, 0);
  return restored ? restored->window : WindowMemory{};
}

}  // namespace

QCoro::Task<> initWindowAndTray(bool startInTray) {
  auto wm = platformServices().windowManager;
  if (wm) {
    wm->ensureInitialized();
    wm->setPreventClose(true);
    windowMemoryAtStart() = readWindowMemory();
    WindowOptions options{QSize(1100, 720), QSize(450, 500), QStringLiteral("Quorvel Wallpaper"), true,
                          windowMemoryAtStart().geometry};
    wm->waitUntilReadyToShow(options, [wm, startInTray]() {
      if (startInTray) {
        startOutOfTheWay();
      } else {
        wm->show();
        wm->focus();
      }
    });
    wm->addListener(&windowListener);
  }
  try {
    co_await initTray();
    TrayController::instance().setTrayFailed(false);
  } catch (...) {
    TrayController::instance().setTrayFailed(true);
    std::fprintf(stderr, "tray init failed: %s\n", qPrintable(errorText(std::current_exception())));
  }
}

QCoro::Task<> bringToForeground() {
  try {
    auto wm = platformServices().windowManager;
    if (!wm) co_return;
    if (wm->isMinimized()) wm->restore();
    wm->show();
    wm->focus();
  } catch (...) {
  }
}

QCoro::Task<> onSecondLaunch(QStringList arguments) {
  if (!isTrayArg(arguments)) co_await bringToForeground();
}

QCoro::Task<> main(engine::Engine* engine, QStringList arguments) {
  // 1. Toolkit bindings: the services the host registered.
  collectPlatformServices(engine);
  // 2. A command (--next, --status, ...) is for the running instance; when there is none,
  // the app starts for it, out of the way as in the tray.
  const std::optional<ControlRequest> command = controlRequestFromArguments(arguments);
  const bool startInTray = isTrayArg(arguments) || (command && command->command != ControlCommand::settings);
  // The app's own folders are owner-only before any part of it (the map's tile cache among
  // them) makes a folder there under a permissive umask.
  AppPaths::prepareOwnFolders();
  // 3-4. One instance per user: a later launch hands its arguments over and ends here,
  // before anything else is set up.
  bool mayRun = co_await SingleInstanceService::instance().acquire(
      arguments, [](const QStringList& forwarded) { startDetached(onSecondLaunch(forwarded)); }, answerControl);
  int code = 0;
  if (!mayRun && command) {
    const auto& reply = SingleInstanceService::instance().forwardedReply();
    if (reply) {
      printReply(*reply);
      code = reply->exitCode;
    } else {
      std::fputs("quorvel-wallpaper: the running Quorvel Wallpaper did not answer.\n", stderr);
      code = 1;
    }
  }
  if (mayRun && command && command->command == ControlCommand::status) {
    // Asking does not start the app (the guard holds nothing for it).
    std::fputs(command->json ? "{\"running\":false}\n" : "Quorvel Wallpaper is not running.\n", stdout);
    mayRun = false;
    code = 1;
  }
  if (!mayRun) {
    std::fflush(nullptr);
    std::_Exit(code);
  }
  // 5-7.
  co_await initWindowAndTray(startInTray);
  // 8-9. The root; it creates the app state on the home screen's first build.
  followDesktopColorScheme();
  QWidget* view = engine->view();
  // A shown window paints its first frame before the state's work begins.
  const bool shown = view && platformServices().windowManager && !startInTray;
  auto* root = new QuorvelWallpaperApp(view, shown, startInTray);
  if (view && view->layout()) view->layout()->addWidget(root);
  // The tray's menu and tooltip follow the app state.
  appRoot = root;
  AppState& state = root->holder().state();
  root->greetOnFirstStart();
  TrayController::instance().follow(state);
  TrayController::instance().openSettings = [root = QPointer<QuorvelWallpaperApp>(root)]() {
    if (root) root->openSettings();
  };
  controlledState = &state;
  controlledStateAlive = state.aliveFlag();
  if (command) applyWhenLoaded(state, *command);
  offerOnTheSessionBus(state);
}

AppStateHolder::~AppStateHolder() {
  if (state_) state_->dispose();
}

AppState& AppStateHolder::state() {
  if (!state_) {
    state_ = std::make_unique<AppState>();
    state_->setWindowMemory(windowMemoryAtStart());
    if (!held_) startInit();
  }
  return *state_;
}

void AppStateHolder::startInit() {
  held_ = false;
  if (!state_ || initStarted_) return;
  initStarted_ = true;
  startDetached(state_->init());
}

namespace {
constexpr int kFirstFrameWaitMs = 1000;
constexpr std::chrono::milliseconds kWindowRestsAfter{1500};
}  // namespace

QuorvelWallpaperApp::QuorvelWallpaperApp(QWidget* parent, bool initAfterFirstFrame, bool screenWhenShown)
    : QWidget(parent), awaitingFirstFrame_(initAfterFirstFrame) {
  if (initAfterFirstFrame) {
    holder_.holdInit();
    // A window the window manager keeps from painting (minimised or unmapped at once) must
    // not hold the app back: start after a second whatever happens.
    QTimer::singleShot(kFirstFrameWaitMs, this, [this]() { holder_.startInit(); });
  }
  setWindowTitle(QStringLiteral("Quorvel Wallpaper"));
  setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  if (parent) window()->installEventFilter(this);
  if (!screenWhenShown) buildScreen();
}

bool QuorvelWallpaperApp::eventFilter(QObject* watched, QEvent* e) {
  if (watched == window()) {
    if (e->type() == QEvent::Move || e->type() == QEvent::Resize) {
      rememberWindow();
      if (!saveWindow_)
        saveWindow_ = Clock::instance().singleShot(kWindowRestsAfter, [this] {
          saveWindow_.reset();
          holder_.state().saveStateIfRead();
        });
    } else if (e->type() == QEvent::Hide && holder_.hasState()) {
      // Closed to the tray or quitting: written now.
      saveWindow_.reset();
      holder_.state().saveStateIfRead();
    }
  }
  return QWidget::eventFilter(watched, e);
}

void QuorvelWallpaperApp::rememberWindow() {
  QWidget* w = window();
  // A maximised, minimised or full-screen window is not a place to come back to.
  if (!holder_.hasState() || !w->isVisible() ||
      (w->windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen)))
    return;
  holder_.state().rememberWindowGeometry(QRect(w->pos(), w->size()));
}

void QuorvelWallpaperApp::showCloseNotice(std::function<void()> onDone) {
  if (!closeNotice_) closeNotice_ = new CloseNotice(this);
  closeNotice_->ask(std::move(onDone));
}

CloseNotice* QuorvelWallpaperApp::closeNotice() const {
  return closeNotice_ && closeNotice_->isVisible() ? closeNotice_.data() : nullptr;
}

WelcomePage* QuorvelWallpaperApp::welcome() const {
  return welcome_ && welcome_->isVisible() ? welcome_.data() : nullptr;
}

void QuorvelWallpaperApp::greetOnFirstStart() {
  if (!welcomeListener_) welcomeListener_ = holder_.state().addListener([this] { showWelcomeIfDue(); });
  showWelcomeIfDue();
}

void QuorvelWallpaperApp::showWelcomeIfDue() {
  if (!welcomeListener_ || welcome_ || !holder_.hasState()) return;
  AppState& state = holder_.state();
  // Shown only once the window is: a start in the tray greets when the window is opened.
  if (!state.welcomeDue() || !isVisible()) return;
  welcome_ = new WelcomePage(this, PlausibleAnalytics::enabledByDefault(), TrayController::instance().closesToTray(),
                             build_config::analyticsHost());
  welcome_->onAnswered = [this](const WelcomePage::Answer& answer) {
    holder_.state().removeListener(std::exchange(welcomeListener_, 0));
    holder_.state().answerWelcome(answer.usageCounts);
    buildScreen();
    if (auto* home = qobject_cast<HomeScreen*>(screen_))
      answer.start == WelcomePage::Start::map ? home->focusMap() : home->focusSearch();
    welcome_->deleteLater();
  };
  welcome_->show();
}

void QuorvelWallpaperApp::openSettings() {
  startDetached(bringToForeground());
  buildScreen();
  if (auto* home = qobject_cast<HomeScreen*>(screen_)) home->openSettings();
}

void QuorvelWallpaperApp::buildScreen() {
  if (screen_) return;
  screen_ = new HomeScreen(holder_, this);
  layout()->addWidget(screen_);
}

void QuorvelWallpaperApp::releaseScreen() {
  release_.reset();
  if (!screen_ || isVisible()) return;
  // A dialog of the screen still open on its own keeps the screen.
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (!top->isVisible()) continue;
    for (QWidget* w = top; w; w = w->parentWidget())
      if (w == screen_) return;
  }
  delete screen_;
  screen_ = nullptr;
  TileSource::clearMemoryCache();
  // The window's backing store (its pixels, shared with the X server) shrinks to nothing; the
  // next paint sizes it to the window again and paints it whole.
  if (QBackingStore* store = window()->backingStore()) store->resize(QSize(1, 1));
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

bool QuorvelWallpaperApp::event(QEvent* e) {
  if (e->type() == QEvent::Hide && screen_ && !release_)
    release_ = Clock::instance().singleShot(kReleaseAfterHidden, [this] { releaseScreen(); });
  if (e->type() == QEvent::Show) release_.reset();
  if (!screen_ && e->type() == QEvent::Show) {
    buildScreen();
    // Given the window's size before it shows (a layout leaves a hidden child alone), so it
    // starts in the layout that size wants, with the keyboard where that layout starts it;
    // shown here rather than by the layout's queued call, so no frame can go out without it.
    screen_->setGeometry(rect());
    screen_->show();
    // A welcome still unanswered stays in front of the screen built again behind it, with the
    // keyboard on its first answer as when it opened.
    if (welcome_) {
      welcome_->raise();
      if (auto* start = welcome_->findChild<QWidget*>(QStringLiteral("welcomeSearch")))
        start->setFocus(Qt::OtherFocusReason);
    }
  }
  if (e->type() == QEvent::Show) showWelcomeIfDue();
  if (awaitingFirstFrame_ && e->type() == QEvent::Paint) {
    awaitingFirstFrame_ = false;
    // The frame is put on screen once every widget has painted: start after that.
    QTimer::singleShot(0, this, [this]() { holder_.startInit(); });
  }
  return QWidget::event(e);
}

QuorvelWallpaperApp::~QuorvelWallpaperApp() {
  release_.reset();
  // Screens go before the state they listen to (the holder is destroyed before QWidget's
  // own destructor would delete the children).
  qDeleteAll(findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
}

}  // namespace quorvel::app

extern "C" void quorvel_app_entry(quorvel::engine::Engine* engine, const QStringList* arguments) {
  quorvel::startDetached(quorvel::app::main(engine, arguments ? *arguments : QStringList()));
}
