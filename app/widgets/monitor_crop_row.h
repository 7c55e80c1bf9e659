#pragma once
// The row under the home screen's controls: the selected monitor's crop preview of the current
// picture on a black background, with the status line over it, a spinner until the picture
// exists and a failure card when it could not be had.
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>
#include <optional>
#include <utility>

class QLabel;
class QPushButton;

namespace quorvel {

class AppState;
class CropPreview;
class DayStripBar;
class ProgressRing;

class MonitorCropRow : public QWidget {
  Q_OBJECT
 public:
  explicit MonitorCropRow(AppState& state, QWidget* parent = nullptr);
  ~MonitorCropRow() override;

  CropPreview* preview() const { return preview_; }
  // Today's pictures of the chosen place under the preview, from two pictures on; a past one
  // chosen there is what the preview shows until the strip goes back to live.
  DayStripBar* dayStrip() const { return strip_; }
  // Beside the strip: "Keep on the desktop" while a past picture is chosen, "Back to live"
  // while one is kept.
  QPushButton* keepButton() const { return keepButton_; }
  QPushButton* liveButton() const { return liveButton_; }
  // "Save today as…", with the strip.
  QPushButton* saveButton() const { return saveButton_; }
  // At the preview's top right while the crop can move: the centre onto the picture's most
  // interesting region for this monitor.
  QPushButton* autoFrameButton() const { return autoFrameButton_; }
  bool showsSpinner() const;
  // The failure card: shown when the picture could not be downloaded and none is on disk.
  bool showsError() const;
  QWidget* errorCard() const { return errorCard_; }
  // The preview's place for the given space and monitor aspect ratio.
  static QRect previewRect(const QSize& area, double aspect);
  // The preview shows what the desktop shows; this takes a look at the chosen place's own
  // picture instead while the desktop shows another (the desktop is left alone). The look
  // ends by itself once the desktop or the choice changes.
  void setLookAtChosen(bool on);
  bool lookingAtChosen() const;
  // The place whose picture the preview shows and whose crop the frame edits; -1 for none.
  int previewedIndex() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void sync();
  void placeChildren();
  // Gives the strip the chosen place's frames; true when it appears or goes.
  bool syncStrip();
  bool stripShown() const;
  bool keptHere() const;

  AppState& state_;
  int listenerId_ = 0;
  bool dirty_ = true;
  bool havePicture_ = false;
  double aspect_ = 16.0 / 9.0;
  CropPreview* preview_ = nullptr;
  DayStripBar* strip_ = nullptr;
  QString pastFile_;  // the past picture chosen on the strip; empty for live
  // The look at the chosen place: the shown and the chosen place when it began.
  std::optional<std::pair<int, int>> look_;
  bool syncingStrip_ = false;
  QPushButton* keepButton_ = nullptr;
  QPushButton* liveButton_ = nullptr;
  QPushButton* saveButton_ = nullptr;
  QPushButton* autoFrameButton_ = nullptr;
  bool framing_ = false;
  ProgressRing* spinner_ = nullptr;
  QWidget* errorCard_ = nullptr;
  QLabel* errorText_ = nullptr;
  QLabel* status_ = nullptr;
  QString statusText_;
  QString errorShown_;  // the failure text the card stands for, empty when none
  QString causeShown_;
};

}  // namespace quorvel
