// Screens against one, as the imaging helper does them (each run is a whole helper process,
// as in the app): one screen is one crop (the desktop scales it); two and four screens are the
// screens' pieces, each with a centre of its own, composed into one picture for a desktop that
// spans it. Wall time, CPU time (user + system) and peak resident memory from wait4, the cases
// interleaved round by round; min / median / max of the per-round ratios; then instructions
// (valgrind's callgrind, one run of each) where valgrind is installed. Goal: screens cost in
// proportion to their number: two <= 2.0x one, four <= 4.0x, in time, CPU and instructions.
// With a second helper (the same program built from another revision) every case runs with
// both in the same rounds, so the two builds are compared on one machine state.
//   webcam  1920x1080 -> 1440x900 screens (its 16:10 piece, 1728x1080, made smaller)
//   photo   3840x2160 -> 2560x1600 screens (3456x2160 pieces, made smaller)
//   and two the desktop enlarges: the webcam beside a 900x1600 portrait screen, the photo on
//   two 3840x2400 screens (which write 2.5x the crop's pixels: their instructions are also shown
//   scaled to as many pixels as two crops)
// Usage: screens_bench HELPER IMAGES-DIR [rounds, default 7] [OTHER-HELPER]
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Args = std::vector<std::string>;

struct Run {
  double ms = 0;
  double cpuMs = 0;
  double peakMiB = 0;
};

double ms(const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; }

Run run(const std::string& helper, const Args& args) {
  std::vector<char*> argv{const_cast<char*>(helper.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const auto t0 = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    std::perror("posix_spawn");
    std::exit(2);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const auto t1 = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "failed: %s %s ...\n", helper.c_str(), args[0].c_str());
    std::exit(1);
  }
  return {std::chrono::duration<double, std::milli>(t1 - t0).count(), ms(usage.ru_utime) + ms(usage.ru_stime),
          usage.ru_maxrss / 1024.0};
}

// Instructions of one run under callgrind; 0 when valgrind is not there.
double instructions(const std::string& helper, const Args& args) {
  static const bool have = std::system("valgrind --version >/dev/null 2>&1") == 0;
  if (!have) return 0;
  std::string command = "valgrind --tool=callgrind --callgrind-out-file=/dev/null " + helper;
  for (const std::string& a : args) command += " '" + a + "'";
  command += " 2>&1 >/dev/null";
  FILE* out = popen(command.c_str(), "r");
  if (!out) return 0;
  char line[512];
  double collected = 0;
  while (std::fgets(line, sizeof line, out))
    if (const char* at = std::strstr(line, "Collected : ")) collected = std::atof(at + 12);
  pclose(out);
  return collected;
}

struct Spread {
  double min, median, max;
};

Spread spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v.front(), v[v.size() / 2], v.back()};
}

std::string n(int v) { return std::to_string(v); }

// A composition of `count` screens of width x height in a row (two) or a square (four), each
// showing a piece of `file` of pieceW x pieceH at its own place along the picture.
Args screens(const std::string& out, const std::string& file, int count, int width, int height, int pieceW, int pieceH,
             int sourceW) {
  Args a{"compose", out};
  const int columns = count == 4 ? 2 : count;
  for (int i = 0; i < count; ++i) {
    const int pieceX = count == 1 ? 0 : (sourceW - pieceW) * i / (count - 1);
    for (const std::string& v : {file, n(i % columns * width), n(i / columns * height), n(width), n(height), n(pieceX),
                                 std::string("0"), n(pieceW), n(pieceH)})
      a.push_back(v);
  }
  return a;
}

struct Case {
  std::string name;
  Args one;
  std::vector<std::pair<std::string, Args>> many;  // "two", "four", ...
  std::vector<double> screens;                     // how many screens each of `many` is
  std::vector<double> pixelRatio;                  // its output pixels against the crop's
};

void measure(const Case& c, const std::vector<std::string>& helpers, int rounds) {
  std::printf("%s\n", c.name.c_str());
  struct Figures {
    std::vector<std::vector<double>> time, cpu, mem;  // per case of `many`, per round
    std::vector<double> oneMs, oneCpu, oneMiB;
  };
  std::vector<Figures> of(helpers.size());
  for (Figures& f : of) f.time = f.cpu = f.mem = std::vector<std::vector<double>>(c.many.size());
  // Each round runs one screen and then the others with every helper; ratios within a round.
  for (int i = -1; i < rounds; ++i) {  // a round of warm-up
    for (size_t h = 0; h < helpers.size(); ++h) {
      Figures& f = of[h];
      const Run a = run(helpers[h], c.one);
      for (size_t k = 0; k < c.many.size(); ++k) {
        const Run b = run(helpers[h], c.many[k].second);
        if (i < 0) continue;
        f.time[k].push_back(b.ms / a.ms);
        f.cpu[k].push_back(b.cpuMs / std::max(a.cpuMs, 0.01));
        f.mem[k].push_back(b.peakMiB / a.peakMiB);
      }
      if (i < 0) continue;
      f.oneMs.push_back(a.ms);
      f.oneCpu.push_back(a.cpuMs);
      f.oneMiB.push_back(a.peakMiB);
    }
  }
  for (size_t h = 0; h < helpers.size(); ++h) {
    const Figures& f = of[h];
    const double oneInstr = instructions(helpers[h], c.one);
    std::printf("  %s\n    one screen: %.1f ms, %.1f ms CPU, %.1f MiB peak (medians of %d rounds)", helpers[h].c_str(),
                spread(f.oneMs).median, spread(f.oneCpu).median, spread(f.oneMiB).median, rounds);
    if (oneInstr > 0) std::printf(", %.0f M instructions", oneInstr / 1e6);
    std::printf("\n");
    for (size_t k = 0; k < c.many.size(); ++k) {
      const Spread t = spread(f.time[k]), u = spread(f.cpu[k]), m = spread(f.mem[k]);
      std::printf(
          "    %s against one (goal <= %.1fx): time %.2f / %.2f / %.2fx, CPU %.2f / %.2f / %.2fx, peak memory "
          "%.2f / %.2f / %.2fx (min / median / max)",
          c.many[k].first.c_str(), c.screens[k], t.min, t.median, t.max, u.min, u.median, u.max, m.min, m.median,
          m.max);
      if (oneInstr > 0) {
        const double r = instructions(helpers[h], c.many[k].second) / oneInstr;
        std::printf(", instructions %.2fx", r);
        // Enlarged screens write more pixels than the crops would: the ratio at the crops' pixels.
        if (c.pixelRatio[k] > c.screens[k])
          std::printf(" (%.2fx for as many pixels as %g crops)", r * c.screens[k] / c.pixelRatio[k], c.screens[k]);
      }
      std::printf("\n");
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: screens_bench HELPER IMAGES-DIR [rounds] [OTHER-HELPER]\n");
    return 2;
  }
  std::vector<std::string> helpers{argv[1]};
  const std::string images = argv[2];
  const int rounds = argc > 3 ? std::max(3, std::atoi(argv[3])) : 7;
  if (argc > 4) helpers.push_back(argv[4]);
  char dir[] = "/tmp/screens_bench.XXXXXX";
  if (!mkdtemp(dir)) return 2;
  const std::string out = std::string(dir) + "/out.jpg";

  // The webcam frame: 16:10 is 1728x1080 of it, the portrait screen's 9:16 is 608x1080.
  const std::string cam = images + "/derived/cam_1920x1080.jpg";
  const Args oneCam{"crop", cam, out, "96", "0", "1728", "1080"};
  const double camCrop = 1728.0 * 1080;
  // The photo: 16:10 is 3456x2160 of it.
  const std::string photo = images + "/derived/photo_3840x2160.jpg";
  const Args onePhoto{"crop", photo, out, "192", "0", "3456", "2160"};
  const double photoCrop = 3456.0 * 2160;
  const std::vector<Case> cases{
      {"webcam 1920x1080 on 1440x900 screens",
       oneCam,
       {{"two", screens(out, cam, 2, 1440, 900, 1728, 1080, 1920)},
        {"four", screens(out, cam, 4, 1440, 900, 1728, 1080, 1920)}},
       {2, 4},
       {2 * 1440 * 900 / camCrop, 4 * 1440 * 900 / camCrop}},
      {"photo 3840x2160 on 2560x1600 screens",
       onePhoto,
       {{"two", screens(out, photo, 2, 2560, 1600, 3456, 2160, 3840)},
        {"four", screens(out, photo, 4, 2560, 1600, 3456, 2160, 3840)}},
       {2, 4},
       {2 * 2560 * 1600 / photoCrop, 4 * 2560 * 1600 / photoCrop}},
      {"webcam 1920x1080 on a 1440x900 and a 900x1600 portrait screen (enlarged)",
       oneCam,
       {{"two", {"compose", out, cam,    "0", "0",   "1440", "900", "96", "0",   "1728",
                 "1080",    cam, "1440", "0", "900", "1600", "656", "0",  "608", "1080"}}},
       {2},
       {(1440 * 900 + 900 * 1600) / camCrop}},
      {"photo 3840x2160 on 3840x2400 screens (enlarged)",
       onePhoto,
       {{"two", screens(out, photo, 2, 3840, 2400, 3456, 2160, 3840)}},
       {2},
       {2 * 3840 * 2400 / photoCrop}},
  };
  for (const Case& c : cases) measure(c, helpers, rounds);
  std::remove(out.c_str());
  rmdir(dir);
  return 0;
}
