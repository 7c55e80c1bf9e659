#include "imaging/image_codec.h"

#include <dlfcn.h>
#include <libexif/exif-data.h>
#include <libexif/exif-utils.h>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QPointer>
#include <QThreadPool>

#include <cstdlib>
#include <cstring>

#include "imaging/errors.h"
#include "imaging/image_qt_reader.h"
#include "imaging/image_vips_module.h"

namespace quorvel::codec {

void* openImagingModule(const char* fileName, QString* error) {
  Dl_info self{};
  if (!dladdr(reinterpret_cast<const void*>(&openImagingModule), &self) || !self.dli_fname) {
    if (error) *error = QStringLiteral("the imaging library's own path is unknown");
    return nullptr;
  }
  const QString dir = QFileInfo(QString::fromLocal8Bit(self.dli_fname)).absolutePath();
  void* handle = dlopen(QFile::encodeName(dir + QLatin1Char('/') + QLatin1String(fileName)).constData(),
                        RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!handle && error) {
    const char* why = dlerror();
    *error = why ? QString::fromLocal8Bit(why) : QLatin1String(fileName);
  }
  return handle;
}

const QtReaders& qtReaders() {
  static const QtReaders readers = [] {
    QtReaders r;
    void* handle = openImagingModule("libquorvel_imaging_qt.so");
    if (!handle) return r;
    r.claimedSize = reinterpret_cast<QtClaimedSizeFn>(dlsym(handle, kQtClaimedSizeName));
    r.decode = reinterpret_cast<QtDecodeFn>(dlsym(handle, kQtDecodeName));
    return r;
  }();
  return readers;
}

const VipsOps& vipsOps() {
  // A failed load is kept: every later call fails the same way, without trying again.
  static const std::pair<const VipsOps*, QString> loaded = []() -> std::pair<const VipsOps*, QString> {
    QString error;
    void* handle = openImagingModule("libquorvel_imaging_vips.so", &error);
    if (!handle) return {nullptr, error};
    auto entry = reinterpret_cast<VipsOpsFn>(dlsym(handle, kVipsOpsName));
    if (!entry) return {nullptr, QStringLiteral("no entry point %1").arg(QLatin1String(kVipsOpsName))};
    return {entry(), QString()};
  }();
  if (!loaded.first) throw StateError(QStringLiteral("The image library could not be loaded: ") + loaded.second);
  return *loaded.first;
}

void ensureStarted() { vipsOps().start(); }

std::optional<std::pair<int64_t, int64_t>> claimedSize(const QByteArray& bytes) { return vipsOps().claimedSize(bytes); }

void configureLean() {
  // libvips loads its optional modules (HEIF, JPEG XL, PDF, slides, ImageMagick: about 35
  // libraries and 7 MiB, and the last three blocked here anyway) from its install prefix,
  // which VIPSHOME overrides: a prefix without them leaves the built-in loaders. Always set:
  // a parent that runs libvips has VIPSHOME set to the real prefix by libvips itself.
  qputenv("VIPSHOME", QByteArrayLiteral("/nonexistent"));
  // Two threads let decoding and encoding overlap; more would only be started and wait, as
  // a picture read top to bottom is decoded by one thread at a time.
  if (!qEnvironmentVariableIsSet("VIPS_CONCURRENCY")) qputenv("VIPS_CONCURRENCY", QByteArrayLiteral("2"));
}

int exifOrientation(const QByteArray& payload) {
  ExifData* data = exif_data_new_from_data(reinterpret_cast<const unsigned char*>(payload.constData()),
                                           static_cast<unsigned int>(payload.size()));
  if (!data) return 1;
  int orientation = 1;
  if (ExifEntry* entry = exif_content_get_entry(data->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION)) {
    const ExifByteOrder order = exif_data_get_byte_order(data);
    long o = 0;
    if (entry->components >= 1 && entry->data) {
      switch (entry->format) {
        case EXIF_FORMAT_SHORT:
          o = exif_get_short(entry->data, order);
          break;
        case EXIF_FORMAT_SSHORT:
          o = exif_get_sshort(entry->data, order);
          break;
        case EXIF_FORMAT_LONG:
          o = long(exif_get_long(entry->data, order));
          break;
        case EXIF_FORMAT_SLONG:
          o = exif_get_slong(entry->data, order);
          break;
        default:
          break;
      }
    }
    if (o >= 1 && o <= 8) orientation = int(o);
  }
  exif_data_unref(data);
  return orientation;
}

QByteArray settleExif(const QByteArray& jpeg, bool keepExif) {
  const auto* b = reinterpret_cast<const unsigned char*>(jpeg.constData());
  const qsizetype n = jpeg.size();
  if (n < 4 || b[0] != 0xFF || b[1] != 0xD8) return jpeg;
  static const unsigned char kExifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};
  qsizetype pos = 2;
  while (pos + 4 <= n && b[pos] == 0xFF) {
    const unsigned char marker = b[pos + 1];
    if (marker == 0xDA || marker == 0xD9) break;  // image data follows: no more metadata
    const qsizetype length = (qsizetype(b[pos + 2]) << 8) | b[pos + 3];
    if (length < 2 || pos + 2 + length > n) break;
    const unsigned char* payload = b + pos + 4;
    const qsizetype payloadSize = length - 2;
    if (marker != 0xE1 || payloadSize < 6 || std::memcmp(payload, kExifHeader, 6) != 0) {
      pos += 2 + length;
      continue;
    }
    if (!keepExif) return jpeg.left(pos) + jpeg.mid(pos + 2 + length);

    ExifData* data = exif_data_new();
    if (!data) return jpeg;
    exif_data_unset_option(data, EXIF_DATA_OPTION_IGNORE_UNKNOWN_TAGS);
    exif_data_unset_option(data, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    exif_data_set_option(data, EXIF_DATA_OPTION_DONT_CHANGE_MAKER_NOTE);
    exif_data_load_data(data, payload, static_cast<unsigned int>(payloadSize));
    bool removed = false;
    for (int ifd = 0; ifd < EXIF_IFD_COUNT; ++ifd) {
      while (ExifEntry* entry = exif_content_get_entry(data->ifd[ifd], EXIF_TAG_ORIENTATION)) {
        exif_content_remove_entry(data->ifd[ifd], entry);
        removed = true;
      }
    }
    QByteArray out = jpeg;
    if (removed) {
      unsigned char* saved = nullptr;
      unsigned int savedSize = 0;
      exif_data_save_data(data, &saved, &savedSize);
      // A segment holds at most 65533 payload bytes; keep the original if it no longer fits.
      if (saved && savedSize >= 6 && savedSize <= 65533) {
        QByteArray segment;
        segment.append(char(0xFF)).append(char(0xE1));
        segment.append(char(((savedSize + 2) >> 8) & 0xFF)).append(char((savedSize + 2) & 0xFF));
        segment.append(reinterpret_cast<const char*>(saved), qsizetype(savedSize));
        out = jpeg.left(pos) + segment + jpeg.mid(pos + 2 + length);
      }
      std::free(saved);
    }
    exif_data_unref(data);
    return out;
  }
  return jpeg;
}

namespace detail {

bool hasEventLoop() { return QCoreApplication::instance() != nullptr; }

void dispatch(std::function<void()> job, std::function<void()> resume) {
  // A receiver living on the caller's thread carries the resumption back to it.
  auto* receiver = new QObject;
  QThreadPool::globalInstance()->start([job = std::move(job), resume = std::move(resume), receiver]() mutable {
    job();
    QMetaObject::invokeMethod(
        receiver,
        [resume = std::move(resume), receiver]() {
          receiver->deleteLater();
          resume();
        },
        Qt::QueuedConnection);
  });
}

}  // namespace detail

}  // namespace quorvel::codec
