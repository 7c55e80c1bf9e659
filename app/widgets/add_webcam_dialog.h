#pragma once
// The small dialog that adds one of the user's own webcams, or edits one: the picture's
// address, a name and the place (typed, or picked with the next click on the 2-D map).
// "Add" downloads the picture once, through the same capped reader and pixel budget as every
// download, shows it with its size and saves the place only when the imaging library can
// read it; every failure is said in the dialog and nothing is saved.
#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDialog>
#include <QImage>
#include <QPoint>
#include <QSize>
#include <memory>
#include <optional>

#include "app/models/webcam.h"
#include "app/platform/clock.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QRect;

namespace quorvel {

class AppState;

// What the one download of a new place's picture gave.
struct PictureCheck {
  std::optional<QString> error;  // the sentence the dialog shows
  QByteArray bytes;
  QSize size;
  QImage preview;  // at most 320 × 180
};

// Downloads `uri` once and checks that it is a picture the app can use.
QCoro::Task<PictureCheck> checkPicture(QString uri);

class AddWebcamDialog final : public QDialog {
  Q_OBJECT
 public:
  // `editing`: the own place being edited; none to add a new one.
  AddWebcamDialog(AppState& state, std::optional<Webcam> editing, QWidget* parent = nullptr);
  ~AddWebcamDialog() override;

  // Fills in the latitude and longitude (the map click of "Pick on map", or a listed place's
  // position); a dialog that stepped aside for the pick comes back.
  void setPlace(double lat, double lng);
  // Moves the dialog beside `globalArea` (the map during "Pick on map"), where it covers the
  // least of it on the screen; it comes back with the pick.
  void stepAsideFrom(const QRect& globalArea);
  // Copies the position of the shipped place named `location` (as the name search offers it);
  // false when no listed place has that name.
  bool copyPositionOf(const QString& location);
  // The line under the fields: the check's progress, then "Added: <name>".
  QString progressText() const;
  // Why "Add" was refused when the place is missing.
  static const QString kPlaceMissing;
  // What "Add" (or "Save") does; awaitable for tests.
  QCoro::Task<> submit();
  QString errorText() const;
  bool isSaved() const { return saved_; }
  // The dialog edits entry `entry` of the places file that the app could not use (opened
  // with `editing` holding what could be read of it): saving makes it that place.
  void setUnusableEntry(int entry) { unusableEntry_ = entry; }

 Q_SIGNALS:
  // "Pick on map" was pressed: the owner hands the next map click to setPlace.
  void pickOnMapRequested();

 protected:
  // Return in the place-name field copies that place's position; it does not press "Add".
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void showError(const QString& text);
  std::optional<Webcam> placeFromFields(QString* error) const;

  AppState& state_;
  std::optional<Webcam> editing_;
  QLineEdit* address_;
  QLineEdit* name_;
  QLineEdit* near_;
  QLineEdit* lat_;
  QLineEdit* lng_;
  QPushButton* pick_;
  QLabel* progress_;
  // The check's seconds, on the app's clock.
  std::unique_ptr<Timer> ticker_;
  int waited_ = 0;
  // Where the dialog was before it stepped aside for "Pick on map".
  std::optional<QPoint> before_;
  QLabel* preview_;
  QLabel* size_;
  QLabel* error_;
  QPushButton* add_;
  QPushButton* cancel_;
  bool busy_ = false;
  bool saved_ = false;
  int unusableEntry_ = -1;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quorvel
