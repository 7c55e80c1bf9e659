// A day at the place, as the imaging helper does its work (each run a whole helper process, as
// in the app; wall time, CPU time and peak resident memory from wait4):
//   - the small copy a strip keeps of each picture against the crop a refresh makes of it
//     (alternating, medians; goal: at most 10 % of a refresh, whose crop alone is the yardstick
//     here) and its size (goal: at most 60 KB), made in a run of its own and, as the refresh
//     makes it, in the crop's own run from the same decode;
//   - the time-lapse of a full day, 288 frames of 640 px, on one core (VIPS_CONCURRENCY=1;
//     goals: under 20 s, under 150 MiB peak), as animated WebP and as GIF;
//   - auto-frame on a 3840 x 2160 photo (goal: under 300 ms).
// Usage: day_bench HELPER IMAGES-DIR [rounds, default 15]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include <vips/vips8>

extern char** environ;

namespace {

struct Run {
  double ms = 0;
  double cpuMs = 0;
  double peakMiB = 0;
};

Run run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const auto t0 = std::chrono::steady_clock::now();
  pid_t pid = 0;
  // The helper's answers and progress lines are not this report's.
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
  const int spawned = posix_spawn(&pid, argv[0], &quiet, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&quiet);
  if (spawned != 0) {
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
  const auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  return {std::chrono::duration<double, std::milli>(t1 - t0).count(), ms(usage.ru_utime) + ms(usage.ru_stime),
          usage.ru_maxrss / 1024.0};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

long fileSize(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? long(st.st_size) : -1;
}

std::string n(long v) { return std::to_string(v); }

void smallCopyAgainstCrop(const std::string& helper, const std::string& source, int width, int height,
                          const std::string& dir, int rounds) {
  // The centred 16:10 crop a refresh makes for a 16:10 monitor.
  const int cw = std::min(width, height * 16 / 10);
  const int ch = std::min(height, cw * 10 / 16);
  const std::vector<std::string> crop{
      helper, "crop", source, dir + "/crop.jpg", n((width - cw) / 2), n((height - ch) / 2), n(cw), n(ch)};
  const std::vector<std::string> small{helper, "thumbnail", source, dir + "/small.jpg", "640"};
  // The refresh's way: the crop's own run writes the small copy too, from the same decode.
  std::vector<std::string> both = crop;
  both.push_back(dir + "/small-both.jpg");
  both.push_back("640");
  std::vector<double> tc, ts, ratio, mc, ms, cc, cs, tb, mb, cb, extra, extraCpu;
  for (int i = -2; i < rounds; ++i) {
    const Run a = run(crop);
    const Run b = run(small);
    const Run c = run(both);
    if (i < 0) continue;
    tb.push_back(c.ms);
    mb.push_back(c.peakMiB);
    cb.push_back(c.cpuMs);
    extra.push_back((c.ms - a.ms) / a.ms);
    extraCpu.push_back((c.cpuMs - a.cpuMs) / a.cpuMs);
    tc.push_back(a.ms);
    ts.push_back(b.ms);
    cc.push_back(a.cpuMs);
    cs.push_back(b.cpuMs);
    mc.push_back(a.peakMiB);
    ms.push_back(b.peakMiB);
    ratio.push_back(b.ms / a.ms);
  }
  std::printf("%dx%d: crop %.1f ms (%.1f MiB peak), small copy %.1f ms (%.1f MiB peak), %ld bytes\n", width, height,
              median(tc), median(mc), median(ts), median(ms), fileSize(dir + "/small.jpg"));
  std::printf("  small copy against the crop (median of %d rounds): %.2fx; the helper's start is in both\n", rounds,
              median(ratio));
  std::printf("  CPU: crop %.1f ms, small copy %.1f ms\n", median(cc), median(cs));
  std::printf(
      "  crop + small copy in one run: %.1f ms (%.1f MiB peak, %.1f ms CPU), %ld bytes;"
      " over the crop alone: %+.1f %% wall, %+.1f %% CPU (goal: at most 10 %%)\n",
      median(tb), median(mb), median(cb), fileSize(dir + "/small-both.jpg"), 100 * median(extra),
      100 * median(extraCpu));
}

// 288 different frames of the webcam picture: a view that drifts across it during the day,
// each kept as the strip keeps it.
std::vector<std::string> makeDay(const std::string& source, const std::string& dir) {
  const vips::VImage picture = vips::VImage::new_from_file(source.c_str());
  std::vector<std::string> frames;
  long total = 0;
  for (int i = 0; i < 288; ++i) {
    const int w = picture.width() * 5 / 6, h = picture.height() * 5 / 6;
    const int x = (picture.width() - w) * i / 287, y = (picture.height() - h) * ((i * 7) % 288) / 287;
    const double light = 0.35 + 0.65 * (1 - std::abs(i - 144) / 144.0);  // night, day, night
    const vips::VImage frame = (picture.extract_area(x, y, w, h) * light).cast(VIPS_FORMAT_UCHAR).thumbnail_image(640);
    char name[32];
    std::snprintf(name, sizeof name, "/f%03d.jpg", i);
    frames.push_back(dir + name);
    frame.jpegsave(frames.back().c_str(), vips::VImage::option()->set("Q", 72)->set("optimize_coding", true));
    total += fileSize(frames.back());
  }
  std::printf("a day of 288 frames made: %.1f KB a frame on average\n", total / 288.0 / 1024.0);
  return frames;
}

void lapse(const std::string& helper, const std::vector<std::string>& frames, const std::string& dir,
           const char* format) {
  const std::string out = dir + "/day." + format;
  std::vector<std::string> args{helper, "lapse", out, format, "640", "100"};
  args.insert(args.end(), frames.begin(), frames.end());
  const Run r = run(args);
  std::printf("time-lapse of 288 frames as %s on one core: %.0f ms wall, %.0f ms CPU, %.1f MiB peak, %ld bytes\n",
              format, r.ms, r.cpuMs, r.peakMiB, fileSize(out));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: day_bench HELPER IMAGES-DIR [rounds]\n");
    return 2;
  }
  if (VIPS_INIT(argv[0])) return 2;
  const std::string helper = argv[1];
  const std::string images = argv[2];
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 15;
  char dirTemplate[] = "/tmp/day_bench.XXXXXX";
  const std::string dir = mkdtemp(dirTemplate);
  const std::string cam = images + "/derived/cam_1920x1080.jpg";
  const std::string photo = images + "/derived/photo_3840x2160.jpg";

  {
    // What every run above and below pays before its work: the helper's start and end (it
    // reads a picture's size from a file that is none).
    std::vector<double> t;
    const std::string empty = dir + "/empty";
    std::fclose(std::fopen(empty.c_str(), "w"));
    for (int i = -2; i < rounds; ++i) {
      const Run r = run({helper, "size", empty});
      if (i >= 0) t.push_back(r.ms);
    }
    std::printf("the helper's start alone: %.1f ms (median of %d)\n", median(t), rounds);
  }
  smallCopyAgainstCrop(helper, cam, 1920, 1080, dir, rounds);
  smallCopyAgainstCrop(helper, photo, 3840, 2160, dir, rounds);

  const std::vector<std::string> day = makeDay(cam, dir);
  setenv("VIPS_CONCURRENCY", "1", 1);
  lapse(helper, day, dir, "webp");
  lapse(helper, day, dir, "gif");

  for (const char* aspect : {"1.6", "0.5625"}) {
    std::vector<double> t, m;
    for (int i = -1; i < rounds; ++i) {
      const Run r = run({helper, "frame", photo, aspect});
      if (i < 0) continue;
      t.push_back(r.ms);
      m.push_back(r.peakMiB);
    }
    std::printf(
        "auto-frame of the 3840x2160 photo for a monitor of %s, one core: %.1f ms (median of %d), %.1f MiB peak\n",
        aspect, median(t), rounds, median(m));
  }
  unsetenv("VIPS_CONCURRENCY");
  std::string cleanup = "rm -rf " + dir;
  return std::system(cleanup.c_str()) == 0 ? 0 : 1;
}
