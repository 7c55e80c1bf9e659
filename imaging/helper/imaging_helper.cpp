// quorvel-imaging-helper: one crop, composition or size reading, then the process ends. The
// app runs its picture work here so that libvips (about 30 MiB once used) and the memory a
// decode leaves behind are given back to the system after every refresh instead of staying in
// a process that lives all day in the tray.
//   crop SRC DST X Y WIDTH HEIGHT [SMALL SIDE]       SMALL: also the picture's small copy (day_imaging.h)
//   compose DST (FILE PX PY PW PH CX CY CW CH)...   place P and piece C of each picture
//   raw WIDTH HEIGHT (FILE PX PY PW PH CX CY CW CH)...  the same composition as raw pixels
//                                                   on standard output (ImageCompose::writeRawSync);
//                                                   its failure goes to standard error
//   size FILE                                       prints "WIDTH HEIGHT", nothing when unknown
//   thumbnail, lapse, frame                         a day's imaging (day_imaging.h)
// A failure ends with exit status 1 and the failure on standard output, as the imaging
// library's helper client reads it back (image_helper.h).
#include <QList>
#include <QRect>
#include <QSize>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "imaging/crop_service.h"
#include "imaging/day_imaging.h"
#include "imaging/errors.h"
#include "imaging/file_io.h"
#include "imaging/image_codec.h"
#include "imaging/image_compose.h"
#include "imaging/image_helper.h"
#include "imaging/image_size.h"

namespace {

using namespace quorvel;

bool toInt(const char* text, long long& out) {
  bool ok = false;
  out = QString::fromLocal8Bit(text).toLongLong(&ok);
  return ok;
}

QString arg(char** argv, int i) { return QString::fromLocal8Bit(argv[i]); }

int crop(int argc, char** argv) {
  long long v[4];
  long long side = 0;
  if (argc != 8 && argc != 10) throw ArgumentError(QStringLiteral("crop needs SRC DST X Y WIDTH HEIGHT [SMALL SIDE]"));
  for (int i = 0; i < 4; ++i)
    if (!toInt(argv[4 + i], v[i])) throw ArgumentError(QStringLiteral("not a whole number: ") + arg(argv, 4 + i));
  if (argc == 10 && (!toInt(argv[9], side) || side < 1 || side > 65535))
    throw ArgumentError(QStringLiteral("not a side in pixels: ") + arg(argv, 9));
  CropService::cropFileSync(arg(argv, 2), arg(argv, 3), CropRect{v[0], v[1], v[2], v[3]},
                            argc == 10 ? arg(argv, 8) : QString(), int(side));
  return 0;
}

// The parts from argument `from` on, 9 values each.
QList<ComposePart> partsFrom(int argc, char** argv, int from) {
  QList<ComposePart> parts;
  for (int i = from; i < argc; i += 9) {
    long long v[8];
    for (int k = 0; k < 8; ++k)
      if (!toInt(argv[i + 1 + k], v[k]) || v[k] < INT32_MIN || v[k] > INT32_MAX)
        throw ArgumentError(QStringLiteral("not a whole number: ") + arg(argv, i + 1 + k));
    parts.append(ComposePart(arg(argv, i), QRect(int(v[0]), int(v[1]), int(v[2]), int(v[3])),
                             QRect(int(v[4]), int(v[5]), int(v[6]), int(v[7]))));
  }
  return parts;
}

int compose(int argc, char** argv) {
  if (argc < 3 || (argc - 3) % 9 != 0) throw ArgumentError(QStringLiteral("compose needs DST and 9 values a part"));
  ImageCompose::composeFileSync(partsFrom(argc, argv, 3), arg(argv, 2));
  return 0;
}

int raw(int argc, char** argv) {
  long long w = 0;
  long long h = 0;
  if (argc < 4 || (argc - 4) % 9 != 0 || !toInt(argv[2], w) || !toInt(argv[3], h) || w < 1 || h < 1 || w > 65535 ||
      h > 65535)
    throw ArgumentError(QStringLiteral("raw needs WIDTH HEIGHT and 9 values a part"));
  ImageCompose::writeRawSync(partsFrom(argc, argv, 4), QSize(int(w), int(h)), 1);
  return 0;
}

int size(int argc, char** argv) {
  if (argc != 3) throw ArgumentError(QStringLiteral("size needs FILE"));
  if (const auto s = ImageSizeReader::decodeSize(readWholeFile(arg(argv, 2))))
    std::printf("%.0f %.0f\n", s->width, s->height);
  return 0;
}

int run(int argc, char** argv) {
  try {
    if (argc >= 2 && std::strcmp(argv[1], "crop") == 0) return crop(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "compose") == 0) return compose(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "raw") == 0) return raw(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "size") == 0) return size(argc, argv);
    if (const int day = codec::runDayHelperCommand(argc, argv); day >= 0) return day;
    throw ArgumentError(QStringLiteral("usage: quorvel-imaging-helper crop|compose|raw|size ..."));
  } catch (const std::exception& e) {
    const QByteArray report = codec::helperFailureReport(e);
    // Standard output of raw carries pixels: its failure must not be taken for some.
    const bool pixels = argc >= 2 && std::strcmp(argv[1], "raw") == 0;
    std::fwrite(report.constData(), 1, size_t(report.size()), pixels ? stderr : stdout);
    return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  codec::configureLean();
  const int code = run(argc, argv);
  // Every file is written and closed: the libraries' clean-up at exit would only cost time.
  std::fflush(stdout);
  std::_Exit(code);
}
