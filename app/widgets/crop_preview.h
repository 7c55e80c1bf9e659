#pragma once
// The crop preview: the current picture seen through a frame of the monitor's shape, which
// the user drags to choose the part of the picture that becomes the wallpaper; and the row
// that wires one preview to the app state.
#include <QImage>
#include <QLabel>
#include <QPointF>
#include <QSizeF>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>

#include "imaging/display_types.h"
#include "imaging/imaging.h"

namespace quorvel {

class AppState;
class ProgressRing;

struct CropPreviewConfig {
  QString file;
  QSizeF monitorSize;  // only width ÷ height is used
  int monitorIndex = 0;
  int label = 1;                                                          // shown in the corner badge
  QPointF center{0.5, 0.5};                                               // fractions of the picture's width and height
  std::function<void(int monitorIndex, QPointF center)> onCenterChanged;  // every drag movement
  std::function<void()> onCenterCommitted;                                // the drag ended
  std::function<void()> onTap;
};

class CropPreview : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kBorder = 2;

  explicit CropPreview(QWidget* parent = nullptr);
  ~CropPreview() override;

  void setConfig(CropPreviewConfig config);
  const CropPreviewConfig& config() const { return config_; }

  // The file's modification time in whole milliseconds since the epoch, 0 when it cannot be
  // examined.
  static qint64 mtime(const QString& path);

  // What the preview currently shows (for the row and for tests).
  std::optional<DisplaySize> pictureSize() const { return pictureSize_; }
  bool canMoveHorizontally() const;
  bool canMoveVertically() const;
  // "drag to frame", "drag up/down", "drag left/right", or empty when the frame cannot move.
  QString hint() const;
  // Where the hint is drawn, in the preview's coordinates; empty without a hint.
  QRect hintRect() const;
  bool showsSpinner() const;
  bool isDragging() const { return dragging_; }
  // The part of the box inside the border, where the picture is drawn.
  QRect pictureArea() const;
  // The decoded picture's size in device pixels (empty before the first decode).
  QSize decodedSize() const { return decoded_.size(); }
  int decodeCount() const { return decodeCount_; }

 Q_SIGNALS:
  // A size load or a decode finished (tests wait for these).
  void sizeLoaded();
  void pictureDecoded();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  // Arrow keys move the frame by 1 % of the picture (10 % with Shift) and Home centres it;
  // each step is saved as a drag's end is.
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  struct Geometry {
    CropRect rect;
    double scale = 0;  // screen points per picture pixel
    bool canMoveX = false;
    bool canMoveY = false;
  };
  std::optional<Geometry> cropGeometry() const;
  bool pictureUsable() const;
  void startSizeLoad();
  void finishSizeLoad(const QString& path, qint64 m, std::optional<DisplaySize> size);
  void forgetDrag();
  // `settled`: the size on screen has stopped changing (no further resize is expected).
  void requestDecode(bool settled = false);
  void finishDecode(const QString& key, QSize target, QImage image);
  QString pictureKey() const;
  void updateCursor();
  void syncSpinner();
  QFont hintFont() const;
  // The centre (fractions) moved to `target`, clamped to where the frame can go.
  void moveCenterTo(QPointF target);
  void describe();

  friend struct CropPreviewAccess;

  CropPreviewConfig config_;
  std::optional<DisplaySize> pictureSize_;
  QString loadedPath_;
  qint64 loadedTime_ = -1;
  // The size load on its way, so a burst of rebuilds starts only one.
  QString pendingPath_;
  qint64 pendingTime_ = -1;

  // Drag state.
  bool pressed_ = false;
  bool dragging_ = false;
  QPointF pressPointer_;
  std::optional<QPointF> dragStartCenter_;   // picture pixels
  std::optional<QPointF> dragStartPointer_;  // screen coordinates

  // The picture decoded at the size on screen; keyed by path and modification time.
  QImage decoded_;
  QString decodedKey_;
  std::optional<DisplaySize> decodedPictureSize_;
  QString failedKey_;
  QString pendingDecodeKey_;
  QSize pendingDecodeSize_;
  QTimer redecodeDelay_;
  int decodeCount_ = 0;

  ProgressRing* spinner_ = nullptr;
  bool keyMoved_ = false;  // a key moved the centre and its save is due on release
};

// Shows the selected monitor's preview of the current picture, on a black background, with
// the status line over it.
class MonitorCropRow : public QWidget {
  Q_OBJECT
 public:
  explicit MonitorCropRow(AppState& state, QWidget* parent = nullptr);
  ~MonitorCropRow() override;

  CropPreview* preview() const { return preview_; }
  bool showsSpinner() const;
  // The failure card: shown when the picture could not be downloaded and none is on disk.
  bool showsError() const;
  QWidget* errorCard() const { return errorCard_; }
  // The preview's place for the given space and monitor aspect ratio.
  static QRect previewRect(const QSize& area, double aspect);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void sync();
  void placeChildren();

  AppState& state_;
  int listenerId_ = 0;
  bool dirty_ = true;
  bool havePicture_ = false;
  double aspect_ = 16.0 / 9.0;
  CropPreview* preview_ = nullptr;
  ProgressRing* spinner_ = nullptr;
  QWidget* errorCard_ = nullptr;
  QLabel* errorText_ = nullptr;
  QLabel* status_ = nullptr;
  QString statusText_;
  QString errorShown_;  // the failure text the card stands for, empty when none
};

}  // namespace quorvel
