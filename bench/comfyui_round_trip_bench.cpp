// A ComfyUI job's round trip in the app against the server's own time for it: the fake server
// (real HTTP and websocket over loopback) runs each prompt for a set time and then ends it as
// ComfyUI does; the app's run (upload, queue, wait, fetch) is timed on the real clock, with the
// websocket and without it (a proxy that passes no websockets: the poll finds the end). Prints
// min, median and max of the ratio over interleaved rounds.
// Usage: build/bench/comfyui_round_trip_bench [rounds] [server milliseconds]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "app/ai/comfyui/client.h"
#include "tests/fixtures/fake_comfyui_server.h"
#include "tests/fixtures/image_fixtures.h"
#include "tests/support/test_support.h"

using namespace quorvel;

namespace {

// One run; the server ends the prompt `serverMs` after it was queued.
double runOnce(testing::FakeComfyUiServer& server, const QString& input, const QString& output, int serverMs) {
  ComfyUiService service(server.url(), std::chrono::minutes(60));
  ComfyUiService::RunOptions options;
  options.onProgress = [](double) {};
  server.pauseWorker();
  const int queuedBefore = server.count("/prompt");
  QElapsedTimer total;
  total.start();
  QElapsedTimer serverTime;
  QTimer watch;
  bool taken = false;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (!taken && server.count("/prompt") > queuedBefore) {
      taken = true;
      server.takeNext();
      serverTime.start();
    }
    if (taken && serverTime.isValid() && serverTime.elapsed() >= serverMs) {
      server.finishRunning();
      watch.stop();
    }
  });
  watch.start(1);
  testing::runTask(service.generate(
                       input, QStringLiteral("qvl_bench"), 640, 360, 1, output, [](int) {}, options),
                   std::chrono::seconds(30));
  return double(total.elapsed()) / serverMs;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  testing::TempHome home;
  QCoreApplication app(argc, argv);
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const int serverMs = argc > 2 ? std::max(50, std::atoi(argv[2])) : 560;
  const QString input = home.path() + QStringLiteral("/in.jpg");
  testing::writeBytes(input, testing::makeJpeg(640, 360));
  const QString output = home.path() + QStringLiteral("/.cache/quorvel-wallpaper/ai/bench.jpg");
  testing::FakeComfyUiServer withSocket(/*webSocket=*/true);
  testing::FakeComfyUiServer withoutSocket;
  std::vector<double> socket, polls;
  for (int i = 0; i < rounds; ++i) {
    socket.push_back(runOnce(withSocket, input, output, serverMs));
    polls.push_back(runOnce(withoutSocket, input, output, serverMs));
  }
  auto line = [&](const char* name, const std::vector<double>& v) {
    std::printf("%-28s min %.2fx  median %.2fx  max %.2fx of the server's %d ms\n", name,
                *std::min_element(v.begin(), v.end()), median(v), *std::max_element(v.begin(), v.end()), serverMs);
  };
  line("round trip, websocket", socket);
  line("round trip, polls only", polls);
  return 0;
}
