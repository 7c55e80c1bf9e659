#include "app/widgets/crop_preview.h"

#include <QApplication>
#include <QFileInfo>
#include <QImageReader>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QThreadPool>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/providers/app_state.h"
#include "imaging/image_budget_qt.h"
#include "app/utils/async.h"
#include "imaging/imaging.h"
#include "app/widgets/progress_ring.h"
#include "app/widgets/theme.h"

namespace quorvel {

namespace {

// A window resize changes the size on screen at every step; the picture is decoded again
// once the size has settled, and drawn scaled meanwhile.
constexpr int kRedecodeDelayMs = 150;

// A press becomes a drag once the pointer has moved this far; a mouse is precise, so a small
// nudge of the frame must not be swallowed.
constexpr int kPanSlop = 3;

// The top of the picture area that the compact layout's "Locations" tab may cover.
constexpr int kOverlayClearance = 60;

// The spinner's colour on the black box: the accent, lightened for a dark background.
const QColor kSpinnerOnBlack(0x4C, 0xDA, 0xDA);

// The corner badge: one integer in white on a dark rounded box.
struct Chip {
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

QCoro::Task<> loadSizeTask(QPointer<CropPreview> self, QString path, qint64 m,
                           std::function<void(CropPreview*, const QString&, qint64, std::optional<DisplaySize>)> done) {
  std::optional<DisplaySize> size;
  try {
    size = co_await ImageSizeReader::tryReadUprightSize(path);
  } catch (...) {
    size.reset();
  }
  if (self) done(self.data(), path, m, size);
}

}  // namespace

// ---- CropPreview ---------------------------------------------------------------------------

CropPreview::CropPreview(QWidget* parent) : QWidget(parent) {
  setFocusPolicy(Qt::StrongFocus);
  setAccessibleName(QStringLiteral("Crop preview"));
  describe();
  spinner_ = new ProgressRing(28, 2.0, this);
  spinner_->setColor(kSpinnerOnBlack);
  redecodeDelay_.setSingleShot(true);
  redecodeDelay_.setInterval(kRedecodeDelayMs);
  connect(&redecodeDelay_, &QTimer::timeout, this, [this] { requestDecode(true); });
}

CropPreview::~CropPreview() = default;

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
    if (pendingPath_ != config_.file || pendingTime_ != m) {
      pendingPath_ = config_.file;
      pendingTime_ = m;
      startSizeLoad();
    }
  }
  if (old.center != config_.center || old.monitorSize != config_.monitorSize || old.label != config_.label ||
      old.file != config_.file) {
    requestDecode();
    updateCursor();
    syncSpinner();
    update();
  }
}

void CropPreview::startSizeLoad() {
  loadSizeTask(QPointer<CropPreview>(this), pendingPath_, pendingTime_,
               [](CropPreview* self, const QString& path, qint64 m, std::optional<DisplaySize> size) {
                 self->finishSizeLoad(path, m, size);
               });
}

void CropPreview::finishSizeLoad(const QString& path, qint64 m, std::optional<DisplaySize> size) {
  if (pendingPath_ == path && pendingTime_ == m) {
    pendingPath_.clear();
    pendingTime_ = -1;
  }
  // A newer load is on its way when the file or its time moved on meanwhile.
  if (path != config_.file || mtime(path) != m) return;
  if (size && !(size->width >= 1 && size->height >= 1)) size.reset();
  pictureSize_ = size;
  forgetDrag();
  loadedPath_ = path;
  loadedTime_ = m;
  requestDecode();
  updateCursor();
  syncSpinner();
  update();
  Q_EMIT sizeLoaded();
}

void CropPreview::forgetDrag() {
  dragStartCenter_.reset();
  dragStartPointer_.reset();
}

QString CropPreview::pictureKey() const { return loadedPath_ + QLatin1Char('-') + QString::number(loadedTime_); }

QRect CropPreview::pictureArea() const { return rect().adjusted(kBorder, kBorder, -kBorder, -kBorder); }

std::optional<CropPreview::Geometry> CropPreview::cropGeometry() const {
  if (!pictureSize_) return std::nullopt;
  const double W = pictureSize_->width;
  const double H = pictureSize_->height;
  const QRect area = pictureArea();
  if (area.width() <= 0 || area.height() <= 0) return std::nullopt;
  const QSizeF& m = config_.monitorSize;
  const double aspect = m.height() > 0 ? m.width() / m.height() : W / H;
  Geometry g;
  try {
    g.rect = CropService::rect(aspect, config_.center.x() * W, config_.center.y() * H, H, W);
  } catch (...) {
    return std::nullopt;
  }
  if (g.rect.width <= 0) return std::nullopt;
  g.scale = area.width() / static_cast<double>(g.rect.width);
  g.canMoveX = g.rect.width < W - 1;
  g.canMoveY = g.rect.height < H - 1;
  return g;
}

bool CropPreview::pictureUsable() const {
  if (!pictureSize_ || decoded_.isNull()) return false;
  if (decodedKey_ == pictureKey()) return true;
  // A picture rewritten under the same shape (the next download of the same camera) keeps
  // showing the previous decode until the new one is ready, instead of flashing black.
  return failedKey_ != pictureKey() && decodedPictureSize_ == *pictureSize_;
}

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
  if (accessibleDescription() != text) setAccessibleDescription(text);
}

void CropPreview::updateCursor() {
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
  const auto g = cropGeometry();
  if (!g || !isVisible()) return;
  const QString key = pictureKey();
  if (failedKey_ == key) return;
  const double W = pictureSize_->width;
  const double H = pictureSize_->height;
  const double dpr = devicePixelRatioF();
  // The size on screen, never more than the picture itself.
  const QSize target(static_cast<int>(std::min(std::ceil(W * g->scale * dpr), W)),
                     static_cast<int>(std::min(std::ceil(H * g->scale * dpr), H)));
  if (target.isEmpty()) return;
  if (decodedKey_ == key && decoded_.size() == target) return;
  if (pendingDecodeKey_ == key && pendingDecodeSize_ == target) return;
  if (decodedKey_ == key && !decoded_.isNull() && !settled) {
    // Only the size changed (a resize in progress): draw the old decode scaled until the
    // size has settled.
    redecodeDelay_.start();
    return;
  }
  pendingDecodeKey_ = key;
  pendingDecodeSize_ = target;
  const QString path = loadedPath_;
  QPointer<CropPreview> self(this);
  QThreadPool::globalInstance()->start([self, path, key, target] {
    QImageReader reader(path);
    reader.setAutoTransform(true);
    QSize request = target;
    // The reader scales the stored frame, before it is turned upright.
    if (reader.transformation() & QImageIOHandler::TransformationRotate90) request.transpose();
    reader.setScaledSize(request);
    QImage image = fitsPixelBudget(reader) ? reader.read() : QImage();  // never decode a bomb
    if (!image.isNull() && image.format() != QImage::Format_RGB32) image = image.convertToFormat(QImage::Format_RGB32);
    QMetaObject::invokeMethod(
        qApp,
        [self, key, target, image = std::move(image)]() mutable {
          if (self) self->finishDecode(key, target, std::move(image));
        },
        Qt::QueuedConnection);
  });
}

void CropPreview::finishDecode(const QString& key, QSize target, QImage image) {
  if (pendingDecodeKey_ == key && pendingDecodeSize_ == target) {
    pendingDecodeKey_.clear();
    pendingDecodeSize_ = QSize();
  }
  if (key != pictureKey()) {
    requestDecode();
    return;
  }
  ++decodeCount_;
  if (image.isNull()) {
    // Undecodable: the spinner stays until the file changes.
    failedKey_ = key;
    decoded_ = QImage();
    decodedKey_.clear();
    decodedPictureSize_.reset();
  } else {
    failedKey_.clear();
    decoded_ = std::move(image);
    decoded_.setDevicePixelRatio(devicePixelRatioF());
    decodedKey_ = key;
    decodedPictureSize_ = pictureSize_;
  }
  updateCursor();
  syncSpinner();
  update();
  Q_EMIT pictureDecoded();
  requestDecode();
}

// ---- Painting and events -------------------------------------------------------------------

void CropPreview::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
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
    const double top = area.y() + area.height() / 2.0 - config_.center.y() * H * s;
    const QRectF target(left, top, W * s, H * s);
    p.save();
    p.setClipRect(area);
    const double dpr = devicePixelRatioF();
    const QSizeF decodedLogical(decoded_.width() / dpr, decoded_.height() / dpr);
    if (std::abs(decodedLogical.width() - target.width()) < 1.0 &&
        std::abs(decodedLogical.height() - target.height()) < 1.0) {
      // Decoded at the size on screen: a plain copy at a whole device pixel.
      p.drawImage(QPointF(std::round(left * dpr) / dpr, std::round(top * dpr) / dpr), decoded_);
    } else {
      p.setRenderHint(QPainter::SmoothPixmapTransform);
      p.drawImage(target, decoded_);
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
  if (!(canMoveHorizontally() || canMoveVertically())) return QWidget::keyPressEvent(event);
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
  pressed_ = true;
  dragging_ = false;
  pressPointer_ = event->globalPosition();
  if (canMoveHorizontally() || canMoveVertically()) {
    dragStartCenter_ = QPointF(config_.center.x() * pictureSize_->width, config_.center.y() * pictureSize_->height);
    dragStartPointer_ = event->globalPosition();
  }
}

void CropPreview::mouseMoveEvent(QMouseEvent* event) {
  if (!pressed_) return QWidget::mouseMoveEvent(event);
  const QPointF pointer = event->globalPosition();
  if (!dragging_) {
    if (!(canMoveHorizontally() || canMoveVertically())) return;
    if ((pointer - pressPointer_).manhattanLength() < kPanSlop) return;
    dragging_ = true;
    updateCursor();
  }
  if (!dragStartCenter_ || !dragStartPointer_) return;
  const auto g = cropGeometry();
  if (!g || g->scale <= 0) return;
  const double W = pictureSize_->width;
  const double H = pictureSize_->height;
  // Horizontally the centre follows the pointer; vertically it moves against it.
  double x = dragStartCenter_->x() + (pointer.x() - dragStartPointer_->x()) / g->scale;
  double y = dragStartCenter_->y() - (pointer.y() - dragStartPointer_->y()) / g->scale;
  x = std::clamp(x, g->rect.width / 2.0, std::max(g->rect.width / 2.0, W - g->rect.width / 2.0));
  y = std::clamp(y, g->rect.height / 2.0, std::max(g->rect.height / 2.0, H - g->rect.height / 2.0));
  if (config_.onCenterChanged) config_.onCenterChanged(config_.monitorIndex, QPointF(x / W, y / H));
}

void CropPreview::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !pressed_) return QWidget::mouseReleaseEvent(event);
  pressed_ = false;
  QPointer<CropPreview> self(this);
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

// ---- MonitorCropRow ------------------------------------------------------------------------

MonitorCropRow::MonitorCropRow(AppState& state, QWidget* parent) : QWidget(parent), state_(state) {
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::black);
  setPalette(pal);
  setMinimumSize(80, 60);

  preview_ = new CropPreview(this);
  preview_->hide();
  spinner_ = new ProgressRing(36, 3.0, this);
  spinner_->setColor(kSpinnerOnBlack);
  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("cropRowStatus"));
  status_->setAttribute(Qt::WA_TransparentForMouseEvents);
  QFont f = status_->font();
  f.setPointSizeF(11);
  f.setWeight(QFont::Light);
  status_->setFont(f);
  // A dark veil keeps the light text readable over a bright picture.
  status_->setStyleSheet(
      QStringLiteral("QLabel { color: rgba(255, 255, 255, 225); background: rgba(0, 0, 0, 120); border-radius: 4px;"
                     " padding: 0px 6px; }"));
  // A picture that could not be had says so and offers to try again, instead of a spinner
  // that never stops.
  errorCard_ = new QWidget(this);
  errorCard_->setObjectName(QStringLiteral("previewError"));
  {
    auto* col = new QVBoxLayout(errorCard_);
    col->setContentsMargins(16, 12, 16, 12);
    col->setSpacing(10);
    errorText_ = new QLabel(errorCard_);
    errorText_->setObjectName(QStringLiteral("previewErrorText"));
    errorText_->setAlignment(Qt::AlignCenter);
    errorText_->setWordWrap(true);
    errorText_->setTextFormat(Qt::PlainText);
    errorText_->setStyleSheet(QStringLiteral("QLabel { color: rgba(255, 255, 255, 230); background: transparent; }"));
    auto* retry = new QPushButton(QStringLiteral("Retry"), errorCard_);
    retry->setObjectName(QStringLiteral("retryButton"));
    retry->setAccessibleName(QStringLiteral("Retry"));
    retry->setCursor(Qt::PointingHandCursor);
    retry->setStyleSheet(
        QStringLiteral("QPushButton { color: white; background: transparent; border: 1px solid rgba(255, 255, 255, "
                       "160); border-radius: 16px; padding: 6px 22px; }"
                       "QPushButton:hover { background: rgba(255, 255, 255, 30); }"
                       "QPushButton:focus { border: 2px solid %1; }")
            .arg(kSpinnerOnBlack.name()));
    connect(retry, &QPushButton::clicked, this, [this] { startDetached(state_.refreshPreview()); });
    col->addWidget(errorText_);
    col->addWidget(retry, 0, Qt::AlignHCenter);
  }
  errorCard_->hide();
  // The hint appears once the picture is known: keep the status clear of it.
  connect(preview_, &CropPreview::pictureDecoded, this, [this] { placeChildren(); });
  connect(preview_, &CropPreview::sizeLoaded, this, [this] { placeChildren(); });
  placeChildren();

  listenerId_ = state_.addListener([this] {
    // Nothing is laid out or painted for a hidden window; catch up when it shows.
    if (!isVisible()) {
      dirty_ = true;
      return;
    }
    sync();
  });
  sync();
}

MonitorCropRow::~MonitorCropRow() { state_.removeListener(listenerId_); }

bool MonitorCropRow::showsSpinner() const { return !havePicture_ && !showsError(); }

bool MonitorCropRow::showsError() const { return !havePicture_ && !errorShown_.isEmpty(); }

QRect MonitorCropRow::previewRect(const QSize& area, double aspect) {
  if (!(aspect > 0) || !std::isfinite(aspect)) return {};
  const double h = std::min(area.height() - 16.0, (area.width() - 16.0) / aspect);
  if (h <= 0) return {};
  const double w = aspect * h;
  const int wi = static_cast<int>(std::lround(w));
  const int hi = static_cast<int>(std::lround(h));
  return QRect((area.width() - wi) / 2, (area.height() - hi) / 2, wi, hi);
}

void MonitorCropRow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (dirty_) sync();
}

void MonitorCropRow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeChildren();
}

void MonitorCropRow::sync() {
  dirty_ = false;
  const auto& file = state_.currentFile;
  const bool have = file && !state_.monitors.isEmpty() && QFileInfo::exists(*file);
  if (have) {
    const int index = state_.monitorIndex;
    const QSizeF monitor = state_.monitors.value(index, state_.monitors.first());
    const double aspect = monitor.height() > 0 ? monitor.width() / monitor.height() : 16.0 / 9.0;
    AppState* s = &state_;
    CropPreviewConfig config;
    config.file = *file;
    config.monitorSize = monitor;
    config.monitorIndex = index;
    config.label = index + 1;
    config.center = state_.cropCenter(index);
    config.onCenterChanged = [s](int monitor, QPointF centre) { s->updateCropCenter(monitor, centre); };
    config.onCenterCommitted = [s] { s->commitCropCenter(); };
    config.onTap = [s, index] { s->setMonitorIndex(index); };
    const bool relayout = !havePicture_ || aspect != aspect_;
    havePicture_ = true;
    aspect_ = aspect;
    if (relayout) placeChildren();
    preview_->setConfig(std::move(config));
  } else if (havePicture_) {
    havePicture_ = false;
    placeChildren();
  }
  // The failure of the selection's download, when there is no picture to show instead.
  const auto selected = state_.selected();
  const QString error = !have && selected && state_.previewError ? *state_.previewError : QString();
  if (error != errorShown_) {
    errorShown_ = error;
    if (!error.isEmpty()) {
      // The cause when the download said it; the general guess otherwise.
      errorText_->setText(QStringLiteral("Couldn't load the picture from %1.\n%2")
                              .arg(selected->label(),
                                   state_.previewErrorCause.value_or(
                                       QStringLiteral("The webcam may be offline or out of reach."))));
      errorCard_->setToolTip(error);
      errorText_->setToolTip(error);
    }
    placeChildren();
  }
  if (statusText_ != state_.status) {
    statusText_ = state_.status;
    placeChildren();
  }
}

void MonitorCropRow::placeChildren() {
  const bool error = showsError();
  preview_->setVisible(havePicture_);
  spinner_->setVisible(!havePicture_ && !error);
  errorCard_->setVisible(error);
  QRect inside;  // where the status may go: inside the preview's border, or the whole row
  QRect hint;
  if (havePicture_) {
    const QRect place = previewRect(size(), aspect_);
    if (preview_->geometry() != place) preview_->setGeometry(place);
    hint = preview_->hintRect().translated(place.topLeft());
    inside = place.adjusted(CropPreview::kBorder + 4, CropPreview::kBorder, -CropPreview::kBorder - 4,
                            -CropPreview::kBorder - 4);
  } else {
    spinner_->move((width() - spinner_->width()) / 2, (height() - spinner_->height()) / 2);
    if (error) {
      const int w = std::min(width() - 16, 420);
      const int h = std::min(height() - 8, errorCard_->heightForWidth(w) > 0 ? errorCard_->heightForWidth(w)
                                                                             : errorCard_->sizeHint().height());
      // Centred, but below the compact layout's "Locations" tab when there is room for it.
      const int top = (height() - h) / 2 >= kOverlayClearance ? (height() - h) / 2
                                                              : std::max(0, std::min(kOverlayClearance, height() - h));
      errorCard_->setGeometry((width() - w) / 2, top, w, h);
    }
    inside = rect().adjusted(8, 0, -8, -4);
  }
  // The status sits at the bottom-left inside the preview, clear of its border. When the
  // preview's hint would be in the way it moves up a line rather than being squeezed.
  const QFontMetrics fm(status_->font());
  const int chrome = 12;  // the veil's padding
  const int lineHeight = fm.height() + 2;
  QRect band(inside.left(), inside.bottom() - lineHeight + 1, inside.width(), lineHeight);
  if (!hint.isEmpty() && hint.intersects(band)) {
    const int beside = hint.left() - 8 - band.left();
    if (beside < chrome + 120)
      band.moveBottom(hint.top() - 4);
    else
      band.setWidth(beside);
  }
  const int room = band.width();
  // The failure card says it already; the status would only repeat it.
  const QString shown = !error && room > chrome + 40 && band.top() >= inside.top()
                            ? fm.elidedText(statusText_, Qt::ElideRight, room - chrome)
                            : QString();
  if (status_->text() != shown) status_->setText(shown);
  status_->setVisible(!shown.isEmpty());
  const QSize sh = status_->sizeHint();
  status_->setGeometry(band.left(), band.bottom() - sh.height() + 1, sh.width(), sh.height());
  status_->raise();
}

}  // namespace quorvel
