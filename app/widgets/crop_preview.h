#pragma once
// The crop preview: the current picture seen through a frame of the monitor's shape, which
// the user drags to choose the part of the picture that becomes the wallpaper. It paints and
// handles input; its PreviewDecoder reads and decodes the picture.
#include <QColor>
#include <QPointF>
#include <QSizeF>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "imaging/display_types.h"
#include "imaging/imaging.h"

namespace quorvel {

class PreviewDecoder;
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
  // The spinner's colour on the black box: the accent, lightened for a dark background.
  static QColor spinnerColor();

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
  QSize decodedSize() const;
  int decodeCount() const;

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

  PreviewDecoder* decoder_ = nullptr;
  ProgressRing* spinner_ = nullptr;
  bool keyMoved_ = false;  // a key moved the centre and its save is due on release
};

}  // namespace quorvel
