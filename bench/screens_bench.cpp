// Two screens against one, as the imaging helper does them (each run is a whole helper process,
// as in the app): one screen is one crop; two screens are both screens' pieces composed into
// one picture for a desktop that spans it. Wall time and peak resident memory (wait4), the two
// cases alternating round by round; medians of per-round ratios. Goals: time <= 2.2x, peak
// memory <= 2x.
//   webcam  1920x1080 -> a 1440x900 screen; and it beside a 900x1600 portrait one
//   photo   3840x2160 -> one 16:10 screen (the crop); two 2560x1600 screens side by side, and
//           two 3840x2400 ones
// Usage: screens_bench HELPER IMAGES-DIR [rounds, default 15]
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Run {
  double ms = 0;
  double peakMiB = 0;
};

Run run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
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
    std::fprintf(stderr, "failed: %s ...\n", args[1].c_str());
    std::exit(1);
  }
  return {std::chrono::duration<double, std::milli>(t1 - t0).count(), usage.ru_maxrss / 1024.0};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void compare(const char* name, const std::vector<std::string>& one, const std::vector<std::string>& two, int rounds) {
  std::vector<double> t1, t2, m1, m2, tr, mr;
  for (int i = -2; i < rounds; ++i) {  // two rounds of warm-up
    const Run a = run(one);
    const Run b = run(two);
    if (i < 0) continue;
    t1.push_back(a.ms);
    t2.push_back(b.ms);
    m1.push_back(a.peakMiB);
    m2.push_back(b.peakMiB);
    tr.push_back(b.ms / a.ms);
    mr.push_back(b.peakMiB / a.peakMiB);
  }
  std::printf("%s: one screen %.1f ms, %.1f MiB peak; two screens %.1f ms, %.1f MiB peak\n", name, median(t1),
              median(m1), median(t2), median(m2));
  std::printf("  two against one (median of %d rounds): time %.2fx (goal <= 2.2), peak memory %.2fx (goal <= 2)\n",
              rounds, median(tr), median(mr));
}

std::string n(int v) { return std::to_string(v); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: screens_bench HELPER IMAGES-DIR [rounds]\n");
    return 2;
  }
  const std::string helper = argv[1];
  const std::string images = argv[2];
  const int rounds = argc > 3 ? std::max(3, std::atoi(argv[3])) : 15;
  char dir[] = "/tmp/screens_bench.XXXXXX";
  if (!mkdtemp(dir)) return 2;
  const std::string out = std::string(dir) + "/out.jpg";

  // The webcam frame: 16:10 is 1728x1080 of it, the portrait screen's 9:16 is 608x1080.
  const std::string cam = images + "/derived/cam_1920x1080.jpg";
  compare("webcam 1920x1080", {helper, "crop", cam, out, "96", "0", "1728", "1080"},
          {helper, "compose", out,    cam, "0",   "0",    "1440", "900", "96",  "0",   "1728",
           "1080", cam,       "1440", "0", "900", "1600", "656",  "0",   "608", "1080"},
          rounds);
  // The photo: 16:10 is 3456x2160 of it. Two QHD+ screens (2560x1600) side by side, each its
  // own centre; then two 4K screens of that shape (3840x2400), whose pieces are enlarged.
  const std::string photo = images + "/derived/photo_3840x2160.jpg";
  const std::vector<std::string> onePhoto{helper, "crop", photo, out, "192", "0", "3456", "2160"};
  for (int side : {2560, 3840}) {
    const int height = side * 10 / 16;
    const std::string name = "photo 3840x2160 on " + n(side) + "x" + n(height) + " screens";
    compare(name.c_str(), onePhoto,
            {helper, "compose", out,     photo, "0",     "0",       n(side), n(height), "0",    "0",   "3456",
             "2160", photo,     n(side), "0",   n(side), n(height), "384",   "0",       "3456", "2160"},
            rounds);
  }
  std::remove(out.c_str());
  rmdir(dir);
  return 0;
}
