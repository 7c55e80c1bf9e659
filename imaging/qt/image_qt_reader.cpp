// The module of Qt's image readers that the codec loads on first need (see image_qt_reader.h).
#include "imaging/image_qt_reader.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>

#include "imaging/image_budget_qt.h"

namespace quorvel::codec {
namespace {

// A reader over the bytes that recognises the format by content, as libvips does.
struct Reader {
  explicit Reader(const QByteArray& bytes) {
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    reader.setDevice(&buffer);
    reader.setAutoTransform(false);  // only JPEG carries an orientation worth honouring
  }
  QBuffer buffer;
  QImageReader reader;
};

}  // namespace
}  // namespace quorvel::codec

using quorvel::codec::QtPixels;
using quorvel::codec::QtRead;

extern "C" Q_DECL_EXPORT bool quorvel_qt_claimed_size(const QByteArray& bytes, int64_t* width, int64_t* height) {
  quorvel::codec::Reader qt(bytes);
  const QSize size = qt.reader.canRead() ? qt.reader.size() : QSize();
  if (!size.isValid()) return false;
  *width = size.width();
  *height = size.height();
  return true;
}

// Throws StateError (through the imaging library) for a picture over the pixel budget.
extern "C" Q_DECL_EXPORT QtRead quorvel_qt_decode(const QByteArray& bytes, QtPixels* out, QString* error) {
  quorvel::codec::Reader qt(bytes);
  if (!qt.reader.canRead()) return QtRead::NoFormat;
  // Some readers tell no size before reading (a top-down BMP); Qt's own allocation limit then
  // stops a bomb.
  const QSize size = qt.reader.size();
  if (!quorvel::fitsPixelBudget(qt.reader)) quorvel::requirePixelBudget(size.width(), size.height());
  auto image = std::make_shared<QImage>(qt.reader.read());
  if (image->isNull()) {
    *error = qt.reader.errorString();
    return QtRead::Failed;
  }
  // Four bytes a pixel keeps the rows contiguous, as libvips wants them (converted in place).
  out->alpha = image->hasAlphaChannel();
  image->convertTo(out->alpha ? QImage::Format_RGBA8888 : QImage::Format_RGBX8888);
  if (image->isNull() || image->bytesPerLine() != qsizetype(image->width()) * 4) {
    *error = QStringLiteral("cannot convert the picture");
    return QtRead::Failed;
  }
  out->data = image->constBits();
  out->size = image->sizeInBytes();
  out->width = image->width();
  out->height = image->height();
  out->owner = std::move(image);
  return QtRead::Read;
}
