// The yardstick of the tray figures: a bare tray app. Its QSystemTrayIcon's click shows a
// window of the app's size holding a label and a list (and hides it again when it is in
// front), as the app's icon does; it starts hidden in the tray.
#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  application.setQuitOnLastWindowClosed(false);
  QWidget window;
  window.setWindowTitle(QStringLiteral("Bare Tray Window"));
  auto* layout = new QVBoxLayout(&window);
  layout->addWidget(new QLabel(QStringLiteral("Quorvel Wallpaper")));
  auto* list = new QListWidget;
  for (int i = 1; i <= 40; ++i) list->addItem(QStringLiteral("Location %1").arg(i));
  layout->addWidget(list);
  window.resize(1100, 720);
  QPixmap glyph(22, 22);
  glyph.fill(Qt::darkCyan);
  QSystemTrayIcon icon{QIcon(glyph)};
  QObject::connect(&icon, &QSystemTrayIcon::activated, [&](QSystemTrayIcon::ActivationReason reason) {
    if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::DoubleClick) return;
    if (window.isVisible() && window.isActiveWindow()) {
      window.hide();
      return;
    }
    window.show();
    window.raise();
    window.activateWindow();
  });
  icon.show();
  return application.exec();
}
