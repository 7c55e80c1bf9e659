#pragma once
// Helpers shared by the tests: running a task to completion on the event loop with a
// watchdog, a temporary HOME, and the location of the shared test images.
#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>

namespace quorvel::testing {

class WatchdogExpired : public std::runtime_error {
 public:
  WatchdogExpired() : std::runtime_error("task did not finish before the watchdog expired") {}
};

// Spins the event loop until `done()` is true or the real-time watchdog expires.
template <typename Pred>
bool spinUntil(Pred done, std::chrono::milliseconds watchdog = std::chrono::seconds(20)) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > watchdog.count()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
  }
  return true;
}

namespace detail {
template <typename T>
struct Outcome {
  bool done = false;
  std::optional<T> value;
  std::exception_ptr error;
};
template <typename T>
QCoro::Task<> capture(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> out) {
  try {
    out->value.emplace(co_await std::move(task));
  } catch (...) {
    out->error = std::current_exception();
  }
  out->done = true;
}
struct Unit {};
inline QCoro::Task<Unit> toUnit(QCoro::Task<> task) {
  co_await std::move(task);
  co_return Unit{};
}
}  // namespace detail

// Runs the task to its end (QCoro::waitFor never returns when a task throws); rethrows its
// failure; throws WatchdogExpired when it hangs.
template <typename T>
T runTask(QCoro::Task<T> task, std::chrono::milliseconds watchdog = std::chrono::seconds(20)) {
  auto out = std::make_shared<detail::Outcome<T>>();
  detail::capture<T>(std::move(task), out);
  if (!spinUntil([&] { return out->done; }, watchdog)) throw WatchdogExpired();
  if (out->error) std::rethrow_exception(out->error);
  return std::move(*out->value);
}

inline void runTask(QCoro::Task<> task, std::chrono::milliseconds watchdog = std::chrono::seconds(20)) {
  runTask<detail::Unit>(detail::toUnit(std::move(task)), watchdog);
}

// Points HOME at a fresh temporary directory for the object's lifetime.
class TempHome {
 public:
  TempHome();
  ~TempHome();
  QString path() const { return dir_.path(); }

 private:
  QTemporaryDir dir_;
  QByteArray oldHome_;
  bool hadHome_;
};

// A whole file's bytes; empty when it cannot be read.
inline QByteArray readFileBytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Writes a whole file, creating missing parent directories; throws when it cannot.
void writeBytes(const QString& path, const QByteArray& bytes);

// ../shared/testdata/images (or $QUORVEL_TESTDATA_IMAGES); empty when absent.
QString testImagesDir();
// The repository's source directory and the build's bin directory.
QString sourceDir();
QString binDir();

}  // namespace quorvel::testing
