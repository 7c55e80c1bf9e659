/*
 * Shows one monitor's crop of a picture and lets the user move it by mouse or keyboard.
 * setConfig() notices a new or rewritten file and has the decoder read its size; finishSizeLoad()
 * accepts the answer, and requestDecode() then asks for an image fit for the screen, which
 * paintEvent() draws. cropGeometry() is the common base of drawing, hints, cursor and moves. A
 * move never changes config_ here: it is reported through onCenterChanged and takes effect when
 * the owner passes the new centre back to setConfig().
 */
#include "app/widgets/crop_preview.h"

#include <QFileInfo>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <algorithm>
#include <cmath>

#include "app/widgets/preview_decoder.h"
#include "app/widgets/progress_ring.h"
#include "app/widgets/theme.h"
#include "imaging/imaging.h"

namespace quorvel {

namespace {

// A press becomes a drag once the pointer has moved this far; a mouse is precise, so a small
// nudge of the frame must not be swallowed.
constexpr int kPanSlop = 3;

// The corner badge: one integer in white on a dark rounded box.
struct Chip {
  // The box is the text's width plus 12 but at least 20, so a single digit does not get a sliver.
  // save() and restore() keep the font, pen and brush from leaking into the caller's painting.
  static void paint(QPainter& p, const QPoint& topLeft, int value) {
    QFont f = p.font();
    f.setPointSizeF(9);
    f.setWeight(QFont::Bold);
    const QString text = QString::number(value);
    const QFontMetrics fm(f);
    const QRect box(topLeft, QSize(std::max(fm.horizontalAdvance(text) + 12, 20), fm.height() + 4));
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 170));
    p.drawRoundedRect(box, 5, 5);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(box, Qt::AlignCenter, text);
    p.restore();
  }
};

}  // namespace

// ---- CropPreview ---------------------------------------------------------------------------

CropPreview::CropPreview(QWidget* parent) : QWidget(parent) {
  setFocusPolicy(Qt::StrongFocus);
  setAccessibleName(QStringLiteral("Crop preview"));
  // Runs before decoder_ exists. That works because pictureSize_ is still empty and
  // pictureUsable() checks it first, so the decoder is not touched.
  describe();
  spinner_ = new ProgressRing(28, 2.0, this);
  spinner_->setColor(spinnerColor());
  decoder_ = new PreviewDecoder(this);
  connect(decoder_, &PreviewDecoder::sizeRead, this, &CropPreview::finishSizeLoad);
  connect(decoder_, &PreviewDecoder::requestAgain, this, [this](bool settled) { requestDecode(settled); });
  // A new image can make the picture usable, so the cursor, the hint and the spinner are brought
  // up to date with it. The last call asks again for the size needed now, since the widget may
  // have changed while the decoder worked.
  connect(decoder_, &PreviewDecoder::decoded, this, [this] {
    updateCursor();
    syncSpinner();
    update();
    Q_EMIT pictureDecoded();
    requestDecode();
  });
}

CropPreview::~CropPreview() = default;

QColor CropPreview::spinnerColor() { return QColor(0x4C, 0xDA, 0xDA); }

// Gives 0 for an empty path, a missing file or an unknown time, so a file that disappears also
// counts as a change against the time loaded before.
qint64 CropPreview::mtime(const QString& path) {
  if (path.isEmpty()) return 0;
  const QFileInfo info(path);
  if (!info.exists()) return 0;
  const QDateTime t = info.lastModified();
  return t.isValid() ? t.toMSecsSinceEpoch() : 0;
}

void CropPreview::setConfig(CropPreviewConfig config) {
  const CropPreviewConfig old = std::exchange(config_, std::move(config));
  // A synchronous look at the file at every rebuild: a file rewritten under the same path
  // must be noticed even while a drag runs.
  const qint64 m = mtime(config_.file);
  const bool pathChanged = config_.file != loadedPath_;
  if (pathChanged || m != loadedTime_) {
    // The same file rewritten: a drag in progress stops following the pointer.
    if (!pathChanged) forgetDrag();
    // The owner may call setConfig() many times while a read is under way; the pending pair keeps
    // the same read from starting twice. Until the answer comes, the earlier picture and its size
    // stay in use.
    if (pendingPath_ != config_.file || pendingTime_ != m) {
      pendingPath_ = config_.file;
      pendingTime_ = m;
      startSizeLoad();
    }
  }
  // Only the values that change the drawing are compared. New callbacks alone are taken over
  // without a repaint.
  if (old.center != config_.center || old.monitorSize != config_.monitorSize || old.label != config_.label ||
      old.file != config_.file) {
    requestDecode();
    updateCursor();
    syncSpinner();
    update();
  }
}

void CropPreview::startSizeLoad() { decoder_->readSize(pendingPath_, pendingTime_); }

void CropPreview::finishSizeLoad(const QString& path, qint64 m, std::optional<DisplaySize> size) {
  // Clears the pending pair only when this answer is the one awaited; a late answer must not wipe
  // out a newer request. It happens before the check below, so if the file was rewritten during
  // the read, the next setConfig() can start again.
  if (pendingPath_ == path && pendingTime_ == m) {
    pendingPath_.clear();
    pendingTime_ = -1;
  }
  // A newer load is on its way when the file or its time moved on meanwhile.
  if (path != config_.file || mtime(path) != m) return;
  // A size below 1 counts as unreadable, which keeps the divisions by width and height away from
  // zero.
  if (size && !(size->width >= 1 && size->height >= 1)) size.reset();
  pictureSize_ = size;
  // The drag's start is stored in pixels of the previous picture and means nothing in the new one.
  forgetDrag();
  // Recorded even when no size could be read: the same unreadable file is then not tried again at
  // every setConfig(), only once its path or time changes. The spinner shows meanwhile.
  loadedPath_ = path;
  loadedTime_ = m;
  decoder_->setPicture(loadedPath_, pictureKey(), pictureSize_);
  requestDecode();
  updateCursor();
  syncSpinner();
  update();
  Q_EMIT sizeLoaded();
}

// Without a start point mouseMoveEvent() does nothing more, though dragging_ stays set until the
// button is released.
void CropPreview::forgetDrag() {
  dragStartCenter_.reset();
  dragStartPointer_.reset();
}

// The time is part of the key, so a file rewritten under the same path counts as a different
// picture.
QString CropPreview::pictureKey() const { return loadedPath_ + QLatin1Char('-') + QString::number(loadedTime_); }

QRect CropPreview::pictureArea() const { return rect().adjusted(kBorder, kBorder, -kBorder, -kBorder); }

// Works out the crop in picture pixels and the scale to the screen; empty while there is no size,
// no room to draw or no valid crop. A caller that gets a value may therefore read pictureSize_
// without a check of its own.
std::optional<CropPreview::Geometry> CropPreview::cropGeometry() const {
  if (!pictureSize_) return std::nullopt;
  const double W = pictureSize_->width;
  const double H = pictureSize_->height;
  const QRect area = pictureArea();
  if (area.width() <= 0 || area.height() <= 0) return std::nullopt;
  const QSizeF& m = config_.monitorSize;
  // Without a monitor height the picture's own shape is used, which avoids a division by zero.
  const double aspect = m.height() > 0 ? m.width() / m.height() : W / H;
  Geometry g;
  try {
    // The centre is held as fractions of the picture and turned into pixels here. The height is
    // passed before the width.
    g.rect = CropService::rect(aspect, config_.center.x() * W, config_.center.y() * H, H, W);
  } catch (...) {
    return std::nullopt;
  }
  if (g.rect.width <= 0) return std::nullopt;
  // Screen units per picture pixel: a crop 6000 wide in an area of 300 gives 0.05.
  g.scale = area.width() / static_cast<double>(g.rect.width);
  // A difference of one pixel does not count as room to move: with a picture 4000 wide, a crop of
  // 3999 is fixed and one of 3998 can move.
  g.canMoveX = g.rect.width < W - 1;
  g.canMoveY = g.rect.height < H - 1;
  return g;
}

// The size alone is not enough, as the decoder must also have something to show. The order matters
// in the constructor, where decoder_ is not set yet.
bool CropPreview::pictureUsable() const { return pictureSize_ && decoder_->usable(); }

bool CropPreview::canMoveHorizontally() const {
  const auto g = cropGeometry();
  return pictureUsable() && g && g->canMoveX;
}

bool CropPreview::canMoveVertically() const {
  const auto g = cropGeometry();
  return pictureUsable() && g && g->canMoveY;
}

QString CropPreview::hint() const {
  const bool x = canMoveHorizontally();
  const bool y = canMoveVertically();
  if (x && y) return QStringLiteral("drag to frame");
  if (y) return QStringLiteral("drag up/down");
  if (x) return QStringLiteral("drag left/right");
  return {};
}

bool CropPreview::showsSpinner() const { return !pictureUsable(); }

QFont CropPreview::hintFont() const {
  QFont f = font();
  f.setPointSizeF(10);
  return f;
}

QRect CropPreview::hintRect() const {
  const QString text = hint();
  if (text.isEmpty()) return {};
  const QFontMetrics fm(hintFont());
  const QRect area = pictureArea();
  const QSize pill(fm.horizontalAdvance(text) + 14, fm.height() + 2);
  // QRect::bottom() is the last row inside the area, hence the + 1. For an area from 0 with a
  // height of 100 and a pill of 16, the top is 99 - 4 - 16 + 1 = 80, which leaves 4 free below.
  return QRect(area.x() + (area.width() - pill.width()) / 2, area.bottom() - 4 - pill.height() + 1, pill.width(),
               pill.height());
}

void CropPreview::syncSpinner() {
  const bool show = showsSpinner();
  if (show) spinner_->move((width() - spinner_->width()) / 2, (height() - spinner_->height()) / 2);
  spinner_->setVisible(show);
}

void CropPreview::describe() {
  QString text = QStringLiteral("The part of the picture that becomes the wallpaper.");
  if (const QString h = hint(); !h.isEmpty())
    text += QStringLiteral(" Arrow keys move the frame (Shift: in larger steps), Home centres it; or ") + h +
            QStringLiteral(".");
  // Set only when it differs, because each call is announced to assistive tools and this runs at
  // every cursor update, many times in a drag.
  if (accessibleDescription() != text) setAccessibleDescription(text);
}

void CropPreview::updateCursor() {
  // The description names the same directions as the cursor, so both are renewed together.
  describe();
  const bool x = canMoveHorizontally();
  const bool y = canMoveVertically();
  if (x && y)
    setCursor(dragging_ ? Qt::ClosedHandCursor : Qt::OpenHandCursor);
  else if (x)
    setCursor(Qt::SizeHorCursor);
  else if (y)
    setCursor(Qt::SizeVerCursor);
  else
    unsetCursor();
}

// ---- Decoding ------------------------------------------------------------------------------

void CropPreview::requestDecode(bool settled) {
  // Does nothing while the widget is hidden; showEvent() asks again. The target covers the whole
  // picture, not just the crop, so the frame can move over one decoded image. A picture of 6000 ×
  // 4000 at scale 0.05 on a screen with a pixel ratio of 2 needs 600 × 400.
  const auto g = cropGeometry();
  if (!g || !isVisible()) return;
  const double W = pictureSize_->width;
  const double H = pictureSize_->height;
  const double dpr = devicePixelRatioF();
  // The size on screen, never more than the picture itself.
  const QSize target(static_cast<int>(std::min(std::ceil(W * g->scale * dpr), W)),
                     static_cast<int>(std::min(std::ceil(H * g->scale * dpr), H)));
  decoder_->request(target, dpr, settled);
}

QSize CropPreview::decodedSize() const { return decoder_->image().size(); }
int CropPreview::decodeCount() const { return decoder_->decodeCount(); }

// ---- Painting and events -------------------------------------------------------------------

void CropPreview::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The spinner is placed by hand and must be centred again, and the scale follows the width, so
  // another decoded size may be needed.
  syncSpinner();
  requestDecode();
  updateCursor();
}

void CropPreview::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  syncSpinner();
  requestDecode();
}

void CropPreview::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::black);
  const QRect area = pictureArea();
  const auto g = cropGeometry();
  if (g && pictureUsable()) {
    const double W = pictureSize_->width;
    const double H = pictureSize_->height;
    const double s = g->scale;
    // Placed by the unclamped centre: a centre outside what the crop allows shows black
    // beyond the picture's edge.
    const double left = area.x() + area.width() / 2.0 - config_.center.x() * W * s;
    // Puts the chosen centre in the middle of the area. Across, with an area of 300 from 0 and a
    // picture shown 600 wide, a centre of 0.5 gives left = 150 - 300 = -150, and 0.25 gives 0.
    const double top = area.y() + area.height() / 2.0 - config_.center.y() * H * s;
    const QRectF target(left, top, W * s, H * s);
    p.save();
    // The picture is usually larger than the area; the clip keeps it off the border.
    p.setClipRect(area);
    const QImage& decoded = decoder_->image();
    const double dpr = devicePixelRatioF();
    // The image is counted in device pixels and the target in logical ones, so it is divided by
    // the pixel ratio before they are compared. An image from before a resize, or one capped at
    // the picture's own size, differs and is scaled instead.
    const QSizeF decodedLogical(decoded.width() / dpr, decoded.height() / dpr);
    if (std::abs(decodedLogical.width() - target.width()) < 1.0 &&
        std::abs(decodedLogical.height() - target.height()) < 1.0) {
      // Decoded at the size on screen: a plain copy at a whole device pixel.
      p.drawImage(QPointF(std::round(left * dpr) / dpr, std::round(top * dpr) / dpr), decoded);
    } else {
      p.setRenderHint(QPainter::SmoothPixmapTransform);
      p.drawImage(target, decoded);
    }
    p.restore();

    Chip::paint(p, area.topLeft() + QPoint(6, 4), config_.label);

    const QString hintText = hint();
    if (!hintText.isEmpty()) {
      p.setFont(hintFont());
      const QRect box = hintRect();
      p.setRenderHint(QPainter::Antialiasing);
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(0, 0, 0, 110));
      p.drawRoundedRect(box, box.height() / 2.0, box.height() / 2.0);
      p.setPen(QColor(255, 255, 255, 190));
      p.drawText(box, Qt::AlignCenter, hintText);
    }
  }
  p.setRenderHint(QPainter::Antialiasing, false);
  p.setPen(QPen(theme::primary(), kBorder));
  p.setBrush(Qt::NoBrush);
  // A pen is centred on its path; the inset of half its width keeps the whole border inside the
  // widget.
  p.drawRect(QRectF(rect()).adjusted(kBorder / 2.0, kBorder / 2.0, -kBorder / 2.0, -kBorder / 2.0));
  if (hasFocus()) {
    // The keyboard focus: a white ring just inside the border.
    p.setPen(QPen(Qt::white, 2));
    p.drawRect(QRectF(rect()).adjusted(kBorder + 1, kBorder + 1, -kBorder - 1, -kBorder - 1));
  }
}

void CropPreview::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  update();
}

void CropPreview::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  update();
}

// Takes a centre in fractions and keeps the crop inside the picture. A crop 3000 wide in a picture
// of 4000 has a half of 0.375, so x stays within 0.375 and 0.625. When the crop is as wide as the
// picture or wider, the std::max keeps the upper bound from falling below the lower one, which
// std::clamp does not allow.
void CropPreview::moveCenterTo(QPointF target) {
  const auto g = cropGeometry();
  if (!g || !pictureSize_) return;
  const double W = pictureSize_->width;
  const double H = pictureSize_->height;
  const double halfW = g->rect.width / 2.0 / W;
  const double halfH = g->rect.height / 2.0 / H;
  const QPointF c(std::clamp(target.x(), halfW, std::max(halfW, 1.0 - halfW)),
                  std::clamp(target.y(), halfH, std::max(halfH, 1.0 - halfH)));
  if (config_.onCenterChanged) config_.onCenterChanged(config_.monitorIndex, c);
}

void CropPreview::keyPressEvent(QKeyEvent* event) {
  // Keys that cannot move anything go to the base class, which leaves them for the parent widget.
  if (!(canMoveHorizontally() || canMoveVertically())) return QWidget::keyPressEvent(event);
  // A step is a share of the whole picture, 1 % or 10 % with Shift, so it covers the same part at
  // any resolution.
  const double step = event->modifiers() & Qt::ShiftModifier ? 0.10 : 0.01;
  QPointF c = config_.center;
  switch (event->key()) {
    case Qt::Key_Left:
      c.rx() -= step;
      break;
    case Qt::Key_Right:
      c.rx() += step;
      break;
    case Qt::Key_Up:
      c.ry() -= step;
      break;
    case Qt::Key_Down:
      c.ry() += step;
      break;
    case Qt::Key_Home:
      c = QPointF(0.5, 0.5);
      break;
    default:
      return QWidget::keyPressEvent(event);
  }
  moveCenterTo(c);
  // Tells keyReleaseEvent() that there is a move to commit; a release whose press moved nothing
  // here must not save.
  keyMoved_ = true;
  event->accept();
}

void CropPreview::keyReleaseEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Home:
      // Saved once the key is let go, not at every repeat of a held key.
      if (!event->isAutoRepeat() && keyMoved_) {
        keyMoved_ = false;
        if (config_.onCenterCommitted) config_.onCenterCommitted();
      }
      event->accept();
      return;
    default:
      QWidget::keyReleaseEvent(event);
  }
}

void CropPreview::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  // Set even when the frame cannot move, so that a plain click still ends in onTap.
  pressed_ = true;
  dragging_ = false;
  pressPointer_ = event->globalPosition();
  if (canMoveHorizontally() || canMoveVertically()) {
    // Kept in picture pixels, as the drag is computed in them. A movable frame implies a known
    // size, so pictureSize_ can be read here.
    dragStartCenter_ = QPointF(config_.center.x() * pictureSize_->width, config_.center.y() * pictureSize_->height);
    dragStartPointer_ = event->globalPosition();
  }
}

void CropPreview::mouseMoveEvent(QMouseEvent* event) {
  if (!pressed_) return QWidget::mouseMoveEvent(event);
  const QPointF pointer = event->globalPosition();
  if (!dragging_) {
    if (!(canMoveHorizontally() || canMoveVertically())) return;
    // The distances in x and y are added: 2 across and 1 down make 3 and start the drag, 1 and 1
    // do not. The drag is still measured from the press, so the first few pixels are not lost.
    if ((pointer - pressPointer_).manhattanLength() < kPanSlop) return;
    dragging_ = true;
    updateCursor();
  }
  // Empty after forgetDrag(), for instance when the file was rewritten during the drag; the
  // pointer is then ignored until the next press.
  if (!dragStartCenter_ || !dragStartPointer_) return;
  const auto g = cropGeometry();
  if (!g || g->scale <= 0) return;
  const double W = pictureSize_->width;
  const double H = pictureSize_->height;
  // Horizontally the centre follows the pointer; vertically it moves against it.
  double x = dragStartCenter_->x() + (pointer.x() - dragStartPointer_->x()) / g->scale;
  // Dividing by the scale turns screen distance into picture pixels: 10 at a scale of 0.05 are
  // 200. The distance is taken from the start of the drag rather than the last event, so
  // overshooting an edge and coming back brings no drift.
  double y = dragStartCenter_->y() - (pointer.y() - dragStartPointer_->y()) / g->scale;
  x = std::clamp(x, g->rect.width / 2.0, std::max(g->rect.width / 2.0, W - g->rect.width / 2.0));
  y = std::clamp(y, g->rect.height / 2.0, std::max(g->rect.height / 2.0, H - g->rect.height / 2.0));
  // Back to fractions of the picture, the form in which config_ holds the centre.
  if (config_.onCenterChanged) config_.onCenterChanged(config_.monitorIndex, QPointF(x / W, y / H));
}

void CropPreview::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !pressed_) return QWidget::mouseReleaseEvent(event);
  pressed_ = false;
  QPointer<CropPreview> self(this);
  // The drag state is cleared before the callbacks run, so an owner that calls setConfig() from
  // one finds the gesture finished. A drag commits the centre once, at its end; a press that never
  // became a drag is a tap.
  if (dragging_) {
    dragging_ = false;
    forgetDrag();
    updateCursor();
    if (config_.onCenterCommitted) config_.onCenterCommitted();
  } else {
    forgetDrag();
    if (config_.onTap) config_.onTap();
  }
}

}  // namespace quorvel
