#pragma once
// What the image code shares that needs no libvips: starting the codec (in its module,
// image_vips_module.h), EXIF reading and settling, and running work off the UI thread.
#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace quorvel::codec {

// Loads the codec's module and starts libvips once per process (safe from any thread).
// Throws StateError when the module cannot be loaded.
void ensureStarted();

// Sets up libvips for a process that decodes a picture or two and ends (the command-line
// tool): without its optional modules and with two worker threads at most. It still starts on first
// use. Call it first, while the process has one thread (it sets environment variables).
void configureLean();

// The width and height the picture's header claims, without decoding it; none when no
// format is recognised or the header is bad. Loads the codec's module (see ensureStarted).
std::optional<std::pair<int64_t, int64_t>> claimedSize(const QByteArray& bytes);

// The EXIF orientation in a JPEG's EXIF block (the APP1 payload from "Exif"), read as the
// decoder reads it: 1 when absent or invalid.
int exifOrientation(const QByteArray& exifPayload);

// Settles the EXIF (APP1) segment of a JPEG stream the encoder wrote: without `keepExif`
// the segment goes (the encoder writes one even for a source that had none); with it, every
// Orientation entry goes. EXIF that cannot be parsed is left as it is.
QByteArray settleExif(const QByteArray& jpeg, bool keepExif);

// Runs `work` on a pool thread and resumes the caller on its own thread when it is done;
// the work's exception is rethrown in the caller. Without an event loop it runs inline.
template <typename T>
QCoro::Task<T> onWorker(std::function<T()> work);

namespace detail {
// Runs `job` on a pool thread and then `resume` on the calling thread's event loop.
void dispatch(std::function<void()> job, std::function<void()> resume);
struct WorkerAwaiter {
  std::function<void()> job;
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) {
    dispatch(std::move(job), [h]() { h.resume(); });
  }
  void await_resume() const noexcept {}
};
bool hasEventLoop();
}  // namespace detail

template <typename T>
QCoro::Task<T> onWorker(std::function<T()> work) {
  std::optional<T> value;
  std::exception_ptr error;
  auto job = [&]() {
    try {
      value.emplace(work());
    } catch (...) {
      error = std::current_exception();
    }
  };
  // The frame (and so value and error) lives until the coroutine resumes. The awaiter is a
  // named local: g++ 12 mishandles temporaries with destructors inside co_await.
  if (detail::hasEventLoop()) {
    detail::WorkerAwaiter awaiter{job};
    co_await awaiter;
  } else {
    job();
  }
  if (error) std::rethrow_exception(error);
  co_return std::move(*value);
}

}  // namespace quorvel::codec
