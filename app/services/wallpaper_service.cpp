#include "app/services/wallpaper_service.h"

#include <QFile>
#include <QVariantMap>

#include "app/platform/services.h"
#include "app/platform/wallpaper_channel.h"
#include "app/utils/app_paths.h"
#include "engine/method_channel.h"
#include "imaging/errors.h"
#include "imaging/failure.h"
#include "imaging/file_io.h"
#include "imaging/image_budget.h"

namespace quorvel {

namespace {
int nameSlot = 1;  // the first call of a run uses slot 0

// The host's answer to a picture it did not put up, as a cause: a desktop it cannot serve
// says so first ("This desktop is not supported: …"), anything else is what the desktop said.
CausedError desktopFailure(const engine::PlatformException& e) {
  static const QString unsupported = QStringLiteral("This desktop is not supported");
  const QString said = e.message;
  if (e.code == wallpaper_channel::kNoApp)
    return CausedError(said, Failure{Cause::noDesktop, {}, QStringLiteral("the desktop host is not ready yet"), 0, {}});
  if (said.startsWith(unsupported)) {
    QString why = said.mid(unsupported.size());
    if (why.startsWith(QLatin1String(": "))) why.remove(0, 2);
    return CausedError(said, Failure{Cause::desktopUnsupported, {}, why.trimmed(), 0, std::nullopt});
  }
  return CausedError(said.isEmpty() ? e.code : said, Failure{Cause::desktopRefused, {}, said, 0, std::nullopt});
}

const QString kNoSetter = QStringLiteral("the desktop host cannot set pictures");

CausedError noHost() {
  return CausedError(Failure{Cause::noDesktop, {}, QStringLiteral("no desktop host is running"), 0, std::nullopt});
}

// Replaces the file in one rename, so the desktop never reads half a picture, and as a
// second name of the picture rather than a copy of its bytes: the picture was just written
// (crop, download, AI result) and writing it twice more every refresh is what wore disks.
}  // namespace

QString WallpaperService::copyIntoDataDir(const QString& image) {
  const QString dir = AppPaths::dataDir();
  ensureDirectory(dir);
  nameSlot = 1 - nameSlot;
  QString slotCopy = AppPaths::join(dir, QStringLiteral("quorvel-wallpaper-%1.jpg").arg(nameSlot));
  // The slot copy is what the host shows: write it whole or not at all.
  placeFileAtomically(image, slotCopy);
  try {
    placeFileAtomically(slotCopy, AppPaths::join(dir, QStringLiteral("quorvel-wallpaper.jpg")));
  } catch (...) {
  }
  return slotCopy;
}

QCoro::Task<> WallpaperService::setThroughHost(QString path) {
  engine::BinaryMessenger* messenger = platformServices().messenger;
  if (!messenger) throw noHost();
  engine::MethodChannel channel(messenger, QString(wallpaper_channel::kName));
  try {
    co_await channel.invokeMethod(QString(wallpaper_channel::kSetWallpaper), path);
  } catch (const engine::PlatformException& e) {
    throw desktopFailure(e);
  } catch (const engine::MissingPluginException&) {
    throw CausedError(Failure{Cause::noDesktop, {}, kNoSetter, 0, std::nullopt});
  }
}

QCoro::Task<> WallpaperService::apply(QString image) {
  // No picture over the pixel budget reaches a desktop, whichever way it came here (a
  // full-frame crop passes the file on unchanged).
  requirePixelBudget(image);
  const QString slotCopy = copyIntoDataDir(image);
  co_await setThroughHost(slotCopy);
}

QStringList WallpaperService::copyScreensIntoDataDir(const QStringList& images) {
  const QString dir = AppPaths::dataDir();
  ensureDirectory(dir);
  nameSlot = 1 - nameSlot;
  QStringList copies;
  // Each screen shows its own slot copy: written whole or not at all, as the single one.
  for (int i = 0; i < images.size(); ++i) {
    copies.append(AppPaths::join(dir, QStringLiteral("quorvel-wallpaper-%1-%2.jpg").arg(nameSlot).arg(i)));
    placeFileAtomically(images[i], copies.last());
  }
  return copies;
}

namespace {
// The host's answer to a question about its desktop; none without a host or when the host
// does not know the question (one that predates it).
QCoro::Task<std::optional<QVariant>> askHost(QString method) {
  engine::BinaryMessenger* messenger = platformServices().messenger;
  if (!messenger) co_return std::nullopt;
  engine::MethodChannel channel(messenger, QString(wallpaper_channel::kName));
  try {
    auto asking = channel.invokeMethod(method);
    co_return co_await asking;
  } catch (...) {
    co_return std::nullopt;
  }
}
}  // namespace

QCoro::Task<std::optional<DesktopLayout>> WallpaperService::desktopLayout() {
  auto asking = askHost(QString(wallpaper_channel::kDesktopLayout));
  const std::optional<QVariant> answer = co_await asking;
  // A host that predates layouts takes one picture for every screen through "setWallpaper".
  if (!answer) co_return std::nullopt;
  const QString layout = answer->toString();
  if (layout == wallpaper_channel::kPerScreen) co_return DesktopLayout::perScreen;
  if (layout == wallpaper_channel::kSpanned) co_return DesktopLayout::spanned;
  co_return DesktopLayout::single;
}

QCoro::Task<bool> WallpaperService::desktopFillsCentred() {
  auto asking = askHost(QString(wallpaper_channel::kDesktopFillsCentred));
  const std::optional<QVariant> answer = co_await asking;
  co_return answer && answer->typeId() == QMetaType::Bool && answer->toBool();
}

QCoro::Task<> WallpaperService::applyScreens(QList<ScreenPicture> pictures) {
  if (pictures.isEmpty())
    throw CausedError(
        Failure{Cause::noDesktop, {}, QStringLiteral("there is no screen to set it on"), 0, std::nullopt});
  QStringList files;
  for (const ScreenPicture& p : pictures) {
    if (!files.contains(p.file)) requirePixelBudget(p.file);
    files.append(p.file);
  }
  QStringList copies;
  if (files.count(files.first()) == files.size())
    copies = QStringList(files.size(), copyIntoDataDir(files.first()));
  else
    copies = copyScreensIntoDataDir(files);
  QVariantList entries;
  for (int i = 0; i < pictures.size(); ++i) {
    const QRect& g = pictures[i].geometry;
    entries.append(QVariantMap{{wallpaper_channel::kKeyName, pictures[i].name},
                               {wallpaper_channel::kKeyX, g.x()},
                               {wallpaper_channel::kKeyY, g.y()},
                               {wallpaper_channel::kKeyWidth, g.width()},
                               {wallpaper_channel::kKeyHeight, g.height()},
                               {wallpaper_channel::kKeyPath, copies[i]}});
  }
  engine::BinaryMessenger* messenger = platformServices().messenger;
  if (!messenger) throw noHost();
  engine::MethodChannel channel(messenger, QString(wallpaper_channel::kName));
  try {
    auto setting = channel.invokeMethod(QString(wallpaper_channel::kSetWallpapers), entries);
    co_await setting;
  } catch (const engine::PlatformException& e) {
    throw desktopFailure(e);
  } catch (const engine::MissingPluginException&) {
    throw CausedError(Failure{Cause::noDesktop, {}, kNoSetter, 0, std::nullopt});
  }
}

QCoro::Task<bool> WallpaperService::lockScreenOffered() {
  auto asking = askHost(QString(wallpaper_channel::kLockScreenOffered));
  const std::optional<QVariant> answer = co_await asking;
  co_return answer && answer->typeId() == QMetaType::Bool && answer->toBool();
}

QCoro::Task<> WallpaperService::setLockScreen(QString image) {
  static int lockSlot = 1;
  requirePixelBudget(image);
  const QString dir = AppPaths::dataDir();
  ensureDirectory(dir);
  lockSlot = 1 - lockSlot;
  const QString copy = AppPaths::join(dir, QStringLiteral("quorvel-lockscreen-%1.jpg").arg(lockSlot));
  placeFileAtomically(image, copy);
  engine::BinaryMessenger* messenger = platformServices().messenger;
  if (!messenger) throw StateError(QStringLiteral("Could not set the lock screen: no host to set it"));
  engine::MethodChannel channel(messenger, QString(wallpaper_channel::kName));
  try {
    co_await channel.invokeMethod(QString(wallpaper_channel::kSetLockScreen), copy);
  } catch (const engine::PlatformException& e) {
    throw StateError(QStringLiteral("Could not set the lock screen: ") + (e.message.isNull() ? e.code : e.message));
  }
}

}  // namespace quorvel
