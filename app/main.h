#pragma once
// App's entry point and start-up plumbing: tray argument, window set-up, tray icon, root.
#include <QCoro/QCoroTask>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>

#include "engine/view_controller.h"

namespace quorvel {

class AppState;
class CloseNotice;
class Timer;
class WelcomePage;

namespace app {

// True when one argument is exactly "--tray", "--hidden", "--minimized", "-tray" or "-m".
bool isTrayArg(const QStringList& arguments);

// Gathers the platform services the host registered into platformServices().
void collectPlatformServices(engine::Engine* engine);

// The entry point: runs once per process with the launch arguments (no program path).
QCoro::Task<> main(engine::Engine* engine, QStringList arguments);

QCoro::Task<> initWindowAndTray(bool startInTray);
// The teal scheme in the desktop's light or dark variant, now and whenever the desktop's
// preference changes.
void followDesktopColorScheme();
QCoro::Task<> initTray();
// The window's close button: to the tray when a tray host shows the icon, else minimised.
void closeWindow();
// A start in the tray: hidden when a tray host shows the icon, else minimised where that
// takes the window out of view, else hidden.
void startOutOfTheWay();
// Whether the session's window manager takes a minimised window out of view (Qt's platform
// name, XDG_CURRENT_DESKTOP).
bool minimisingPutsWindowAway(const QString& platform, const QString& currentDesktop);
QCoro::Task<> bringToForeground();
// Ends the application, as the tray's "Exit" and the window's "Quit" do: the single-instance
// guard is released first, then the window destroyed.
void quitApplication();
// The single-instance callback: a later launch forwarded its arguments.
QCoro::Task<> onSecondLaunch(QStringList arguments);

// The holder of the one AppState: created on first request, init started (at once, or when
// released after being held back), disposed with the root.
class AppStateHolder {
 public:
  AppStateHolder() = default;
  ~AppStateHolder();
  AppState& state();
  bool hasState() const { return state_ != nullptr; }
  // Keeps the state's init from starting until startInit().
  void holdInit() { held_ = true; }
  // Starts the init now, or as soon as the state is created; once only.
  void startInit();
  bool initStarted() const { return initStarted_; }

 private:
  std::unique_ptr<AppState> state_;
  bool held_ = false;
  bool initStarted_ = false;
};

// The UI's root: the application shell with the home screen as its only start screen.
class QuorvelWallpaperApp : public QWidget {
  Q_OBJECT
 public:
  // With `initAfterFirstFrame`, the state's init (catalogue, downloads, preview) waits until
  // the root's first frame is painted, so the window appears first; otherwise it starts at
  // once (a hidden start paints nothing to wait for). With `screenWhenShown`, the home screen
  // is built when the root is first shown, not before: a start hidden in the tray keeps no
  // widgets, fonts or their code in memory for a window it may never show.
  explicit QuorvelWallpaperApp(QWidget* parent = nullptr, bool initAfterFirstFrame = false,
                               bool screenWhenShown = false);
  ~QuorvelWallpaperApp() override;
  AppStateHolder& holder() { return holder_; }
  // Brings the window forward on the settings screen.
  void openSettings();
  // The note that closing keeps the app running; `onDone` when it is dismissed.
  void showCloseNotice(std::function<void()> onDone);
  // The note while it shows.
  CloseNotice* closeNotice() const;
  // On the very first start the window shows the welcome first, whenever it is first seen.
  void greetOnFirstStart();
  // The welcome while it shows.
  WelcomePage* welcome() const;
  // How long the window stays hidden before the root gives back what the home screen holds.
  static constexpr std::chrono::milliseconds kReleaseAfterHidden{5'000};

 protected:
  bool event(QEvent* e) override;
  // The window's moves and sizes go into the state's window memory.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void buildScreen();
  void rememberWindow();
  void showWelcomeIfDue();
  // Hidden for a while (in the tray): the home screen goes, with its pictures, maps and
  // list, and the tiles held in memory; the next show builds it anew from the state.
  void releaseScreen();

  AppStateHolder holder_;
  int welcomeListener_ = 0;
  QPointer<WelcomePage> welcome_;
  std::unique_ptr<Timer> release_;
  bool awaitingFirstFrame_ = false;
  QWidget* screen_ = nullptr;
  QPointer<CloseNotice> closeNotice_;
  // A window being dragged or sized is written once it rests.
  std::unique_ptr<Timer> saveWindow_;
};

}  // namespace app
}  // namespace quorvel

// The symbol the engine resolves in the App library.
extern "C" Q_DECL_EXPORT void quorvel_app_entry(quorvel::engine::Engine* engine, const QStringList* arguments);
