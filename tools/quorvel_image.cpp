// quorvel-image: picture sizes and crops from the command line (diagnosis, benchmarks).
//   quorvel-image size FILE                    prints e.g. 1920x1080; exit 1 and why when unknown
//   quorvel-image crop SRC DST ASPECT CX CY    ASPECT = monitor width / height, CX and CY the
//                                              centre as fractions of the picture; prints the
//                                              rectangle as x,y,width,height and writes DST
// A failure prints one line of what failed and why, in the app's own words.
#include <QFileInfo>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "imaging/errors.h"
#include "imaging/failure.h"
#include "imaging/imaging.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: quorvel-image size FILE | crop SRC DST ASPECT CX CY\n");
  return 2;
}

bool parseNumber(const char* text, double& out) {
  bool ok = false;
  out = QString::fromLocal8Bit(text).toDouble(&ok);
  return ok;
}

int fail(const QString& what, const quorvel::Failure& failure) {
  std::printf("%s\n", qPrintable(quorvel::maskSecrets(quorvel::failureLine(what, failure))));
  return 1;
}

// Why a file gave no size: it is not there, cannot be read, or holds no picture we read.
quorvel::Failure noSize(const QString& file) {
  const QFileInfo info(file);
  if (!info.exists())
    return {quorvel::Cause::fileProblem, file, QStringLiteral("the file does not exist"), 0, std::nullopt};
  if (!info.isFile() || !info.isReadable())
    return {quorvel::Cause::fileProblem, file, QStringLiteral("the file cannot be read"), 0, std::nullopt};
  return {quorvel::Cause::unreadablePicture, file, {}, 0, std::nullopt};
}

int size(const QString& file) {
  const auto s = quorvel::ImageSizeReader::tryReadSizeSync(file);
  if (!s) return fail(QStringLiteral("Could not tell the size of ") + file, noSize(file));
  std::printf("%s\n", qPrintable(s->toString()));
  return 0;
}

int crop(const QString& source, const QString& destination, double aspect, double cx, double cy) {
  try {
    const auto s = quorvel::ImageSizeReader::tryReadUprightSizeSync(source);
    if (!s) return fail(QStringLiteral("Could not crop ") + source, noSize(source));
    const quorvel::CropRect r = quorvel::CropService::rect(aspect, cx * s->width, cy * s->height, s->height, s->width);
    std::printf("%lld,%lld,%lld,%lld\n", static_cast<long long>(r.x), static_cast<long long>(r.y),
                static_cast<long long>(r.width), static_cast<long long>(r.height));
    std::fflush(stdout);
    quorvel::CropService::cropFileSync(source, destination, r);
    return 0;
  } catch (const std::exception& e) {
    return fail(QStringLiteral("Could not crop ") + source, quorvel::failureOf(e));
  }
}

int run(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "size") == 0) return size(QString::fromLocal8Bit(argv[2]));
  if (argc == 7 && std::strcmp(argv[1], "crop") == 0) {
    double aspect = 0, cx = 0, cy = 0;
    if (!parseNumber(argv[4], aspect) || !parseNumber(argv[5], cx) || !parseNumber(argv[6], cy)) return usage();
    return crop(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), aspect, cx, cy);
  }
  return usage();
}

}  // namespace

int main(int argc, char** argv) {
  // No Qt application object: files and image readers need none, and it costs start-up.
  quorvel::codec::configureLean();
  const int code = run(argc, argv);
  // Every file is written and closed and every picture released: the libraries' clean-up at
  // exit would only cost time.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}
