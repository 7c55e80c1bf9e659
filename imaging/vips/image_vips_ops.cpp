// The codec's module: the crop, the size fallback and the composition, done with libvips,
// behind the table of image_vips_module.h. The imaging library loads it on first need.
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <vector>

#include "imaging/crop_service.h"
#include "imaging/errors.h"
#include "imaging/file_io.h"
#include "imaging/image_codec.h"
#include "imaging/image_compose.h"
#include "imaging/image_vips_module.h"
#include "imaging/vips/image_vips.h"

namespace quorvel {
namespace {

constexpr int kJpegQuality = 90;

QString cropFailurePrefix() { return QStringLiteral("CropService.cropFile: "); }
QString composeFailurePrefix() { return QStringLiteral("ImageCompose.composeFile: "); }

// The encoder's bytes where libvips put them: a composed picture of tens of megabytes is not
// copied again on its way to the file.
struct Jpeg {
  std::shared_ptr<VipsArea> blob;
  QByteArray bytes;  // a view of `blob`
};

// A baseline JPEG (Q90, 4:4:4), as every desktop reads it; `strip` writes no metadata at all.
Jpeg baselineJpeg(const vips::VImage& image, bool strip = false) {
  VipsBlob* blob = image.jpegsave_buffer(vips::VImage::option()
                                             ->set("Q", kJpegQuality)
                                             ->set("subsample_mode", VIPS_FOREIGN_SUBSAMPLE_OFF)
                                             ->set("interlace", false)
                                             ->set("optimize_coding", false)
                                             ->set("strip", strip));
  Jpeg jpeg;
  jpeg.blob.reset(VIPS_AREA(blob), [](VipsArea* area) { vips_area_unref(area); });
  size_t size = 0;
  const void* data = vips_blob_get(blob, &size);
  jpeg.bytes = QByteArray::fromRawData(static_cast<const char*>(data), qsizetype(size));
  return jpeg;
}

void cropFile(const QString& source, const QString& destination, const CropRect& rect) {
  const QByteArray bytes = readWholeFile(source);
  Jpeg encoded;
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
  writeFileAtomically(destination, codec::settleExif(encoded.bytes, hadExif), /*createParents=*/true, std::nullopt,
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

// The JPEG decoder's shrink (8, 4 or 2) for a piece scaled by `scale`, as long as the shrunk
// picture is still at least as large as the place: decoding at an eighth costs a fraction.
int shrinkFor(double scale) {
  for (int shrink : {8, 4, 2})
    if (scale * shrink <= 1.0) return shrink;
  return 1;
}

// `piece` scaled once to cover a place of width x height, the overflow cut evenly from both
// sides.
vips::VImage filling(const vips::VImage& piece, int width, int height) {
  const double scale = std::max(double(width) / piece.width(), double(height) / piece.height());
  const int coverW = std::max(width, int(std::ceil(piece.width() * scale - 1e-6)));
  const int coverH = std::max(height, int(std::ceil(piece.height() * scale - 1e-6)));
  vips::VImage covered = piece;
  if (coverW != piece.width() || coverH != piece.height())
    covered = piece.resize(double(coverW) / piece.width(),
                           vips::VImage::option()->set("vscale", double(coverH) / piece.height()));
  return covered.extract_area((covered.width() - width) / 2, (covered.height() - height) / 2, width, height);
}

void composeFile(const QList<ComposePart>& parts, const QString& destination) {
  codec::startVips();
  const QRect all = ImageCompose::bounds(parts);
  Jpeg encoded;
  // Each file is read once; each piece has a decoder of its own that reads the picture top to
  // bottom as the composed picture is written, so no picture is ever held whole in memory.
  // The decoders (and the bytes they read) live until the save.
  std::map<QString, QByteArray> files;
  std::vector<codec::Decoded> decoders;
  // A picture that must be read out of order (turned, or a JPEG decoded whole to tell if it
  // was cut short) is held whole by libvips anyway: its pieces share that one decoder.
  std::map<QString, codec::Decoded> wholes;
  decoders.reserve(size_t(parts.size()) * 2);
  try {
    vips::VImage canvas = vips::VImage::black(all.width(), all.height(), vips::VImage::option()->set("bands", 3))
                              .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
                              .cast(VIPS_FORMAT_UCHAR);
    for (const ComposePart& p : parts) {
      auto file = files.find(p.file);
      if (file == files.end()) file = files.emplace(p.file, readWholeFile(p.file)).first;
      std::optional<codec::Decoded> decoded;
      if (auto held = wholes.find(p.file); held != wholes.end())
        decoded = held->second;
      else
        decoded = codec::open(file->second);
      if (!decoded) throw FormatError(composeFailurePrefix() + QStringLiteral("undecodable image ") + p.file);
      if (decoded->endAdded || decoded->pixels || (decoded->isJpeg && decoded->orientation != 1))
        wholes.emplace(p.file, *decoded);
      vips::VImage picture = codec::upright(*decoded);
      const QRect whole(0, 0, picture.width(), picture.height());
      QRect crop = p.crop.isEmpty() ? whole : p.crop.intersected(whole);
      if (crop.isEmpty())
        throw ArgumentError(composeFailurePrefix() + QStringLiteral("the piece lies outside ") + p.file);
      // A piece made much smaller is decoded smaller, and its rectangle taken in that scale.
      const int shrink =
          shrinkFor(std::max(double(p.place.width()) / crop.width(), double(p.place.height()) / crop.height()));
      if (shrink > 1 && decoded->isJpeg) {
        decoded = codec::open(file->second, shrink);
        if (!decoded) throw FormatError(composeFailurePrefix() + QStringLiteral("undecodable image ") + p.file);
        vips::VImage small = codec::upright(*decoded);
        const double fx = double(small.width()) / whole.width();
        const double fy = double(small.height()) / whole.height();
        const int x = std::min(int(crop.x() * fx), small.width() - 1);
        const int y = std::min(int(crop.y() * fy), small.height() - 1);
        crop = QRect(x, y, std::clamp(int(std::lround(crop.width() * fx)), 1, small.width() - x),
                     std::clamp(int(std::lround(crop.height() * fy)), 1, small.height() - y));
        picture = small;
      }
      vips::VImage piece = picture;
      if (crop != QRect(0, 0, picture.width(), picture.height()))
        piece = picture.extract_area(crop.x(), crop.y(), crop.width(), crop.height());
      decoders.push_back(std::move(*decoded));
      canvas = canvas.insert(filling(asRgb(piece), p.place.width(), p.place.height()), p.place.x() - all.x(),
                             p.place.y() - all.y());
    }
    // No metadata: the pieces' EXIF and profiles describe none of the whole.
    encoded = baselineJpeg(canvas, /*strip=*/true);
  } catch (const vips::VError& e) {
    throw FormatError(composeFailurePrefix() + codec::messageOf(e));
  }
  // Made again at the next refresh, as a crop is: not flushed to disk.
  writeFileAtomically(destination, codec::settleExif(encoded.bytes, false), /*createParents=*/true, std::nullopt,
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
