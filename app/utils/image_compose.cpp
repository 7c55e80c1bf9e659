#include "app/utils/image_compose.h"

#include <algorithm>
#include <functional>
#include <map>

#include "app/utils/errors.h"
#include "app/utils/file_io.h"
#include "app/utils/image_codec.h"

namespace quorvel {
namespace {

constexpr int kJpegQuality = 90;

QString failurePrefix() { return QStringLiteral("ImageCompose.composeFile: "); }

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
  const double scale = std::max(double(place.width()) / image.width(), double(place.height()) / image.height());
  vips::VImage scaled = image.resize(scale);
  // Rounding may leave a pixel short: stretch that last pixel rather than leave a gap.
  if (scaled.width() < place.width() || scaled.height() < place.height())
    scaled = scaled.resize(
        double(std::max(place.width(), scaled.width())) / scaled.width(),
        vips::VImage::option()->set("vscale", double(std::max(place.height(), scaled.height())) / scaled.height()));
  return scaled.extract_area((scaled.width() - place.width()) / 2, (scaled.height() - place.height()) / 2,
                             place.width(), place.height());
}

}  // namespace

QRect ImageCompose::bounds(const QList<ComposePart>& parts) {
  QRect all;
  for (const ComposePart& p : parts) all = all.united(p.place);
  return all;
}

void ImageCompose::composeFileSync(const QList<ComposePart>& parts, const QString& destination) {
  if (parts.isEmpty()) throw ArgumentError(failurePrefix() + QStringLiteral("no pictures to compose"));
  for (const ComposePart& p : parts)
    if (p.place.width() < 1 || p.place.height() < 1)
      throw ArgumentError(failurePrefix() + QStringLiteral("an empty place for ") + p.file);
  codec::ensureStarted();
  const QRect all = bounds(parts);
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
        if (!decoded) throw FormatError(failurePrefix() + QStringLiteral("undecodable image ") + p.file);
        // In memory: several pieces are cut from it, in no particular order.
        it->second.second = asRgb(codec::upright(*decoded)).copy_memory();
      }
      vips::VImage picture = it->second.second;
      const QRect whole(0, 0, picture.width(), picture.height());
      const QRect crop = p.crop.isEmpty() ? whole : p.crop.intersected(whole);
      if (crop.isEmpty()) throw ArgumentError(failurePrefix() + QStringLiteral("the piece lies outside ") + p.file);
      if (crop != whole) picture = picture.extract_area(crop.x(), crop.y(), crop.width(), crop.height());
      canvas = canvas.insert(filling(picture, p.place), p.place.x() - all.x(), p.place.y() - all.y());
    }
    VipsBlob* blob = canvas.jpegsave_buffer(vips::VImage::option()
                                                ->set("Q", kJpegQuality)
                                                ->set("subsample_mode", VIPS_FOREIGN_SUBSAMPLE_OFF)
                                                ->set("interlace", false)
                                                ->set("optimize_coding", false));
    size_t size = 0;
    const void* data = vips_blob_get(blob, &size);
    encoded = QByteArray(static_cast<const char*>(data), qsizetype(size));
    vips_area_unref(VIPS_AREA(blob));
  } catch (const vips::VError& e) {
    throw FormatError(failurePrefix() + codec::messageOf(e));
  }
  writeFileAtomically(destination, codec::settleExif(encoded, false));
}

QCoro::Task<> ImageCompose::composeFile(QList<ComposePart> parts, QString destination) {
  // Decoding, scaling and encoding several screens' pictures: off the UI thread. (Named
  // locals: g++ 12 destroys temporaries inside a co_await expression twice.)
  std::function<bool()> work = [parts, destination]() {
    composeFileSync(parts, destination);
    return true;
  };
  QCoro::Task<bool> done = codec::onWorker<bool>(std::move(work));
  co_await std::move(done);
}

}  // namespace quorvel
