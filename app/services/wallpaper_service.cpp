#include "app/services/wallpaper_service.h"

#include <QFile>

#include "app/platform/services.h"
#include "app/utils/app_paths.h"
#include "app/utils/errors.h"
#include "app/utils/file_io.h"
#include "engine/method_channel.h"

namespace quorvel {

namespace {
int nameSlot = 1;  // the first call of a run uses slot 0

// Replaces the file's content in one rename, so the desktop never reads half a picture. Not
// forced to disk: the copy is remade at every refresh, and waiting for the disk would cost
// more than the crop itself.
void replaceFile(const QString& path, const QByteArray& bytes) {
  writeFileAtomically(path, bytes, /*createParents=*/false, std::nullopt, /*durable=*/false);
}
}  // namespace

QString WallpaperService::copyIntoDataDir(const QString& image) {
  const QString dir = AppPaths::dataDir();
  ensureDirectory(dir);
  nameSlot = 1 - nameSlot;
  const QString slotCopy = AppPaths::join(dir, QStringLiteral("quorvel-wallpaper-%1.jpg").arg(nameSlot));
  // The slot copy is what the host shows: write it whole or not at all.
  replaceFile(slotCopy, readWholeFile(image));
  try {
    replaceFile(AppPaths::join(dir, QStringLiteral("quorvel-wallpaper.jpg")), readWholeFile(image));
  } catch (...) {
  }
  return slotCopy;
}

QCoro::Task<> WallpaperService::setMacosWallpaper(QString path) {
  engine::BinaryMessenger* messenger = platformServices().messenger;
  if (!messenger) throw StateError(QStringLiteral("Could not set wallpaper: no host to set it"));
  engine::MethodChannel channel(messenger, QString::fromLatin1(kChannel));
  try {
    co_await channel.invokeMethod(QStringLiteral("setWallpaper"), path);
  } catch (const engine::PlatformException& e) {
    throw StateError(QStringLiteral("Could not set wallpaper: ") + (e.message.isNull() ? e.code : e.message));
  }
}

QCoro::Task<> WallpaperService::apply(QString image) {
  const QString slotCopy = copyIntoDataDir(image);
  co_await setMacosWallpaper(slotCopy);
}

}  // namespace quorvel
