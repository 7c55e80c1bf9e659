/*
 * Asks for a file and a format, then saves the day's pictures of one place as an animation.
 * start() checks the path and launches run(), a detached coroutine that awaits the store and
 * reports back through a QPointer. A non-null stop_ means a save is under way: start() refuses a
 * second one, and reject() raises the flag instead of closing. run() clears stop_ when the save
 * ends, and holds its own share of the flag, so it can outlive the dialog.
 */
#include "app/widgets/save_day_dialog.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardPaths>
#include <QVBoxLayout>

#include "app/platform/clock.h"
#include "app/providers/app_state.h"
#include "app/utils/async.h"
#include "imaging/errors.h"

namespace quorvel {

namespace {

QString suffixOf(DayImaging::LapseFormat f) {
  return f == DayImaging::LapseFormat::gif ? QStringLiteral(".gif") : QStringLiteral(".webp");
}

// Takes the time from the application's Clock, not the system date directly; QDateTime turns it
// into local time, so this is the local day.
QDate today() {
  return QDateTime::fromMSecsSinceEpoch(
             std::chrono::duration_cast<std::chrono::milliseconds>(Clock::instance().now().time_since_epoch()).count())
      .date();
}

}  // namespace

SaveDayDialog::SaveDayDialog(AppState& state, QString uri, QString placeName, QWidget* parent)
    : QDialog(parent), state_(state), uri_(std::move(uri)), placeName_(std::move(placeName)) {
  setWindowTitle(QStringLiteral("Save today as"));
  setObjectName(QStringLiteral("saveDayDialog"));
  auto* col = new QVBoxLayout(this);
  auto* intro = new QLabel(
      QStringLiteral("Today's pictures of %1 as a time-lapse, ten pictures a second.").arg(placeName_.toHtmlEscaped()),
      this);
  intro->setWordWrap(true);
  col->addWidget(intro);

  auto* fileRow = new QHBoxLayout;
  file_ = new QLineEdit(this);
  file_->setObjectName(QStringLiteral("saveDayFile"));
  file_->setAccessibleName(QStringLiteral("File"));
  file_->setText(
      QDir(defaultFolder()).filePath(DayStripStore::timeLapseName(placeName_, today(), DayImaging::LapseFormat::webp)));
  file_->setMinimumWidth(360);
  browse_ = new QPushButton(QStringLiteral("Browse…"), this);
  fileRow->addWidget(file_, 1);
  fileRow->addWidget(browse_);
  col->addLayout(fileRow);

  auto* formatRow = new QHBoxLayout;
  auto* formatLabel = new QLabel(QStringLiteral("Format:"), this);
  format_ = new QComboBox(this);
  format_->setObjectName(QStringLiteral("saveDayFormat"));
  format_->setAccessibleName(QStringLiteral("Format"));
  // chosenFormat() reads the format from the position: index 1 is GIF, so the order of these two
  // items matters.
  format_->addItem(QStringLiteral("Animated WebP (smaller, sharper)"));
  format_->addItem(QStringLiteral("Animated GIF (plays everywhere)"));
  formatLabel->setBuddy(format_);
  formatRow->addWidget(formatLabel);
  formatRow->addWidget(format_, 1);
  col->addLayout(formatRow);

  progress_ = new QProgressBar(this);
  progress_->setRange(0, 100);
  progress_->setValue(0);
  progress_->setAccessibleName(QStringLiteral("Progress"));
  progress_->hide();
  col->addWidget(progress_);
  message_ = new QLabel(this);
  message_->setObjectName(QStringLiteral("saveDayMessage"));
  message_->setWordWrap(true);
  // The message can hold typed paths and error texts, which QLabel might otherwise take for
  // markup.
  message_->setTextFormat(Qt::PlainText);
  message_->hide();
  col->addWidget(message_);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
  save_ = new QPushButton(QStringLiteral("Save"), this);
  save_->setDefault(true);
  buttons->addWidget(cancel_);
  buttons->addWidget(save_);
  col->addLayout(buttons);

  connect(format_, &QComboBox::currentIndexChanged, this, [this] { formatChanged(); });
  connect(browse_, &QPushButton::clicked, this, [this] { browse(); });
  connect(save_, &QPushButton::clicked, this, [this] { start(); });
  connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });
}

SaveDayDialog::~SaveDayDialog() {
  // Asks a save still under way to stop; run() then finds its QPointer null and leaves the widgets
  // alone.
  if (stop_) stop_->store(true);
}

QString SaveDayDialog::defaultFolder() {
  // The location may be empty or name a folder that does not exist; the home folder stands in
  // then.
  QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  if (!pictures.isEmpty() && QFileInfo(pictures).isDir()) return pictures;
  return QDir::homePath();
}

DayImaging::LapseFormat SaveDayDialog::chosenFormat() const {
  return format_->currentIndex() == 1 ? DayImaging::LapseFormat::gif : DayImaging::LapseFormat::webp;
}

void SaveDayDialog::formatChanged() {
  // The name follows the format; a name of the user's own without either ending is theirs.
  QString name = file_->text();
  for (const auto f : {DayImaging::LapseFormat::webp, DayImaging::LapseFormat::gif})
    if (name.endsWith(suffixOf(f), Qt::CaseInsensitive)) {
      // With GIF chosen, "day.webp" loses five characters and becomes "day.gif". The return keeps
      // the new ending from being matched in the next round.
      name.chop(suffixOf(f).size());
      file_->setText(name + suffixOf(chosenFormat()));
      return;
    }
}

void SaveDayDialog::browse() {
  const bool gif = chosenFormat() == DayImaging::LapseFormat::gif;
  const QString chosen = QFileDialog::getSaveFileName(
      this, QStringLiteral("Save today as"), file_->text(),
      gif ? QStringLiteral("Animated GIF (*.gif)") : QStringLiteral("Animated WebP (*.webp)"));
  // An empty answer means the picker was cancelled, so the old name stays. A name without the
  // ending is completed later, in start().
  if (!chosen.isEmpty()) file_->setText(chosen);
}

void SaveDayDialog::setRunning(bool running) {
  file_->setEnabled(!running);
  format_->setEnabled(!running);
  browse_->setEnabled(!running);
  save_->setEnabled(!running);
  // After a run the bar stays if it got beyond 0; run() then fills it on success or hides it on
  // failure.
  progress_->setVisible(running || progress_->value() > 0);
  cancel_->setText(running ? QStringLiteral("Stop") : QStringLiteral("Cancel"));
}

void SaveDayDialog::start() {
  // A save is still under way.
  if (stop_) return;
  QString destination = file_->text().trimmed();
  const auto say = [this](const QString& text) {
    message_->setText(text);
    message_->show();
  };
  if (destination.isEmpty()) return say(QStringLiteral("Give the file a name."));
  const QString suffix = suffixOf(chosenFormat());
  // Completed before the checks below, so they and the question about replacing concern the very
  // file that will be written. "clip.mp4" with GIF chosen becomes "clip.mp4.gif".
  if (!destination.endsWith(suffix, Qt::CaseInsensitive)) destination += suffix;
  destination = QFileInfo(destination).absoluteFilePath();
  const QFileInfo target(destination);
  if (!QFileInfo(target.absolutePath()).isDir())
    return say(QStringLiteral("The folder %1 does not exist.").arg(QDir::toNativeSeparators(target.absolutePath())));
  if (target.isDir()) return say(QStringLiteral("%1 is a folder.").arg(QDir::toNativeSeparators(destination)));
  if (target.exists() &&
      QMessageBox::question(this, QStringLiteral("Replace the file?"),
                            QStringLiteral("%1 exists already. Replace it?").arg(target.fileName())) !=
          QMessageBox::Yes)
    return;
  file_->setText(destination);
  message_->hide();
  progress_->setValue(0);
  // Made only after all the checks, so a refusal leaves the dialog ready for another try. Each run
  // gets a new flag, since one raised by an earlier stop would end it at once.
  stop_ = std::make_shared<std::atomic<bool>>(false);
  setRunning(true);

  startDetached(run(this, state_.dayStrip(uri_), destination, chosenFormat(), stop_));
}

// The dialog may be destroyed while this waits, so everything but the store is taken by value and
// the dialog is reached through self. The store is a reference and must outlive the save.
QCoro::Task<> SaveDayDialog::run(QPointer<SaveDayDialog> self, DayStripStore& store, QString destination,
                                 DayImaging::LapseFormat format, DayImaging::Cancel stop) {
  int frames = 0;
  std::exception_ptr failure;
  try {
    auto saving = store.saveTimeLapse(
        destination, format,
        [self](int percent) {
          // Checked at each report, as the dialog can go between two of them.
          if (self) self->progress_->setValue(percent);
        },
        stop);
    frames = co_await std::move(saving);
  } catch (...) {
    // Kept for later, so that success and failure share the clean-up below.
    failure = std::current_exception();
  }
  // Without a dialog there is nobody to tell, and a failure is dropped.
  if (!self) co_return;
  self->stop_.reset();
  // Comes before the outcome is shown, because it sets the button to "Cancel" and success then
  // changes that to "Close".
  self->setRunning(false);
  if (!failure) {
    self->progress_->setValue(100);
    self->message_->setText(
        QStringLiteral("Saved %1 pictures to %2.").arg(frames).arg(QDir::toNativeSeparators(destination)));
    self->cancel_->setText(QStringLiteral("Close"));
    self->save_->hide();
  } else {
    self->progress_->setValue(0);
    self->progress_->hide();
    // The flag is looked at only after a failure: a stop that came too late, with the file already
    // written, is reported as saved. A failure with the flag raised counts as the user's stop,
    // whatever the error was.
    self->message_->setText(stop->load() ? QStringLiteral("Stopped; nothing was saved.")
                                         : QStringLiteral("Could not save: ") + errorText(failure));
  }
  self->message_->show();
}

// Cancel and Escape both come here. During a save the first call only raises the flag; once run()
// has cleared stop_, the next call closes the dialog.
void SaveDayDialog::reject() {
  // Stop, not close: the dialog says when the helper has let go.
  if (stop_) {
    stop_->store(true);
    return;
  }
  QDialog::reject();
}

}  // namespace quorvel
