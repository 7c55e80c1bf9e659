#pragma once
// "Save today as…": the day's strip of a place written as one looping animation (WebP by
// default, or GIF) by the imaging helper, with a progress bar; Cancel stops it and nothing is
// written. The file is named by the place and the date.
#include <QCoro/QCoroTask>
#include <QDialog>
#include <QPointer>
#include <QString>

#include "imaging/day_imaging.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace quorvel {

class AppState;
class DayStripStore;

class SaveDayDialog : public QDialog {
  Q_OBJECT
 public:
  SaveDayDialog(AppState& state, QString uri, QString placeName, QWidget* parent = nullptr);
  ~SaveDayDialog() override;

  QLineEdit* fileField() const { return file_; }
  QComboBox* formatBox() const { return format_; }
  QProgressBar* progressBar() const { return progress_; }
  QPushButton* saveButton() const { return save_; }
  QPushButton* cancelButton() const { return cancel_; }
  QLabel* message() const { return message_; }
  bool running() const { return bool(stop_); }
  // The folder a new name goes to: the user's pictures, else home.
  static QString defaultFolder();

 public Q_SLOTS:
  void reject() override;

 private:
  DayImaging::LapseFormat chosenFormat() const;
  void formatChanged();
  void browse();
  void start();
  void setRunning(bool running);
  static QCoro::Task<> run(QPointer<SaveDayDialog> self, DayStripStore& store, QString destination,
                           DayImaging::LapseFormat format, DayImaging::Cancel stop);

  AppState& state_;
  QString uri_;
  QString placeName_;
  QLineEdit* file_ = nullptr;
  QComboBox* format_ = nullptr;
  QPushButton* browse_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QLabel* message_ = nullptr;
  QPushButton* save_ = nullptr;
  QPushButton* cancel_ = nullptr;
  DayImaging::Cancel stop_;  // set while a save runs
};

}  // namespace quorvel
