#include "app/widgets/preview_decoder.h"

#include <QApplication>
#include <QImageReader>
#include <QPointer>
#include <QThreadPool>

#include "app/utils/async.h"
#include "imaging/image_budget_qt.h"
#include "imaging/imaging.h"

namespace quorvel {

namespace {

// A window resize changes the size on screen at every step; the picture is decoded again
// once the size has settled, and drawn scaled meanwhile.
constexpr int kRedecodeDelayMs = 150;

QCoro::Task<> readSizeTask(QPointer<PreviewDecoder> self, QString path, qint64 mtime) {
  std::optional<DisplaySize> size;
  try {
    size = co_await ImageSizeReader::tryReadUprightSize(path);
  } catch (...) {
    size.reset();
  }
  if (self) Q_EMIT self->sizeRead(path, mtime, size);
}

}  // namespace

PreviewDecoder::PreviewDecoder(QObject* parent) : QObject(parent) {
  settleDelay_.setSingleShot(true);
  settleDelay_.setInterval(kRedecodeDelayMs);
  connect(&settleDelay_, &QTimer::timeout, this, [this] { Q_EMIT requestAgain(true); });
}

void PreviewDecoder::readSize(const QString& path, qint64 mtime) {
  readSizeTask(QPointer<PreviewDecoder>(this), path, mtime);
}

void PreviewDecoder::setPicture(const QString& path, const QString& key, std::optional<DisplaySize> size) {
  path_ = path;
  key_ = key;
  size_ = size;
}

bool PreviewDecoder::usable() const {
  if (!size_ || decoded_.isNull()) return false;
  if (decodedKey_ == key_) return true;
  return failedKey_ != key_ && decodedPictureSize_ == *size_;
}

QImage PreviewDecoder::decodeFile(const QString& path, QSize target) {
  QImageReader reader(path);
  reader.setAutoTransform(true);
  QSize request = target;
  // The reader scales the stored frame, before it is turned upright.
  if (reader.transformation() & QImageIOHandler::TransformationRotate90) request.transpose();
  reader.setScaledSize(request);
  QImage image = fitsPixelBudget(reader) ? reader.read() : QImage();  // never decode a bomb
  if (!image.isNull() && image.format() != QImage::Format_RGB32) image = image.convertToFormat(QImage::Format_RGB32);
  return image;
}

void PreviewDecoder::request(QSize target, double dpr, bool settled) {
  if (failedKey_ == key_) return;
  if (target.isEmpty()) return;
  if (decodedKey_ == key_ && decoded_.size() == target) return;
  if (pendingKey_ == key_ && pendingSize_ == target) return;
  if (decodedKey_ == key_ && !decoded_.isNull() && !settled) {
    // Only the size changed (a resize in progress): the old decode is drawn scaled until the
    // size has settled.
    settleDelay_.start();
    return;
  }
  pendingKey_ = key_;
  pendingSize_ = target;
  QPointer<PreviewDecoder> self(this);
  QThreadPool::globalInstance()->start([self, path = path_, key = key_, target, dpr] {
    QImage image = decodeFile(path, target);
    QMetaObject::invokeMethod(
        qApp,
        [self, key, target, dpr, image = std::move(image)]() mutable {
          if (self) self->finish(key, target, dpr, std::move(image));
        },
        Qt::QueuedConnection);
  });
}

void PreviewDecoder::finish(const QString& key, QSize target, double dpr, QImage image) {
  if (pendingKey_ == key && pendingSize_ == target) {
    pendingKey_.clear();
    pendingSize_ = QSize();
  }
  if (key != key_) {
    Q_EMIT requestAgain(false);
    return;
  }
  ++decodeCount_;
  if (image.isNull()) {
    // Undecodable: nothing to draw until the file changes.
    failedKey_ = key;
    decoded_ = QImage();
    decodedKey_.clear();
    decodedPictureSize_.reset();
  } else {
    failedKey_.clear();
    decoded_ = std::move(image);
    decoded_.setDevicePixelRatio(dpr);
    decodedKey_ = key;
    decodedPictureSize_ = size_;
  }
  Q_EMIT decoded();
}

}  // namespace quorvel
