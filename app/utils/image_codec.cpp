#include "app/utils/image_codec.h"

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
#include <mutex>

#include "app/utils/image_budget.h"
#include "app/utils/image_header.h"
#include "app/utils/image_qt_reader.h"

namespace quorvel::codec {
namespace {

// libvips reports through GLib's log; a desktop app has no console to show it on, and a
// failing decode is reported through the exception instead.
void dropLogMessage(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

int orientationOf(const vips::VImage& image) {
  if (!image.get_typeof(VIPS_META_ORIENTATION)) return 1;
  try {
    const int o = image.get_int(VIPS_META_ORIENTATION);
    return (o >= 1 && o <= 8) ? o : 1;
  } catch (const vips::VError&) {
    vips_error_clear();
    return 1;
  }
}

bool loaderIsJpeg(const char* loader) { return loader && std::strncmp(loader, "VipsForeignLoadJpeg", 19) == 0; }

}  // namespace

void ensureStarted() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (VIPS_INIT("quorvel")) {
      // Without libvips every decode fails with its error; nothing else to do here.
      return;
    }
    g_log_set_handler("VIPS", GLogLevelFlags(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
                      dropLogMessage, nullptr);
    // Files are replaced under the same name, and each picture is decoded once: the
    // operation cache would only hold memory (and stale results).
    vips_cache_set_max(0);
    // Pictures come from the network: only libvips's own, fuzzed loaders may read them,
    // never the catch-all ones (ImageMagick and the like) with their wide attack surface.
    vips_block_untrusted_set(TRUE);
  });
}

namespace {

bool isBlocked(const char* loader) {
  const GType type = g_type_from_name(loader);
  if (!type) return true;
  auto* operation = static_cast<VipsOperationClass*>(g_type_class_ref(type));
  const bool blocked = (operation->flags & VIPS_OPERATION_BLOCKED) != 0;
  g_type_class_unref(operation);
  return blocked;
}

// The libvips loader for the bytes, or none; a blocked loader counts as none (this libvips
// still picks one and then refuses to run it).
const char* vipsLoaderFor(const QByteArray& bytes) {
  const char* loader =
      bytes.isEmpty() ? nullptr : vips_foreign_find_load_buffer(bytes.constData(), size_t(bytes.size()));
  if (!loader || isBlocked(loader)) {
    vips_error_clear();
    return nullptr;
  }
  return loader;
}

// Qt's readers, in their module beside this library, loaded on first need; none when the
// module cannot be loaded.
struct QtModule {
  QtClaimedSizeFn claimedSize = nullptr;
  QtDecodeFn decode = nullptr;
};

const QtModule& qtModule() {
  static const QtModule module = [] {
    QtModule m;
    Dl_info self{};
    if (!dladdr(reinterpret_cast<const void*>(&qtModule), &self) || !self.dli_fname) return m;
    const QString dir = QFileInfo(QString::fromLocal8Bit(self.dli_fname)).absolutePath();
    // Never unloaded: the pixels it decodes are freed by its code.
    void* handle = dlopen(QFile::encodeName(dir + QStringLiteral("/libquorvel_imaging_qt.so")).constData(),
                          RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!handle) return m;
    m.claimedSize = reinterpret_cast<QtClaimedSizeFn>(dlsym(handle, kQtClaimedSizeName));
    m.decode = reinterpret_cast<QtDecodeFn>(dlsym(handle, kQtDecodeName));
    return m;
  }();
  return module;
}

std::optional<Decoded> openWithQt(const QByteArray& bytes) {
  const QtModule& qt = qtModule();
  if (!qt.decode) return std::nullopt;
  QtPixels pixels;
  QString error;
  switch (qt.decode(bytes, &pixels, &error)) {
    case QtRead::NoFormat:
      return std::nullopt;
    case QtRead::Failed:
      throw vips::VError(error.toStdString());
    case QtRead::Read:
      break;
  }
  Decoded d;
  d.bytes = bytes;
  vips::VImage all = vips::VImage::new_from_memory(const_cast<unsigned char*>(pixels.data), size_t(pixels.size),
                                                   pixels.width, pixels.height, 4, VIPS_FORMAT_UCHAR);
  if (!pixels.alpha) all = all.extract_band(0, vips::VImage::option()->set("n", 3));
  d.image = all.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  d.pixels = std::move(pixels.owner);
  return d;
}

}  // namespace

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

std::optional<Decoded> open(const QByteArray& bytes) {
  ensureStarted();
  const char* loader = vipsLoaderFor(bytes);
  if (!loader) return openWithQt(bytes);
  Decoded d;
  d.isJpeg = loaderIsJpeg(loader);
  d.bytes = bytes;
  VipsFailOn failOn = VIPS_FAIL_ON_ERROR;
  if (d.isJpeg && jpegLacksEndMarker(reinterpret_cast<const uint8_t*>(bytes.constData()), bytes.size())) {
    // Webcams often send a JPEG without its last two bytes. The decoder reads past the
    // data looking for them, so add them; then the only way to tell such a picture from
    // one whose scan data is cut short is that the cut one makes the decoder warn.
    d.bytes.append("\xFF\xD9", 2);
    d.endAdded = true;
    failOn = VIPS_FAIL_ON_WARNING;
  }
  auto load = [&](VipsAccess access) {
    return vips::VImage::new_from_buffer(d.bytes.constData(), size_t(d.bytes.size()), "",
                                         vips::VImage::option()->set("fail_on", failOn)->set("access", access));
  };
  // Reading top to bottom keeps memory low; turning needs random access, and so does a
  // picture that must be decoded to its end (a crop may need only its top rows).
  d.image = load(d.endAdded ? VIPS_ACCESS_RANDOM : VIPS_ACCESS_SEQUENTIAL);
  requirePixelBudget(d.image.width(), d.image.height());
  d.orientation = d.isJpeg ? orientationOf(d.image) : 1;
  if (d.orientation != 1 && !d.endAdded) d.image = load(VIPS_ACCESS_RANDOM);
  return d;
}

std::optional<std::pair<int64_t, int64_t>> claimedSize(const QByteArray& bytes) {
  ensureStarted();
  if (vipsLoaderFor(bytes)) {
    try {
      const vips::VImage header = vips::VImage::new_from_buffer(bytes.constData(), size_t(bytes.size()), "");
      return std::make_pair(int64_t(header.width()), int64_t(header.height()));
    } catch (const vips::VError& e) {
      (void)messageOf(e);
      return std::nullopt;
    }
  }
  int64_t width = 0, height = 0;
  const QtModule& qt = qtModule();
  if (!qt.claimedSize || !qt.claimedSize(bytes, &width, &height)) return std::nullopt;
  return std::make_pair(width, height);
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

vips::VImage upright(const Decoded& d) {
  if (!d.isJpeg || d.orientation == 1) return d.image;
  return d.image.autorot();
}

QString messageOf(const vips::VError& e) {
  vips_error_clear();
  QString text = QString::fromUtf8(e.what()).trimmed();
  const qsizetype nl = text.indexOf(QLatin1Char('\n'));
  if (nl >= 0) text.truncate(nl);
  return text.isEmpty() ? QStringLiteral("image codec error") : text;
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
