/*
 * Checks a list of picture parts and hands it to the codec module, which does the decoding and
 * writing. The two synchronous calls do this in the calling process, blocking until it is done.
 * composeFile instead starts a helper process when one is usable, and otherwise runs
 * composeFileSync through onWorker.
 */
#include "imaging/image_compose.h"

#include <functional>

#include "imaging/errors.h"
#include "imaging/image_codec.h"
#include "imaging/image_helper.h"
#include "imaging/image_vips_module.h"

namespace quorvel {
namespace {

QString failurePrefix() { return QStringLiteral("ImageCompose.composeFile: "); }

}  // namespace

QRect ImageCompose::bounds(const QList<ComposePart>& parts) {
  // A null rectangle adds nothing to a union, so no parts give a null result. Places 1920×1080 at
  // (0, 0) and 1280×1024 at (1920, 0) give 3200×1080.
  QRect all;
  for (const ComposePart& p : parts) all = all.united(p.place);
  return all;
}

void ImageCompose::composeFileSync(const QList<ComposePart>& parts, const QString& destination) {
  if (parts.isEmpty()) throw ArgumentError(failurePrefix() + QStringLiteral("no pictures to compose"));
  for (const ComposePart& p : parts)
    if (p.place.width() < 1 || p.place.height() < 1)
      throw ArgumentError(failurePrefix() + QStringLiteral("an empty place for ") + p.file);
  codec::vipsOps().composeFile(parts, destination);
}

void ImageCompose::writeRawSync(const QList<ComposePart>& parts, QSize size, int fd) {
  if (parts.isEmpty()) throw ArgumentError(failurePrefix() + QStringLiteral("no pictures to compose"));
  if (size.width() < 1 || size.height() < 1) throw ArgumentError(failurePrefix() + QStringLiteral("an empty canvas"));
  for (const ComposePart& p : parts)
    if (p.place.width() < 1 || p.place.height() < 1)
      throw ArgumentError(failurePrefix() + QStringLiteral("an empty place for ") + p.file);
  codec::vipsOps().composeRaw(parts, size, fd);
}

QCoro::Task<> ImageCompose::composeFile(QList<ComposePart> parts, QString destination) {
  // Checked here too, so that a bad list fails before a process is started; the other branch
  // leaves it to composeFileSync.
  if (codec::helperUsable()) {
    if (parts.isEmpty()) throw ArgumentError(failurePrefix() + QStringLiteral("no pictures to compose"));
    QStringList arguments{QStringLiteral("compose"), destination};
    for (const ComposePart& p : parts) {
      if (p.place.width() < 1 || p.place.height() < 1)
        throw ArgumentError(failurePrefix() + QStringLiteral("an empty place for ") + p.file);
      arguments << p.file;
      // The helper's partsFrom reads nine values a part in exactly this order. An empty crop
      // travels as 0 0 0 0 and is empty again there.
      for (int v : {p.place.x(), p.place.y(), p.place.width(), p.place.height(), p.crop.x(), p.crop.y(), p.crop.width(),
                    p.crop.height()})
        arguments << QString::number(v);
    }
    // In a process of its own, as a crop is.
    auto running = codec::runHelper(arguments);
    co_await running;
    co_return;
  }
  // Decoding, scaling and encoding several screens' pictures: off the UI thread. (Named
  // locals: g++ 12 destroys temporaries inside a co_await expression twice.)
  std::function<bool()> work = [parts, destination]() {
    // The result is a dummy: onWorker keeps it in a std::optional, which cannot hold void.
    composeFileSync(parts, destination);
    return true;
  };
  QCoro::Task<bool> done = codec::onWorker<bool>(std::move(work));
  co_await std::move(done);
}

}  // namespace quorvel
