// The codec's module: the crop, the size fallback and the composition, done with libvips,
// behind the table of image_vips_module.h. The imaging library loads it on first need.
#include <QFileInfo>
#include <algorithm>
#include <map>

#include "imaging/crop_service.h"
#include "imaging/errors.h"
#include "imaging/file_io.h"
#include "imaging/image_codec.h"
#include "imaging/image_compose.h"
#include "imaging/vips/image_vips.h"
#include "imaging/image_vips_module.h"

namespace quorvel {
namespace {

constexpr int kJpegQuality = 90;

QString cropFailurePrefix() { return QStringLiteral("CropService.cropFile: "); }
QString composeFailurePrefix() { return QStringLiteral("ImageCompose.composeFile: "); }

// A baseline JPEG (Q90, 4:4:4), as every desktop reads it.
QByteArray baselineJpeg(const vips::VImage& image) {
  VipsBlob* blob = image.jpegsave_buffer(vips::VImage::option()
                                             ->set("Q", kJpegQuality)
                                             ->set("subsample_mode", VIPS_FOREIGN_SUBSAMPLE_OFF)
                                             ->set("interlace", false)
                                             ->set("optimize_coding", false));
  size_t size = 0;
  const void* data = vips_blob_get(blob, &size);
  QByteArray bytes(static_cast<const char*>(data), qsizetype(size));
  vips_area_unref(VIPS_AREA(blob));
  return bytes;
}

void cropFile(const QString& source, const QString& destination, const CropRect& rect) {
  const QByteArray bytes = readWholeFile(source);
  QByteArray encoded;
  bool hadExif = false;
  bool cutShortIfFailing = false;
  try {
    // `decoded` outlives every image made from it: libvips decodes lazily from what it holds.
    const std::optional<codec::Decoded> decoded = codec::open(bytes);
    if (!decoded) throw FormatError(cropFailurePrefix() + QStringLiteral("undecodable image"));
    cutShortIfFailing = decoded->endAdded;
    vips::VImage image = codec::upright(*decoded);
    hadExif = image.get_typeof(VIPS_META_EXIF_NAME) != 0;

    // The crop is clamped to the picture: a rectangle reaching past it gives a smaller image.
    const int64_t iw = image.width();
    const int64_t ih = image.height();
    const int64_t x = std::clamp<int64_t>(rect.x, 0, iw - 1);
    const int64_t y = std::clamp<int64_t>(rect.y, 0, ih - 1);
    const int64_t cw = std::min(rect.width, iw - x);
    const int64_t ch = std::min(rect.height, ih - y);
    // A private copy: metadata is changed below, and libvips images are shared.
    image = image.extract_area(int(x), int(y), int(cw), int(ch)).copy();

    // Only the EXIF block and the colour profile travel with the picture.
    for (const char* field : {VIPS_META_XMP_NAME, VIPS_META_IPTC_NAME, VIPS_META_PHOTOSHOP_NAME})
      if (image.get_typeof(field)) image.remove(field);
    if (image.interpretation() == VIPS_INTERPRETATION_CMYK) {
      // JPEG viewers and desktops expect YCbCr: convert through the picture's own profile
      // (or libvips's CMYK default), which then no longer describes the pixels.
      image = image.icc_transform("srgb", vips::VImage::option()->set("embedded", true)->set("input_profile", "cmyk"))
                  .copy();
      if (image.get_typeof(VIPS_META_ICC_NAME)) image.remove(VIPS_META_ICC_NAME);
    }

    ensureDirectory(QFileInfo(destination).absolutePath());

    encoded = baselineJpeg(image);
  } catch (const vips::VError& e) {
    const QString why = codec::messageOf(e);
    throw FormatError(cropFailurePrefix() +
                      (cutShortIfFailing ? QStringLiteral("The picture is incomplete: ") + why : why));
  }
  // The picture is upright now: a viewer must not turn it again. Not flushed to disk: it is
  // made again from its source at the next refresh, and a flush costs tens of milliseconds
  // (and a disk wake-up) every cycle; the rename still makes it whole or absent.
  writeFileAtomically(destination, codec::settleExif(encoded, hadExif), /*createParents=*/true, std::nullopt,
                      /*durable=*/false);
}

// Three 8-bit sRGB bands, whatever the source was (grey, CMYK, with alpha).
vips::VImage asRgb(vips::VImage image) {
  if (image.interpretation() == VIPS_INTERPRETATION_CMYK)
    image = image.icc_transform("srgb", vips::VImage::option()->set("embedded", true)->set("input_profile", "cmyk"));
  image = image.colourspace(VIPS_INTERPRETATION_sRGB);
  if (image.has_alpha()) image = image.flatten();
  return image.cast(VIPS_FORMAT_UCHAR);
}

// The picture scaled to cover the place exactly, the overflow cut evenly from both sides.
vips::VImage filling(const vips::VImage& image, const QRect& place) {
  return image.thumbnail_image(place.width(), vips::VImage::option()
                                                  ->set("height", place.height())
                                                  ->set("crop", VIPS_INTERESTING_CENTRE)
                                                  ->set("size", VIPS_SIZE_BOTH));
}

void composeFile(const QList<ComposePart>& parts, const QString& destination) {
  codec::startVips();
  const QRect all = ImageCompose::bounds(parts);
  QByteArray encoded;
  try {
    vips::VImage canvas = vips::VImage::black(all.width(), all.height(), vips::VImage::option()->set("bands", 3))
                              .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
                              .cast(VIPS_FORMAT_UCHAR);
    // Each picture is read and decoded once, however many screens show a piece of it; its
    // bytes must outlive the pixels read from them, so they stay until the save.
    std::map<QString, std::pair<QByteArray, vips::VImage>> pictures;
    for (const ComposePart& p : parts) {
      auto it = pictures.find(p.file);
      if (it == pictures.end()) {
        it = pictures.emplace(p.file, std::make_pair(readWholeFile(p.file), vips::VImage())).first;
        const std::optional<codec::Decoded> decoded = codec::open(it->second.first);
        if (!decoded) throw FormatError(composeFailurePrefix() + QStringLiteral("undecodable image ") + p.file);
        // In memory: several pieces are cut from it, in no particular order.
        it->second.second = asRgb(codec::upright(*decoded)).copy_memory();
      }
      vips::VImage picture = it->second.second;
      const QRect whole(0, 0, picture.width(), picture.height());
      const QRect crop = p.crop.isEmpty() ? whole : p.crop.intersected(whole);
      if (crop.isEmpty())
        throw ArgumentError(composeFailurePrefix() + QStringLiteral("the piece lies outside ") + p.file);
      if (crop != whole) picture = picture.extract_area(crop.x(), crop.y(), crop.width(), crop.height());
      canvas = canvas.insert(filling(picture, p.place), p.place.x() - all.x(), p.place.y() - all.y());
    }
    encoded = baselineJpeg(canvas);
  } catch (const vips::VError& e) {
    throw FormatError(composeFailurePrefix() + codec::messageOf(e));
  }
  // Made again at the next refresh, as a crop is: not flushed to disk.
  writeFileAtomically(destination, codec::settleExif(encoded, false), /*createParents=*/true, std::nullopt,
                      /*durable=*/false);
}

std::optional<DisplaySize> decodeSize(const QByteArray& bytes) {
  try {
    const std::optional<codec::Decoded> d = codec::open(bytes);
    if (!d) return std::nullopt;
    const double w = d->image.width();
    const double h = d->image.height();
    // Decode every pixel, so a picture that cannot be read to its end gives no size.
    (void)d->image.avg();
    const bool turned = d->isJpeg && d->orientation >= 5;
    return turned ? DisplaySize{h, w} : DisplaySize{w, h};
  } catch (const vips::VError& e) {
    (void)codec::messageOf(e);
    return std::nullopt;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace
}  // namespace quorvel

extern "C" Q_DECL_EXPORT const quorvel::codec::VipsOps* quorvel_vips_ops() {
  static const quorvel::codec::VipsOps ops{quorvel::codec::startVips, quorvel::codec::vipsClaimedSize,
                                           quorvel::decodeSize, quorvel::cropFile, quorvel::composeFile};
  return &ops;
}
