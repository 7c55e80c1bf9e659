#include "imaging/image_helper.h"

#include <dlfcn.h>
#include <malloc.h>
#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QThread>
#include <QTimer>
#include <coroutine>
#include <memory>
#include <stdexcept>
#include <utility>

#include "imaging/errors.h"

namespace quorvel::codec {
namespace {

constexpr const char* kHelperName = "quorvel-imaging-helper";

// Whether the process has ended (or failed to start), and who waits for it. The process's
// signals reach it queued, so the waiting coroutine always resumes from the event loop, never
// inside QProcess's own signal (the coroutine then frees the process), and a failure that
// start() reports at once is not missed.
struct ProcessEnd {
  bool ended = false;
  std::coroutine_handle<> waiting;
  void end() {
    if (ended) return;
    ended = true;
    if (waiting) std::exchange(waiting, {}).resume();
  }
};

struct ProcessEndAwaiter {
  std::shared_ptr<ProcessEnd> state;
  bool await_ready() const noexcept { return state->ended; }
  void await_suspend(std::coroutine_handle<> h) { state->waiting = h; }
  void await_resume() const noexcept {}
};

}  // namespace

QString helperProgram() {
  static const QString program = []() -> QString {
    Dl_info self{};
    if (!dladdr(reinterpret_cast<const void*>(&helperProgram), &self) || !self.dli_fname) return {};
    const QString path = QFileInfo(QString::fromLocal8Bit(self.dli_fname)).absolutePath() + QLatin1Char('/') +
                         QLatin1String(kHelperName);
    return QFileInfo(path).isExecutable() ? path : QString();
  }();
  return program;
}

bool helperUsable() {
  const QCoreApplication* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread() && !helperProgram().isEmpty();
}

QCoro::Task<QByteArray> runHelper(QStringList arguments, int limitMs, HelperWatch watch) {
  // Cut off from this frame's locals, then deleted from the event loop: a queued signal may
  // still be on its way to it.
  std::unique_ptr<QProcess, void (*)(QProcess*)> process(new QProcess, [](QProcess* p) {
    p->disconnect();
    p->deleteLater();
  });
  process->setStandardInputFile(QProcess::nullDevice());
  QByteArray pending;
  if (watch.onProgress) {
    QObject::connect(process.get(), &QProcess::readyReadStandardError, process.get(),
                     [&pending, &watch, p = process.get()] {
                       pending += p->readAllStandardError();
                       qsizetype nl;
                       while ((nl = pending.indexOf('\n')) >= 0) {
                         const QByteArray line = pending.left(nl);
                         pending.remove(0, nl + 1);
                         if (line.startsWith("progress ")) watch.onProgress(line.mid(9).toInt());
                       }
                     });
  } else {
    process->setStandardErrorFile(QProcess::nullDevice());
  }
  // A cancel is looked at ten times a second: the helper holds no state worth a gentler stop.
  bool stopped = false;
  QTimer cancelWatch;
  QObject::connect(&cancelWatch, &QTimer::timeout, process.get(), [&stopped, &watch, p = process.get()] {
    if (watch.cancel->load() && !stopped) {
      stopped = true;
      p->kill();
    }
  });
  QTimer limit;
  limit.setSingleShot(true);
  bool overtime = false;
  QObject::connect(&limit, &QTimer::timeout, process.get(), [&overtime, p = process.get()] {
    overtime = true;
    p->kill();
  });
  auto end = std::make_shared<ProcessEnd>();
  QObject::connect(
      process.get(), &QProcess::finished, process.get(), [end] { end->end(); }, Qt::QueuedConnection);
  QObject::connect(
      process.get(), &QProcess::errorOccurred, process.get(),
      [end](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart) end->end();
      },
      Qt::QueuedConnection);
  process->start(helperProgram(), arguments, QIODevice::ReadOnly);
  limit.start(limitMs);
  if (watch.cancel) cancelWatch.start(100);
  ProcessEndAwaiter ending{end};
  co_await ending;
  limit.stop();
  cancelWatch.stop();
  if (process->error() == QProcess::FailedToStart)
    throw StateError(QStringLiteral("The image helper could not be started: ") + process->errorString());
  if (stopped) throw StateError(QStringLiteral("Stopped"));
  if (overtime)
    throw StateError(QStringLiteral("The image helper took longer than %1 s and was stopped").arg(limitMs / 1000));
  if (process->exitStatus() != QProcess::NormalExit)
    throw StateError(QStringLiteral("The image helper ended abnormally"));
  const QByteArray out = process->readAllStandardOutput();
#ifdef __GLIBC__
  // The refresh's large buffers (the download, its reply) are freed by now; glibc keeps freed
  // heap pages until asked, and a process that lives all day would otherwise grow with them.
  malloc_trim(0);
#endif
  if (process->exitCode() != 0) throwHelperFailure(out);
  co_return QByteArray(out);
}

// One line with the failure's kind, for a FileSystemError one with its path, then the message.
QByteArray helperFailureReport(const std::exception& e) {
  QByteArray kind = "other";
  QString message = QString::fromUtf8(e.what());
  QByteArray path;
  if (auto* s = dynamic_cast<const StateError*>(&e)) {
    kind = "state";
    message = s->message();
  } else if (auto* f = dynamic_cast<const FormatError*>(&e)) {
    kind = "format";
    message = f->message();
  } else if (auto* a = dynamic_cast<const ArgumentError*>(&e)) {
    kind = "argument";
    message = a->message();
  } else if (auto* fs = dynamic_cast<const FileSystemError*>(&e)) {
    kind = "filesystem";
    message = fs->message();
    path = fs->path().toUtf8();
    path.replace('\n', ' ');
  }
  QByteArray report = kind + '\n';
  if (kind == "filesystem") report += path + '\n';
  return report + message.toUtf8();
}

void throwHelperFailure(const QByteArray& report) {
  const qsizetype first = report.indexOf('\n');
  const QByteArray kind = first < 0 ? QByteArray() : report.left(first);
  QByteArray rest = first < 0 ? QByteArray() : report.mid(first + 1);
  if (kind == "state") throw StateError(QString::fromUtf8(rest));
  if (kind == "format") throw FormatError(QString::fromUtf8(rest));
  if (kind == "argument") throw ArgumentError(QString::fromUtf8(rest));
  if (kind == "filesystem") {
    const qsizetype second = rest.indexOf('\n');
    throw FileSystemError(QString::fromUtf8(second < 0 ? rest : rest.mid(second + 1)),
                          QString::fromUtf8(second < 0 ? QByteArray() : rest.left(second)));
  }
  if (kind == "other") throw std::runtime_error(rest.toStdString());
  throw StateError(QStringLiteral("The image helper failed without saying why"));
}

}  // namespace quorvel::codec
