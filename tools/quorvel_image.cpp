// quorvel-image: picture sizes and crops from the command line (diagnosis, benchmarks).
//   quorvel-image size FILE                    prints e.g. 1920x1080; exit 1 when unknown
//   quorvel-image crop SRC DST ASPECT CX CY    ASPECT = monitor width / height, CX and CY the
//                                              centre as fractions of the picture; prints the
//                                              rectangle as x,y,width,height and writes DST
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "imaging/errors.h"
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

int size(const QString& file) {
  const auto s = quorvel::ImageSizeReader::tryReadSizeSync(file);
  if (!s) return 1;
  std::printf("%s\n", qPrintable(s->toString()));
  return 0;
}

int crop(const QString& source, const QString& destination, double aspect, double cx, double cy) {
  try {
    const auto s = quorvel::ImageSizeReader::tryReadUprightSizeSync(source);
    if (!s) throw quorvel::FormatError(QStringLiteral("CropService.cropFile: undecodable image"));
    const quorvel::CropRect r = quorvel::CropService::rect(aspect, cx * s->width, cy * s->height, s->height, s->width);
    std::printf("%lld,%lld,%lld,%lld\n", static_cast<long long>(r.x), static_cast<long long>(r.y),
                static_cast<long long>(r.width), static_cast<long long>(r.height));
    std::fflush(stdout);
    quorvel::CropService::cropFileSync(source, destination, r);
    return 0;
  } catch (const std::exception& e) {
    std::printf("%s\n", qPrintable(quorvel::errorText(e)));
    return 1;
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
