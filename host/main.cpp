// quorvel_wallpaper: runs the application loop, the main window and the UI engine that
// loads App.
#include <QApplication>

#include "host/app_delegate.h"
#include "host/command_line.h"
#include "host/desktop/desktop_backend.h"
#include "host/main_window.h"

int main(int argc, char** argv) {
  // --help and --version answer at once: no window, no single-instance guard.
  if (const auto code = quorvel::host::answerInformationalArguments(argc, argv)) return *code;
  // Nothing of the web engine is set up here: the web view plug-in loads it, with what it needs,
  // when the 3-D map is first shown.
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Quorvel Wallpaper"));
  QApplication::setOrganizationName(QStringLiteral("Quorvel"));
  QApplication::setApplicationVersion(QStringLiteral(QUORVEL_VERSION));
  // The desktop entry's id: desktops match the window to its app-menu entry and icon by it.
  QApplication::setDesktopFileName(QStringLiteral("org.quorvel.Wallpaper"));
  // Closing the last window does not end the program: it lives on in the tray.
  QApplication::setQuitOnLastWindowClosed(false);

  quorvel::host::AppDelegate delegate(quorvel::host::createDesktopBackend());
  quorvel::host::AppDelegate::setShared(&delegate);

  auto* window = new quorvel::host::MainWindow;
  window->setAttribute(Qt::WA_DeleteOnClose, false);
  window->resize(1100, 720);
  window->awakeFromNib();

  // App's main gets the process's arguments without the program's path.
  QStringList arguments = QApplication::arguments();
  if (!arguments.isEmpty()) arguments.removeFirst();
  if (!window->viewController()->run(arguments)) return 1;

  const int code = application.exec();
  delete window;
  return code;
}
