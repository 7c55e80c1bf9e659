// Imagery benchmarks, printed as ratios from one run:
//  - the header size of a 3840 x 2160 JPEG against a full decode of the same file;
//  - quorvel-image crop of a 1920 x 1080 webcam frame and of a 3840 x 2160 photo to 16:10,
//    alternating run by run with ImageMagick's /usr/bin/convert doing the same crop (quality
//    90, 4:4:4): wall time and peak memory as whole processes (medians and spreads), and per
//    crop with each tool's start-up cost taken off.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>
#include <vips/vips8>

#include "imaging/crop_service.h"
#include "imaging/file_io.h"
#include "imaging/image_codec.h"
#include "imaging/image_size.h"

namespace {

using quorvel::CropRect;
using quorvel::CropService;
using quorvel::ImageSizeReader;

QString imagesDir() {
  QString dir = qEnvironmentVariable("QUORVEL_TESTDATA_IMAGES");
  if (dir.isEmpty()) dir = QStringLiteral(QUORVEL_SOURCE_DIR "/../shared/testdata/images");
  return QFileInfo(dir).isDir() ? QDir(dir).canonicalPath() : QString();
}

QString photo() { return imagesDir() + QStringLiteral("/derived/photo_3840x2160.jpg"); }
QString webcam() { return imagesDir() + QStringLiteral("/derived/cam_1920x1080.jpg"); }

QTemporaryDir& scratch() {
  static QTemporaryDir dir;
  return dir;
}

// The 16:10 frame the app would cut, centred.
CropRect frameFor(const QString& file) {
  const auto size = ImageSizeReader::readHeaderSize(file);
  return CropService::rect(1.6, size->width / 2, size->height / 2, size->height, size->width);
}

void BM_HeaderSize(benchmark::State& state) {
  const QString file = photo();
  for (auto _ : state) benchmark::DoNotOptimize(ImageSizeReader::readHeaderSize(file));
}

void BM_FullDecode(benchmark::State& state) {
  const QString file = photo();
  for (auto _ : state) benchmark::DoNotOptimize(ImageSizeReader::decodeSize(quorvel::readWholeFile(file)));
}

void BM_CropFile(benchmark::State& state, QString (*source)()) {
  const QString file = source();
  const CropRect r = frameFor(file);
  const QString out = scratch().filePath(QStringLiteral("bench-crop.jpg"));
  for (auto _ : state) CropService::cropFileSync(file, out, r);
}

// Real time per iteration in microseconds, by benchmark name.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration) micros[run.benchmark_name()] = run.GetAdjustedRealTime();
  }
  std::map<std::string, double> micros;
};

// --- processes, measured as /usr/bin/time -v would: wall time and peak resident memory ---

struct ProcessCost {
  double seconds = 0;
  long peakKiB = 0;
  bool ok = false;
};

// Runs the command under /usr/bin/time, which reports the child's own peak: a child forked
// straight from this (large) process would count this process's pages until its exec.
ProcessCost runProcess(const std::vector<std::string>& command, std::string* output = nullptr) {
  const std::string stats = scratch().filePath(QStringLiteral("time.txt")).toStdString();
  std::vector<std::string> argv{"/usr/bin/time", "-f", "%M", "-o", stats};
  argv.insert(argv.end(), command.begin(), command.end());
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int fds[2] = {-1, -1};
  if (output && pipe(fds) != 0) return {};
  const int devNull = open("/dev/null", O_WRONLY);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(output ? fds[1] : devNull, STDOUT_FILENO);
    execv(args[0], args.data());
    _exit(127);
  }
  close(devNull);
  if (output) {
    close(fds[1]);
    char buffer[256];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) output->append(buffer, size_t(n));
    close(fds[0]);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ProcessCost c;
  c.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::ifstream in(stats);
  in >> c.peakKiB;
  c.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return c;
}

// Medians and spreads (lowest to highest) of the runs of one command.
struct Series {
  std::vector<double> seconds;
  std::vector<long> peakKiB;
  bool ok = true;
  void add(const ProcessCost& c) {
    seconds.push_back(c.seconds);
    peakKiB.push_back(c.peakKiB);
    ok = ok && c.ok;
  }
  template <typename T>
  static T median(std::vector<T> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }
  double medianMs() const { return median(seconds) * 1000; }
  double medianKiB() const { return double(median(peakKiB)); }
  std::string spread() const {
    const auto [t0, t1] = std::minmax_element(seconds.begin(), seconds.end());
    const auto [m0, m1] = std::minmax_element(peakKiB.begin(), peakKiB.end());
    char text[128];
    std::snprintf(text, sizeof text, "%.0f-%.0f ms, %ld-%ld KiB", *t0 * 1000, *t1 * 1000, *m0, *m1);
    return text;
  }
};

// Runs the commands in turn, `runs` rounds, so that both meet the same load on the machine.
std::vector<Series> alternate(const std::vector<std::vector<std::string>>& commands, int runs) {
  std::vector<Series> series(commands.size());
  for (int i = 0; i < runs; ++i)
    for (size_t c = 0; c < commands.size(); ++c) series[c].add(runProcess(commands[c]));
  return series;
}

long statusKiB(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
  return -1;
}

// Peak memory that one cropFile adds to a process that has libvips running already,
// measured in a fresh process (this program again): after a warm-up crop the high-water
// mark is reset, and read again after the crop.
int measureCropInThisProcess(const QString& file, const QString& warmup, const QString& out) {
  const CropRect r = frameFor(file);
  CropService::cropFileSync(warmup, out, {0, 0, 8, 8});
  const long before = statusKiB("VmRSS:");
  std::ofstream("/proc/self/clear_refs") << "5";  // resets VmHWM to the current RSS
  CropService::cropFileSync(file, out, r);
  std::printf("%ld\n", statusKiB("VmHWM:") - before);
  return 0;
}

long cropFilePeakIncreaseKiB(const QString& file, const QString& warmup) {
  std::string output;
  char self[4096] = {};
  if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return -1;
  const ProcessCost c = runProcess({self, "--measure-crop", file.toStdString(), warmup.toStdString(),
                                    scratch().filePath(QStringLiteral("child.jpg")).toStdString()},
                                   &output);
  return c.ok ? std::stol(output) : -1;
}

// By absolute path: the benchmark compares with ImageMagick, not with whatever is on PATH.
constexpr const char* kConvert = "/usr/bin/convert";

std::vector<std::string> convertCrop(const QString& src, const CropRect& r, const QString& dst) {
  const std::string geometry =
      std::to_string(r.width) + "x" + std::to_string(r.height) + "+" + std::to_string(r.x) + "+" + std::to_string(r.y);
  return {kConvert, src.toStdString(),  "-crop", geometry,     "+repage", "-quality",
          "90",     "-sampling-factor", "4:4:4", "-interlace", "none",    dst.toStdString()};
}

void printRatio(const char* what, double ours, double theirs, double target, const char* unit) {
  const double ratio = ours / theirs;
  std::printf("  %-44s %10.1f %s vs %10.1f %s  ratio %.2f  (target <= %.2f: %s)\n", what, ours, unit, theirs, unit,
              ratio, target, ratio <= target ? "met" : "NOT met");
}

struct Targets {
  double wall, memory;
};

void compareWithConvert(const char* label, const QString& file, const RatioReporter& reporter,
                        const std::string& benchName, const QString& tool, Targets targets) {
  const int runs = 11;
  const CropRect r = frameFor(file);
  const QString ours = scratch().filePath(QStringLiteral("ours.jpg"));
  const QString theirs = scratch().filePath(QStringLiteral("theirs.jpg"));
  const QString tiny = scratch().filePath(QStringLiteral("tiny.jpg"));

  // The tool and convert alternate run by run; their idle costs (an 8x8 picture) likewise.
  const std::vector<Series> whole =
      alternate({{tool.toStdString(), "crop", file.toStdString(), ours.toStdString(), "1.6", "0.5", "0.5"},
                 convertCrop(file, r, theirs)},
                runs);
  const std::vector<Series> idle =
      alternate({{tool.toStdString(), "crop", tiny.toStdString(), ours.toStdString(), "1", "0.5", "0.5"},
                 convertCrop(tiny, {0, 0, 8, 8}, theirs)},
                runs);
  const Series& toolRun = whole[0];
  const Series& convert = whole[1];
  const long cropPeak = cropFilePeakIncreaseKiB(file, tiny);
  const double cropMs = reporter.micros.count(benchName) ? reporter.micros.at(benchName) / 1000.0 : -1;

  std::printf("\n%s, 16:10 crop %lldx%lld (medians of %d alternating runs)%s\n", label, static_cast<long long>(r.width),
              static_cast<long long>(r.height), runs, convert.ok && toolRun.ok ? "" : "  [a run failed]");
  std::printf(" whole processes, quorvel-image against %s:\n", kConvert);
  std::printf("   spreads: quorvel-image %s; convert %s\n", toolRun.spread().c_str(), convert.spread().c_str());
  std::printf("   on an 8x8 picture (start-up): quorvel-image %.0f ms, %.0f KiB; convert %.0f ms, %.0f KiB\n",
              idle[0].medianMs(), idle[0].medianKiB(), idle[1].medianMs(), idle[1].medianKiB());
  printRatio("quorvel-image crop wall time vs convert", toolRun.medianMs(), convert.medianMs(), targets.wall, "ms ");
  printRatio("quorvel-image crop peak memory vs convert", toolRun.medianKiB(), convert.medianKiB(), targets.memory,
             "KiB");
  std::printf(" per crop (start-up of each tool taken off):\n");
  printRatio("cropFile wall time vs convert", cropMs, convert.medianMs() - idle[1].medianMs(), 0.5, "ms ");
  printRatio("cropFile added peak memory vs convert", double(cropPeak), convert.medianKiB() - idle[1].medianKiB(), 0.5,
             "KiB");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--measure-crop") {
    quorvel::codec::ensureStarted();
    return measureCropInThisProcess(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
                                    QString::fromLocal8Bit(argv[4]));
  }
  benchmark::Initialize(&argc, argv);
  if (imagesDir().isEmpty() || !QFile::exists(photo()) || !QFile::exists(webcam())) {
    std::fprintf(stderr, "shared test images absent: set QUORVEL_TESTDATA_IMAGES\n");
    return 1;
  }
  if (access(kConvert, X_OK) != 0) {
    std::fprintf(stderr, "%s absent: install imagemagick\n", kConvert);
    return 1;
  }
  quorvel::codec::ensureStarted();
  {
    // An 8x8 picture for measuring each tool's fixed cost.
    vips::VImage tiny = vips::VImage::black(8, 8, vips::VImage::option()->set("bands", 3));
    tiny.write_to_file(scratch().filePath(QStringLiteral("tiny.jpg")).toUtf8().constData());
  }
  const QString tool = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(QUORVEL_BIN_DIR "/quorvel-image");

  benchmark::RegisterBenchmark("HeaderSize/3840x2160", BM_HeaderSize)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("FullDecode/3840x2160", BM_FullDecode)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("CropFile/3840x2160", BM_CropFile, &photo)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("CropFile/1920x1080", BM_CropFile, &webcam)->Unit(benchmark::kMicrosecond);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\nRatios\n");
  const double header = reporter.micros["HeaderSize/3840x2160"];
  const double decode = reporter.micros["FullDecode/3840x2160"];
  std::printf(
      "  header size vs full decode of a 3840x2160 JPEG: %.1f us vs %.1f us, %.0fx faster (target >= 1000x: %s)\n",
      header, decode, decode / header, decode / header >= 1000 ? "met" : "NOT met");
  compareWithConvert("1920x1080 webcam frame", webcam(), reporter, "CropFile/1920x1080", tool, {0.7, 1.0});
  compareWithConvert("3840x2160 photo", photo(), reporter, "CropFile/3840x2160", tool, {0.5, 0.5});
  benchmark::Shutdown();
  return 0;
}
