#include "host/app_delegate.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <atomic>

#include "host/desktop/desktop_backend.h"

namespace quorvel::host {

namespace {
AppDelegate* sharedDelegate = nullptr;
}

AppDelegate::AppDelegate(std::shared_ptr<DesktopBackend> backend, QObject* parent, std::chrono::milliseconds deadline)
    : QObject(parent), backend_(std::move(backend)), deadline_(deadline) {}

AppDelegate::~AppDelegate() {
  if (sharedDelegate == this) sharedDelegate = nullptr;
  if (!worker_) return;
  worker_->quit();
  if (worker_->wait(2'000)) {
    delete workerContext_;
    delete worker_;
  }
  // Else a desktop call is still stuck: the thread is left to end on its own (the process
  // is ending anyway); what it runs holds its own reference to the backend.
}

AppDelegate* AppDelegate::shared() { return sharedDelegate; }
void AppDelegate::setShared(AppDelegate* delegate) { sharedDelegate = delegate; }

namespace {
std::optional<QString> applyEverywhere(DesktopBackend* backend, const QUrl& url) {
  if (!backend) return QStringLiteral("No display available to set a wallpaper on");
  const QList<DesktopScreen> screens = backend->screens();
  if (screens.isEmpty()) return QStringLiteral("No display available to set a wallpaper on");
  int succeeded = 0;
  QStringList failures;
  for (const DesktopScreen& screen : screens) {
    // Every screen is tried; one success is enough.
    if (auto failure = backend->setDesktopImage(url, screen))
      failures.append(*failure);
    else
      ++succeeded;
  }
  if (succeeded > 0) return std::nullopt;
  if (!failures.isEmpty()) return failures.first();
  return QStringLiteral("Unable to set wallpaper");
}

std::optional<QString> applyEach(DesktopBackend* backend, const QList<ScreenPicture>& pictures) {
  if (!backend) return QStringLiteral("No display available to set a wallpaper on");
  const QList<DesktopScreen> screens = backend->screens();
  if (screens.isEmpty() || pictures.isEmpty()) return QStringLiteral("No display available to set a wallpaper on");
  return backend->setDesktopImages(matchPictures(screens, pictures));
}
}  // namespace

std::optional<QString> AppDelegate::applyWallpaper(const QUrl& url) { return applyEverywhere(backend_.get(), url); }

std::optional<QString> AppDelegate::applyWallpapers(const QList<ScreenPicture>& pictures) {
  return applyEach(backend_.get(), pictures);
}

namespace {
struct Pending {
  std::atomic<bool> answered{false};
  AppDelegate::Done done;
};
}  // namespace

void AppDelegate::runOffThread(std::function<std::optional<QString>()> work, Done done) {
  if (!worker_) {
    worker_ = new QThread;
    worker_->setObjectName(QStringLiteral("desktop"));
    workerContext_ = new QObject;
    workerContext_->moveToThread(worker_);
    worker_->start();
  }
  // Qt's screens can be read on this thread only: the backends see the latest reading.
  qtScreens();
  auto pending = std::make_shared<Pending>();
  pending->done = std::move(done);
  const QString desktop = backend_ ? backend_->name() : QStringLiteral("desktop");
  const auto seconds = std::chrono::duration_cast<std::chrono::duration<double>>(deadline_).count();
  QTimer::singleShot(deadline_, this, [pending, desktop, seconds]() {
    if (pending->answered.exchange(true)) return;
    pending->done(QStringLiteral("The desktop (%1) did not answer within %2 s").arg(desktop).arg(seconds));
  });
  QObject* app = QCoreApplication::instance();
  QPointer<AppDelegate> self(this);
  QMetaObject::invokeMethod(
      workerContext_,
      [pending, work = std::move(work), app, self]() {
        if (pending->answered.load()) return;  // its time ran out while an earlier set was stuck
        const std::optional<QString> failure = work();
        // Answered on the application's thread, whoever is still there to hear it.
        QMetaObject::invokeMethod(
            app,
            [pending, failure, self]() {
              if (!self || pending->answered.exchange(true)) return;
              pending->done(failure);
            },
            Qt::QueuedConnection);
      },
      Qt::QueuedConnection);
}

void AppDelegate::applyWallpaperAsync(const QUrl& url, Done done) {
  // The work holds the backend itself: it may outlive this object when a call is stuck.
  runOffThread([backend = backend_, url]() { return applyEverywhere(backend.get(), url); }, std::move(done));
}

void AppDelegate::applyWallpapersAsync(const QList<ScreenPicture>& pictures, Done done) {
  runOffThread([backend = backend_, pictures]() { return applyEach(backend.get(), pictures); }, std::move(done));
}

PictureLayout AppDelegate::wallpaperLayout() const { return backend_ ? backend_->layout() : PictureLayout::single; }

bool AppDelegate::wallpaperFillsCentred() const { return backend_ && backend_->fillsCentred(); }

bool AppDelegate::lockScreenOffered() const { return backend_ && backend_->offersLockScreen(); }

void AppDelegate::applyLockScreenAsync(const QUrl& url, Done done) {
  runOffThread(
      [backend = backend_, url]() -> std::optional<QString> {
        if (!backend) return QStringLiteral("No desktop to set a lock screen picture on");
        return backend->setLockScreenImage(url);
      },
      std::move(done));
}

}  // namespace quorvel::host
