#include "imaging/image_size.h"

#include <QFile>
#include <QFileInfo>

#include "imaging/file_io.h"
#include "imaging/image_codec.h"
#include "imaging/image_helper.h"
#include "imaging/image_vips_module.h"

namespace quorvel {
namespace {

// Unbuffered, so that the walk reads only the bytes it asks for.
class FileByteSource final : public ByteSource {
 public:
  explicit FileByteSource(QFile& file) : file_(file) {}
  std::optional<int64_t> length() override {
    const qint64 n = file_.size();
    if (n < 0) return std::nullopt;
    return n;
  }
  int64_t readAt(int64_t offset, uint8_t* out, int64_t count) override {
    if (!file_.seek(offset)) return -1;
    return file_.read(reinterpret_cast<char*>(out), count);
  }

 private:
  QFile& file_;
};

}  // namespace

std::optional<DisplaySize> ImageSizeReader::readHeaderSize(ByteSource& source) { return readImageHeaderSize(source); }

std::optional<DisplaySize> ImageSizeReader::readHeaderSize(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) return std::nullopt;
  FileByteSource source(file);
  std::optional<DisplaySize> size = readHeaderSize(source);
  file.close();
  return size;
}

std::optional<DisplaySize> ImageSizeReader::decodeSize(const QByteArray& bytes) {
  try {
    return codec::vipsOps().decodeSize(bytes);
  } catch (...) {
    return std::nullopt;  // the codec could not be loaded
  }
}

std::optional<DisplaySize> ImageSizeReader::tryReadSizeSync(const QString& file) {
  try {
    if (!QFileInfo::exists(file)) return std::nullopt;
    if (auto size = readHeaderSize(file)) return size;
    return decodeSize(readWholeFile(file));
  } catch (...) {
    return std::nullopt;
  }
}

QCoro::Task<std::optional<DisplaySize>> ImageSizeReader::tryReadSize(QString file) {
  try {
    if (!QFileInfo::exists(file)) co_return std::nullopt;
    if (auto size = readHeaderSize(file)) co_return size;
    if (codec::helperUsable()) {
      // The fallback decodes the whole picture: in the helper, as crops are.
      auto running = codec::runHelper({QStringLiteral("size"), file});
      const QByteArray out = co_await running;
      const QList<QByteArray> sides = out.trimmed().split(' ');
      bool okW = false, okH = false;
      const double w = sides.size() == 2 ? sides[0].toDouble(&okW) : 0;
      const double h = sides.size() == 2 ? sides[1].toDouble(&okH) : 0;
      if (okW && okH && w >= 1 && h >= 1) co_return DisplaySize{w, h};
      co_return std::nullopt;
    }
    // The fallback decodes the whole picture: keep it off the caller's thread.
    // (Named locals: g++ 12 destroys temporaries inside a co_await expression twice.)
    std::function<std::optional<DisplaySize>()> work = [file]() { return decodeSize(readWholeFile(file)); };
    QCoro::Task<std::optional<DisplaySize>> decoded = codec::onWorker(std::move(work));
    co_return co_await std::move(decoded);
  } catch (...) {
    co_return std::nullopt;
  }
}

int ImageSizeReader::orientation(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) return 1;
  FileByteSource source(file);
  const std::optional<ByteRange> exif = findJpegExif(source);
  if (!exif || !file.seek(exif->offset)) return 1;
  return codec::exifOrientation(file.read(exif->size));
}

namespace {
// The header's frame turned as the picture is shown; none when the header gives nothing.
std::optional<DisplaySize> uprightHeaderSize(const QString& file) {
  auto size = ImageSizeReader::readHeaderSize(file);
  // Orientations 5 to 8 turn the picture a quarter.
  if (size && ImageSizeReader::orientation(file) >= 5) std::swap(size->width, size->height);
  return size;
}

}  // namespace

// Without a header size the decoder answers, and its size is already upright.
std::optional<DisplaySize> ImageSizeReader::tryReadUprightSizeSync(const QString& file) {
  if (auto size = uprightHeaderSize(file)) return size;
  return tryReadSizeSync(file);
}

QCoro::Task<std::optional<DisplaySize>> ImageSizeReader::tryReadUprightSize(QString file) {
  if (auto size = uprightHeaderSize(file)) co_return size;
  auto decoded = tryReadSize(file);
  co_return co_await decoded;
}

}  // namespace quorvel
