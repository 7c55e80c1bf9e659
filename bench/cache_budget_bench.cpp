// The cache budget over a long catalogue: 10 000 places whose pictures (sparse files of
// 64 KiB, 625 MiB in all) are past the 256 MiB budget. Prints the size before and after the
// eviction passes, the longest of them, and how long a pass under the budget takes (the one
// after every batch of downloads), all on the window's thread.
// Usage: quorvel_cache_budget_bench [places]
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <algorithm>
#include <cstdio>

#include "app/providers/app_state.h"
#include "app/services/image_cache.h"
#include "app/utils/app_paths.h"
#include "tests/support/app_state_access.h"
#include "tests/support/test_support.h"

using namespace quorvel;

int main(int argc, char** argv) {
  testing::TempHome home;
  QCoreApplication application(argc, argv);
  const int places = argc > 1 ? std::atoi(argv[1]) : 10000;
  constexpr qint64 kPicture = 64 * 1024;
  AppState state;
  QDir().mkpath(AppPaths::dataDir());
  for (int i = 0; i < places; ++i) {
    Webcam w{QStringLiteral("Place %1").arg(i), QStringLiteral("http://127.0.0.1:9/p%1.jpg").arg(i)};
    QFile f(ImageCache::fileFor(w));
    if (!f.open(QIODevice::WriteOnly) || !f.resize(kPicture)) return 2;
    quorvel::testing::fieldsOf(state).webcams.append(w);
  }
  const qint64 before = qint64(places) * kPicture;
  // The passes the app runs one per turn of the event loop, run here back to back.
  QElapsedTimer timer;
  qint64 after = before, longestMs = 0, totalMs = 0;
  int passes = 0;
  while (after > AppState::kCacheBudget && passes < 100) {
    timer.start();
    after = state.enforceCacheBudget();
    longestMs = std::max(longestMs, timer.elapsed());
    totalMs += timer.elapsed();
    ++passes;
  }
  timer.restart();
  const qint64 again = state.enforceCacheBudget();
  const qint64 steadyMs = timer.elapsed();
  std::printf(
      "places %d: %.1f MiB before, %.1f MiB after (budget %.0f MiB) in %d passes, %lld ms in all, the "
      "longest %lld ms; a pass under the budget (%.1f MiB) takes %lld ms\n",
      places, before / 1048576.0, after / 1048576.0, AppState::kCacheBudget / 1048576.0, passes,
      static_cast<long long>(totalMs), static_cast<long long>(longestMs), again / 1048576.0,
      static_cast<long long>(steadyMs));
  return after <= AppState::kCacheBudget ? 0 : 1;
}
