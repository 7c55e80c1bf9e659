// The guard as main wires it: a later launch brings the window to the front (unless it asks
// for the tray), and the tray's "Exit" gives the guard up before the window goes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>
#include <QFileInfo>
#include <QVBoxLayout>

#include "app/main.h"
#include "app/platform/tray_service.h"
#include "app/platform/window_manager.h"
#include "app/services/single_instance_service.h"
#include "app/utils/app_paths.h"
#include "engine/view_controller.h"
#include "tests/fixtures/fake_platform.h"
#include "tests/support/test_support.h"

namespace quorvel {
namespace {

using testing::runTask;
using testing::spinUntil;

using testing::RecordingTray;
using testing::RecordingWindowManager;

// Tells whether an exclusive lock on the file can be had right now. flock locks belong to the open
// file, not the process, so this separate open conflicts even with a guard held by this same test
// process. A missing file counts as not free.
bool lockIsFree(const QString& path) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // LOCK_NB makes a held lock fail at once instead of blocking the test; closing the descriptor
  // drops the lock if it was won.
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

TEST(SingleInstanceMain, LaterLaunchesComeToTheFrontAndExitGivesUpTheGuardFirst) {
  testing::TempHome home;
  engine::Engine engine;
  QWidget view;
  view.setLayout(new QVBoxLayout);
  engine.setView(&view);
  auto wm = std::make_shared<RecordingWindowManager>();
  auto tray = std::make_shared<RecordingTray>();
  engine.registry().publish<WindowManager>(wm);
  engine.registry().publish<TrayService>(tray);

  runTask(app::main(&engine, {QStringLiteral("--tray")}));
  const QString config = AppPaths::configDir();
  ASSERT_TRUE(QFileInfo::exists(config + QStringLiteral("/instance.json")));
  ASSERT_NE(tray->listener, nullptr);

  struct Case {
    QStringList args;
    bool minimized;
    QStringList calls;
  };
  // A minimized window is restored before it is shown and focused. "--tray" or "-m", even after
  // another argument, leaves the window untouched, minimized or not.
  const Case cases[] = {
      {{}, false, {"show", "focus"}},
      {{"some", "file"}, true, {"restore", "show", "focus"}},
      {{"--tray"}, true, {}},
      {{"x", "-m"}, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    wm->calls.clear();
    wm->minimized = c.minimized;
    SingleInstanceService later(config);
    // False means the guard is already held, here by the instance app::main started on the same
    // directory.
    EXPECT_FALSE(runTask(later.acquire(c.args, {})));
    // The condition is never true, so this runs the event loop for the full 20 ms; a stray window
    // call would then show up in the cases that expect none.
    spinUntil([] { return false; }, std::chrono::milliseconds(20));
    EXPECT_EQ(wm->calls, c.calls);
  }

  wm->calls.clear();
  tray->listener->onTrayMenuItemClick({QStringLiteral("exit"), QStringLiteral("Exit")});
  ASSERT_TRUE(spinUntil([&] { return wm->calls.contains(QStringLiteral("destroy")); }));
  EXPECT_FALSE(wm->instanceFileAtDestroy);
  // The lock file outlives the guard, so its presence alone doesn't mean an instance is running;
  // only the lock on it does.
  EXPECT_TRUE(QFileInfo::exists(config + QStringLiteral("/app.lock")));
  EXPECT_TRUE(lockIsFree(config + QStringLiteral("/app.lock")));

  // A launch right after "Exit" starts normally.
  SingleInstanceService next(config);
  EXPECT_TRUE(runTask(next.acquire({}, {})));
  runTask(next.release());
}

}  // namespace
}  // namespace quorvel
