// The yardstick of the start-up and memory figures: a bare Qt Widgets window of the app's size,
// with nothing in it. Shown at once, or never shown with --tray. With --text it shows one line
// of text and an empty text field, so the second yardstick pays for the fonts as any window
// with words in it does.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QWidget window;
  window.setWindowTitle(QStringLiteral("Bare Window"));
  if (QApplication::arguments().contains(QStringLiteral("--text"))) {
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel(QStringLiteral("Quorvel Wallpaper")));
    auto* field = new QLineEdit;
    field->setPlaceholderText(QStringLiteral("Search locations"));
    layout->addWidget(field);
    layout->addStretch();
  }
  window.resize(1100, 720);
  if (!QApplication::arguments().contains(QStringLiteral("--tray"))) window.show();
  return application.exec();
}
