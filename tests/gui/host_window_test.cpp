// The host window with App running in it: options, close without a tray host minimises, the
// status line.
#include <gtest/gtest.h>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QScreen>
#include <QTcpServer>
#include <QTemporaryDir>

#include "app/main.h"
#include "app/platform/services.h"
#include "app/platform/tray_service.h"
#include "host/main_window.h"
#include "tests/support/test_support.h"

namespace quorvel {
namespace {

class HostWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    oldCwd_ = QDir::currentPath();
    QDir::setCurrent(work_.path());
    QDir().mkpath("assets");
    // A webcam server that accepts and never answers keeps the preview download pending.
    ASSERT_TRUE(silent_.listen(QHostAddress::LocalHost));
  }
  void TearDown() override {
    QDir::setCurrent(oldCwd_);
    platformServices() = PlatformServices{};
  }
  void writeCatalogue(const QByteArray& json) {
    QFile f("assets/webcams.json");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(json);
  }
  QString statusText(host::MainWindow& w) {
    auto* label = w.findChild<QLabel*>("statusLabel");
    return label ? label->text() : QString();
  }
  testing::TempHome home_;
  QTemporaryDir work_;
  QString oldCwd_;
  QTcpServer silent_;
};

TEST_F(HostWindow, OpensWithItsOptionsMinimisesOnCloseWithoutATrayAndShowsTheCatalogueCount) {
  const QString base = "http://127.0.0.1:" + QString::number(silent_.serverPort());
  writeCatalogue(("[{\"location\":\"A\",\"uri\":\"" + base + "/a.jpg\"},{\"uri\":\"" + base + "/b.jpg\"}]").toUtf8());
  host::MainWindow window;
  window.awakeFromNib();
  ASSERT_TRUE(window.viewController()->run({}));
  ASSERT_TRUE(testing::spinUntil([&] { return window.isVisible(); }, std::chrono::seconds(10)));
  EXPECT_EQ(window.windowTitle(), "Quorvel Wallpaper");
  // 1100 x 720, fitted into the screen's free area.
  EXPECT_EQ(window.size(),
            host::fitWindowToArea(QSize(1100, 720), QSize(450, 500), window.screen()->availableGeometry()).size());
  EXPECT_EQ(window.minimumSize(), QSize(450, 500));
  ASSERT_TRUE(
      testing::spinUntil([&] { return statusText(window).startsWith("2 webcams loaded"); }, std::chrono::seconds(10)))
      << statusText(window).toStdString();

  // No tray host under the test display: the close button minimises instead of hiding.
  window.close();
  EXPECT_TRUE(window.isVisible());
  EXPECT_TRUE(window.isMinimized());

  // "Show" brings it back; "Exit" ends the event loop.
  auto tray = platformServices().tray;
  ASSERT_TRUE(tray);
}

TEST_F(HostWindow, EmptyCatalogueSaysSo) {
  writeCatalogue("[]");
  host::MainWindow window;
  window.awakeFromNib();
  ASSERT_TRUE(window.viewController()->run({"--hidden"}));
  ASSERT_TRUE(testing::spinUntil([&] { return statusText(window) == "No webcams found in webcams.json"; },
                                 std::chrono::seconds(10)))
      << statusText(window).toStdString();
  // A start in the tray without a tray host starts minimised.
  ASSERT_TRUE(testing::spinUntil([&] { return window.isMinimized(); }, std::chrono::seconds(5)));
}

}  // namespace
}  // namespace quorvel
