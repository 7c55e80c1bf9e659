#pragma once
// The imaging helper program (quorvel-imaging-helper, installed beside the imaging library):
// crops, compositions and decoded sizes run there, one short-lived process each, so that the
// long-lived app never maps libvips nor keeps the heap a decode grew.
#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <atomic>
#include <exception>
#include <functional>
#include <memory>

namespace quorvel::codec {

// The helper's path beside the imaging library; empty when it is not there (the work is then
// done in this process, on a worker thread).
QString helperProgram();

// Whether work can go to the helper now: it is there, and this thread runs an event loop.
bool helperUsable();

// Runs the helper with `arguments` and gives its standard output. Its failure is thrown again
// here with the type and text it had there (StateError, FormatError, ArgumentError,
// FileSystemError); a helper that cannot start, is killed or takes longer than `limitMs`
// fails with StateError("The image helper ...").
// With `watch`: the helper's progress lines ("progress N" on its standard error) go to
// `onProgress`, and setting `cancel` stops it (StateError("Stopped")).
struct HelperWatch {
  std::function<void(int percent)> onProgress;
  std::shared_ptr<std::atomic<bool>> cancel;
};
QCoro::Task<QByteArray> runHelper(QStringList arguments, int limitMs = 120'000, HelperWatch watch = {});

// The helper's side: a failure written out, and read back into the same exception.
QByteArray helperFailureReport(const std::exception& e);
[[noreturn]] void throwHelperFailure(const QByteArray& report);

}  // namespace quorvel::codec
