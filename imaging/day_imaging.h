#pragma once
// What a day at a place needs from imaging: the small copy a strip keeps of each picture, the
// time-lapse of a strip (animated WebP or GIF), and the most interesting region of a picture
// for a monitor's shape. Each runs in the imaging helper when it can (image_helper.h), else on
// a worker thread; the Sync forms do the work in the calling thread.
#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>

namespace quorvel {

class DayImaging {
 public:
  // The long side of a small copy and of a time-lapse's frames.
  static constexpr int kSmallSide = 640;

  // Writes a JPEG of `source` no larger than `longSide` on its long side (never enlarged),
  // upright, without metadata. The decoder shrinks a JPEG while it reads it. Throws
  // FormatError("DayImaging.smallCopy: ..."), StateError for a picture over the pixel budget,
  // FileSystemError; an existing destination is untouched when it fails.
  static QCoro::Task<> smallCopyFile(QString source, QString destination, int longSide = kSmallSide);
  static void smallCopyFileSync(const QString& source, const QString& destination, int longSide = kSmallSide);

  enum class LapseFormat { webp, gif };
  struct Lapse {
    QStringList frames;  // oldest first; a frame that cannot be decoded is left out
    QString destination;
    LapseFormat format = LapseFormat::webp;
    int longSide = kSmallSide;
    int frameMs = 100;
  };
  // How far a time-lapse is, 0 to 100.
  using Progress = std::function<void(int percent)>;
  // Set to stop a time-lapse: the task then fails with StateError("Stopped") and writes nothing.
  using Cancel = std::shared_ptr<std::atomic<bool>>;

  // Writes the frames as one looping animation, all at the first good frame's shape with
  // `longSide` on its long side. Returns how many frames it holds. Throws FormatError when no
  // frame can be decoded, ArgumentError for no frames, FileSystemError.
  static QCoro::Task<int> timeLapseFile(Lapse lapse, Progress progress = {}, Cancel cancel = {});
  static int timeLapseFileSync(const Lapse& lapse, const Progress& progress = {},
                               const std::function<bool()>& cancelled = {});

  // Where a monitor of `aspect` (width / height) should centre its crop of `source` to hold
  // the picture's most interesting region (libvips' attention measure), in the upright
  // picture's pixels and already kept inside it, with that picture's size.
  struct Framing {
    double centreX = 0;
    double centreY = 0;
    double width = 0;
    double height = 0;
  };
  static QCoro::Task<Framing> autoFrame(QString source, double aspect);
  static Framing autoFrameSync(const QString& source, double aspect);
};

namespace codec {
// The helper's side of the work above: runs the command in argv[1] when it is one of these
// (thumbnail, lapse, frame) and returns its exit status, else -1. Failures are thrown.
int runDayHelperCommand(int argc, char** argv);
}  // namespace codec

}  // namespace quorvel
