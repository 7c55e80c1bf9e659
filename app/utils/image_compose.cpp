#include "app/utils/image_compose.h"

#include <functional>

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
  return image.thumbnail_image(place.width(), vips::VImage::option()
                                                  ->set("height", place.height())
                                                  ->set("crop", VIPS_INTERESTING_CENTRE)
                                                  ->set("size", VIPS_SIZE_BOTH));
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
    // Each source's bytes must outlive the pixels read from them: keep them until the save.
    QList<QByteArray> sources;
    for (const ComposePart& p : parts) {
      sources.append(readWholeFile(p.file));
      const std::optional<codec::Decoded> decoded = codec::open(sources.last());
      if (!decoded) throw FormatError(failurePrefix() + QStringLiteral("undecodable image ") + p.file);
      const vips::VImage piece = filling(asRgb(codec::upright(*decoded)), p.place);
      canvas = canvas.insert(piece, p.place.x() - all.x(), p.place.y() - all.y());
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
