// The yardstick of the start-up and memory figures: a bare Qt Widgets window of the app's size,
// with nothing in it. Shown at once, or never shown with --tray.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QWidget window;
  window.setWindowTitle(QStringLiteral("Bare Window"));
  window.resize(1100, 720);
  if (!QApplication::arguments().contains(QStringLiteral("--tray"))) window.show();
  return application.exec();
}
