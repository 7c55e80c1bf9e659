// Imagery benchmarks, printed as ratios from one run:
//  - the header size of a 3840 x 2160 JPEG against a full decode of the same file;
//  - cropFile of a 3840 x 2160 photo and of a 1920 x 1080 webcam frame to 16:10, side by side
//    with ImageMagick's convert doing the same crop (quality 90, 4:4:4): wall time and peak
//    memory, both per crop (each tool's start-up cost taken off) and as whole processes.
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

#include "app/services/crop_service.h"
#include "app/utils/file_io.h"
#include "app/utils/image_codec.h"
#include "app/utils/image_size.h"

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

// Median wall time and median peak over `runs` runs.
ProcessCost medianOf(const std::vector<std::string>& argv, int runs) {
  std::vector<double> times;
  std::vector<long> peaks;
  bool ok = true;
  for (int i = 0; i < runs; ++i) {
    const ProcessCost c = runProcess(argv);
    ok = ok && c.ok;
    times.push_back(c.seconds);
    peaks.push_back(c.peakKiB);
  }
  std::sort(times.begin(), times.end());
  std::sort(peaks.begin(), peaks.end());
  return {times[times.size() / 2], peaks[peaks.size() / 2], ok};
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

std::vector<std::string> convertCrop(const QString& src, const CropRect& r, const QString& dst) {
  const std::string geometry = std::to_string(r.width) + "x" + std::to_string(r.height) + "+" +
                               std::to_string(r.x) + "+" + std::to_string(r.y);
  return {"convert", src.toStdString(), "-crop", geometry, "+repage", "-quality", "90",
          "-sampling-factor", "4:4:4", "-interlace", "none", dst.toStdString()};
}

void printRatio(const char* what, double ours, double theirs, double target, const char* unit) {
  const double ratio = ours / theirs;
  std::printf("  %-44s %10.1f %s vs %10.1f %s  ratio %.2f  (target <= %.2f: %s)\n", what, ours, unit, theirs, unit,
              ratio, target, ratio <= target ? "met" : "NOT met");
}

void compareWithConvert(const char* label, const QString& file, const RatioReporter& reporter,
                        const std::string& benchName, const QString& tool) {
  const int runs = 7;
  const CropRect r = frameFor(file);
  const QString ours = scratch().filePath(QStringLiteral("ours.jpg"));
  const QString theirs = scratch().filePath(QStringLiteral("theirs.jpg"));
  const QString tiny = scratch().filePath(QStringLiteral("tiny.jpg"));

  const ProcessCost convert = medianOf(convertCrop(file, r, theirs), runs);
  const ProcessCost convertIdle = medianOf(convertCrop(tiny, {0, 0, 8, 8}, theirs), runs);
  const ProcessCost toolRun =
      medianOf({tool.toStdString(), "crop", file.toStdString(), ours.toStdString(), "1.6", "0.5", "0.5"}, runs);
  const long cropPeak = cropFilePeakIncreaseKiB(file, tiny);
  const double cropMs = reporter.micros.count(benchName) ? reporter.micros.at(benchName) / 1000.0 : -1;

  std::printf("\n%s, 16:10 crop %lldx%lld (median of %d runs)%s\n", label, static_cast<long long>(r.width),
              static_cast<long long>(r.height), runs, convert.ok && toolRun.ok ? "" : "  [a run failed]");
  std::printf(" per crop (start-up of each tool taken off: convert on an 8x8 picture = %.0f ms, %ld KiB):\n",
              convertIdle.seconds * 1000, convertIdle.peakKiB);
  printRatio("cropFile wall time vs convert", cropMs, (convert.seconds - convertIdle.seconds) * 1000, 0.5, "ms ");
  printRatio("cropFile added peak memory vs convert", double(cropPeak),
             double(convert.peakKiB - convertIdle.peakKiB), 0.5, "KiB");
  std::printf(" whole processes (quorvel-image loads libvips and the App library):\n");
  printRatio("quorvel-image crop wall time vs convert", toolRun.seconds * 1000, convert.seconds * 1000, 0.5, "ms ");
  printRatio("quorvel-image crop peak memory vs convert", double(toolRun.peakKiB), double(convert.peakKiB), 0.5,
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
  std::printf("  header size vs full decode of a 3840x2160 JPEG: %.1f us vs %.1f us, %.0fx faster (target >= 1000x: %s)\n",
              header, decode, decode / header, decode / header >= 1000 ? "met" : "NOT met");
  compareWithConvert("3840x2160 photo", photo(), reporter, "CropFile/3840x2160", tool);
  compareWithConvert("1920x1080 webcam frame", webcam(), reporter, "CropFile/1920x1080", tool);
  benchmark::Shutdown();
  return 0;
}
