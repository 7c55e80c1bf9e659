/*
 * Makes small copies of pictures, time-lapse animations and automatic framings, all through a
 * table of functions taken from the libvips module. Each asynchronous method runs a helper process
 * when one is usable, and otherwise calls its Sync twin on a worker thread. The helper commands
 * parsed here call those same Sync methods, so both routes do the same work. Arguments and results
 * cross the process border as text, so the order and format written on one side must match what
 * the other side reads.
 */
#include "imaging/day_imaging.h"

#include <dlfcn.h>
#include <QDir>
#include <QFileInfo>
#include <cstdio>
#include <cstring>
#include <utility>

#include "imaging/errors.h"
#include "imaging/file_io.h"
#include "imaging/image_codec.h"
#include "imaging/image_helper.h"
#include "imaging/image_qt_reader.h"
#include "imaging/image_vips_day_module.h"
#include "imaging/image_vips_module.h"

namespace quorvel {
namespace codec {

// The table is looked up on the first call and kept for the life of the process. A null result is
// kept too: a missing entry point is not looked for again, and every later call throws the same
// StateError.
const VipsDayOps& vipsDayOps() {
  (void)vipsOps();  // the same module, and the same failure when it cannot be loaded
  static const VipsDayOps* ops = [] {
    void* handle = openImagingModule("libquorvel_imaging_vips.so");
    auto entry = handle ? reinterpret_cast<VipsDayOpsFn>(dlsym(handle, kVipsDayOpsName)) : nullptr;
    return entry ? entry() : nullptr;
  }();
  if (!ops)
    throw StateError(
        QStringLiteral("The image library could not be loaded: no entry point %1").arg(QLatin1String(kVipsDayOpsName)));
  return *ops;
}

namespace {

// The whole text has to be a number: "640" passes, "640px" gives false.
bool toNumber(const char* text, double& out) {
  bool ok = false;
  out = QString::fromLocal8Bit(text).toDouble(&ok);
  return ok;
}

QString arg(char** argv, int i) { return QString::fromLocal8Bit(argv[i]); }

// These words are what the lapse command compares its format argument with, so both places have to
// change together.
const char* formatName(DayImaging::LapseFormat f) { return f == DayImaging::LapseFormat::gif ? "gif" : "webp"; }

}  // namespace

//   thumbnail SRC DST SIDE
//   lapse DST webp|gif SIDE FRAME_MS FRAME...   prints the number of frames written
//   frame SRC ASPECT                             prints "CX CY WIDTH HEIGHT"
int runDayHelperCommand(int argc, char** argv) {
  // Returns 0 when a command has run and -1 when the name is not one of these, which leaves the
  // choice to the caller. A known command with bad arguments throws instead.
  if (argc < 2) return -1;
  if (std::strcmp(argv[1], "thumbnail") == 0) {
    double side = 0;
    if (argc != 5 || !toNumber(argv[4], side)) throw ArgumentError(QStringLiteral("thumbnail needs SRC DST SIDE"));
    DayImaging::smallCopyFileSync(arg(argv, 2), arg(argv, 3), int(side));
    return 0;
  }
  if (std::strcmp(argv[1], "lapse") == 0) {
    double side = 0;
    double frameMs = 0;
    // Seven is the program, the command, four settings and at least one frame; the frames start at
    // index 6.
    if (argc < 7 || !toNumber(argv[4], side) || !toNumber(argv[5], frameMs))
      throw ArgumentError(QStringLiteral("lapse needs DST webp|gif SIDE FRAME_MS FRAME..."));
    DayImaging::Lapse lapse;
    lapse.destination = arg(argv, 2);
    // Any word other than "gif" means webp, without an error.
    lapse.format = std::strcmp(argv[3], "gif") == 0 ? DayImaging::LapseFormat::gif : DayImaging::LapseFormat::webp;
    lapse.longSide = int(side);
    lapse.frameMs = int(frameMs);
    for (int i = 6; i < argc; ++i) lapse.frames.append(arg(argv, i));
    // Progress goes to stderr because stdout carries only the frame count, which timeLapseFile
    // reads as a number.
    const int written = DayImaging::timeLapseFileSync(lapse, [](int percent) {
      std::fprintf(stderr, "progress %d\n", percent);
      std::fflush(stderr);
    });
    std::printf("%d\n", written);
    return 0;
  }
  if (std::strcmp(argv[1], "frame") == 0) {
    double aspect = 0;
    if (argc != 4 || !toNumber(argv[3], aspect)) throw ArgumentError(QStringLiteral("frame needs SRC ASPECT"));
    const DayImaging::Framing f = DayImaging::autoFrameSync(arg(argv, 2), aspect);
    // autoFrame splits this line at single spaces and insists on four fields, so neither the
    // separators nor the order can change alone.
    std::printf("%.3f %.3f %.0f %.0f\n", f.centreX, f.centreY, f.width, f.height);
    return 0;
  }
  return -1;
}

}  // namespace codec

void DayImaging::smallCopyFileSync(const QString& source, const QString& destination, int longSide) {
  codec::vipsDayOps().smallCopy(source, destination, longSide);
}

QCoro::Task<> DayImaging::smallCopyFile(QString source, QString destination, int longSide) {
  if (codec::helperUsable()) {
    auto running =
        codec::runHelper({QStringLiteral("thumbnail"), source, destination, QString::number(longSide)}, 60'000);
    co_await running;
    co_return;
  }
  // The closure holds its own copies of the arguments for the worker thread; the returned true
  // carries no meaning, as failures travel as exceptions.
  std::function<bool()> work = [source, destination, longSide]() {
    smallCopyFileSync(source, destination, longSide);
    return true;
  };
  QCoro::Task<bool> done = codec::onWorker<bool>(std::move(work));
  co_await std::move(done);
}

int DayImaging::timeLapseFileSync(const Lapse& lapse, const Progress& progress,
                                  const std::function<bool()>& cancelled) {
  return codec::vipsDayOps().timeLapse(lapse, progress, cancelled);
}

QCoro::Task<int> DayImaging::timeLapseFile(Lapse lapse, Progress progress, Cancel cancel) {
  if (codec::helperUsable()) {
    QStringList arguments{QStringLiteral("lapse"), lapse.destination, QLatin1String(codec::formatName(lapse.format)),
                          QString::number(lapse.longSide), QString::number(lapse.frameMs)};
    arguments += lapse.frames;
    const QString destination = lapse.destination;
    std::exception_ptr failure;
    QByteArray out;
    try {
      auto running = codec::runHelper(std::move(arguments), 300'000, {std::move(progress), std::move(cancel)});
      out = co_await running;
    } catch (const StateError&) {
      // Only a StateError leads to the cleanup below; other exceptions leave the coroutine at
      // once.
      failure = std::current_exception();
    }
    if (failure) {
      // A helper stopped (or killed) while writing leaves its temporary file beside the
      // destination, in a folder that is the user's, not the app's: it goes now.
      const QFileInfo target(destination);
      QDir folder = target.absoluteDir();
      // With the marker in the pattern, the finished file and its neighbours do not match, only
      // temporary files made for this destination. Hidden files are listed too, since a
      // destination name may start with a dot.
      const QString pattern = target.fileName() + QLatin1String(kTemporaryMarker) + QLatin1Char('*');
      for (const QString& name : folder.entryList({pattern}, QDir::Files | QDir::System | QDir::Hidden))
        folder.remove(name);
      // The caller still gets the helper's original error, after the folder has been tidied.
      std::rethrow_exception(failure);
    }
    co_return out.trimmed().toInt();
  }
  std::function<int()> work = [lapse, progress, cancel]() {
    // The flag is read anew at each poll, so a cancel set during the run is noticed; a null one
    // means the run cannot be cancelled.
    return timeLapseFileSync(lapse, progress, [cancel] { return cancel && cancel->load(); });
  };
  QCoro::Task<int> done = codec::onWorker<int>(std::move(work));
  co_return co_await std::move(done);
}

DayImaging::Framing DayImaging::autoFrameSync(const QString& source, double aspect) {
  return codec::vipsDayOps().autoFrame(source, aspect);
}

QCoro::Task<DayImaging::Framing> DayImaging::autoFrame(QString source, double aspect) {
  if (codec::helperUsable()) {
    // Ten significant digits keep the ratio close: 16/9 travels as 1.777777778, where the default
    // six would send 1.77778.
    auto running = codec::runHelper({QStringLiteral("frame"), source, QString::number(aspect, 'g', 10)}, 60'000);
    const QByteArray out = co_await running;
    const QList<QByteArray> parts = out.trimmed().split(' ');
    // Empty output fails here as well, since splitting it does not give four parts.
    if (parts.size() != 4) throw StateError(QStringLiteral("The image helper gave no framing"));
    co_return Framing{parts[0].toDouble(), parts[1].toDouble(), parts[2].toDouble(), parts[3].toDouble()};
  }
  std::function<Framing()> work = [source, aspect]() { return autoFrameSync(source, aspect); };
  QCoro::Task<Framing> done = codec::onWorker<Framing>(std::move(work));
  co_return co_await std::move(done);
}

}  // namespace quorvel
