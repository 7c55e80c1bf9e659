// quorvel-imaging-helper: one crop, composition or size reading, then the process ends. The
// app runs its picture work here so that libvips (about 30 MiB once used) and the memory a
// decode leaves behind are given back to the system after every refresh instead of staying in
// a process that lives all day in the tray.
//   crop SRC DST X Y WIDTH HEIGHT
//   compose DST (FILE PX PY PW PH CX CY CW CH)...   place P and piece C of each picture
//   size FILE                                       prints "WIDTH HEIGHT", nothing when unknown
//   thumbnail, lapse, frame                         a day's imaging (day_imaging.h)
// A failure ends with exit status 1 and the failure on standard output, as the imaging
// library's helper client reads it back (image_helper.h).
#include <QList>
#include <QRect>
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
  if (argc != 8) throw ArgumentError(QStringLiteral("crop needs SRC DST X Y WIDTH HEIGHT"));
  for (int i = 0; i < 4; ++i)
    if (!toInt(argv[4 + i], v[i])) throw ArgumentError(QStringLiteral("not a whole number: ") + arg(argv, 4 + i));
  CropService::cropFileSync(arg(argv, 2), arg(argv, 3), CropRect{v[0], v[1], v[2], v[3]});
  return 0;
}

int compose(int argc, char** argv) {
  if (argc < 3 || (argc - 3) % 9 != 0) throw ArgumentError(QStringLiteral("compose needs DST and 9 values a part"));
  QList<ComposePart> parts;
  for (int i = 3; i < argc; i += 9) {
    long long v[8];
    for (int k = 0; k < 8; ++k)
      if (!toInt(argv[i + 1 + k], v[k]) || v[k] < INT32_MIN || v[k] > INT32_MAX)
        throw ArgumentError(QStringLiteral("not a whole number: ") + arg(argv, i + 1 + k));
    parts.append(ComposePart(arg(argv, i), QRect(int(v[0]), int(v[1]), int(v[2]), int(v[3])),
                             QRect(int(v[4]), int(v[5]), int(v[6]), int(v[7]))));
  }
  ImageCompose::composeFileSync(parts, arg(argv, 2));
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
    if (argc >= 2 && std::strcmp(argv[1], "size") == 0) return size(argc, argv);
    if (const int day = codec::runDayHelperCommand(argc, argv); day >= 0) return day;
    throw ArgumentError(QStringLiteral("usage: quorvel-imaging-helper crop|compose|size ..."));
  } catch (const std::exception& e) {
    const QByteArray report = codec::helperFailureReport(e);
    std::fwrite(report.constData(), 1, size_t(report.size()), stdout);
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
