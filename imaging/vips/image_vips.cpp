#include "imaging/vips/image_vips.h"

#include <cstring>
#include <mutex>

#include "imaging/image_budget.h"
#include "imaging/image_header.h"
#include "imaging/image_qt_reader.h"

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

void startVips() {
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

std::optional<Decoded> openWithQt(const QByteArray& bytes) {
  const QtReaders& qt = qtReaders();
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

std::optional<Decoded> open(const QByteArray& bytes, int shrink) {
  startVips();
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
  auto load = [&](VipsAccess access, int factor) {
    vips::VOption* options = vips::VImage::option()->set("fail_on", failOn)->set("access", access);
    if (factor > 1) options->set("shrink", factor);
    return vips::VImage::new_from_buffer(d.bytes.constData(), size_t(d.bytes.size()), "", options);
  };
  // Reading top to bottom keeps memory low; turning needs random access, and so does a
  // picture that must be decoded to its end (a crop may need only its top rows).
  d.image = load(d.endAdded ? VIPS_ACCESS_RANDOM : VIPS_ACCESS_SEQUENTIAL, 1);
  requirePixelBudget(d.image.width(), d.image.height());
  if (!d.isJpeg) shrink = 1;
  if (shrink > 1) d.image = load(d.endAdded ? VIPS_ACCESS_RANDOM : VIPS_ACCESS_SEQUENTIAL, shrink);
  d.orientation = d.isJpeg ? orientationOf(d.image) : 1;
  if (d.orientation != 1 && !d.endAdded) d.image = load(VIPS_ACCESS_RANDOM, shrink);
  return d;
}

std::optional<std::pair<int64_t, int64_t>> vipsClaimedSize(const QByteArray& bytes) {
  startVips();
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
  const QtReaders& qt = qtReaders();
  if (!qt.claimedSize || !qt.claimedSize(bytes, &width, &height)) return std::nullopt;
  return std::make_pair(width, height);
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

}  // namespace quorvel::codec
