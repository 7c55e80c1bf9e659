#pragma once
// "About Quorvel Wallpaper": the version, the licence, credit for the map data and for the
// webcams' pictures, and the project's address (selectable, for copying).
#include <QDialog>

namespace quorvel {

class AboutDialog final : public QDialog {
  Q_OBJECT
 public:
  explicit AboutDialog(QWidget* parent);
  // The project's web address.
  static QString projectAddress();
  // The dialog's text, as shown.
  QString text() const;

 private:
  QString text_;
};

}  // namespace quorvel
