#include "app/utils/image_codec.h"

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <cstdlib>
#include <cstring>
#include <libexif/exif-data.h>
#include <mutex>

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

std::optional<Decoded> open(const QByteArray& bytes) {
  ensureStarted();
  const char* loader = bytes.isEmpty() ? nullptr : vips_foreign_find_load_buffer(bytes.constData(), size_t(bytes.size()));
  if (!loader) {
    vips_error_clear();
    return std::nullopt;
  }
  Decoded d;
  d.isJpeg = loaderIsJpeg(loader);
  auto options = [] { return vips::VImage::option()->set("fail_on", VIPS_FAIL_ON_ERROR); };
  vips::VImage probe = vips::VImage::new_from_buffer(bytes.constData(), size_t(bytes.size()), "", options());
  d.orientation = d.isJpeg ? orientationOf(probe) : 1;
  if (d.orientation == 1) {
    // Reading top to bottom keeps memory low; turning needs random access.
    d.image = vips::VImage::new_from_buffer(bytes.constData(), size_t(bytes.size()), "",
                                            options()->set("access", VIPS_ACCESS_SEQUENTIAL));
  } else {
    d.image = probe;
  }
  return d;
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
