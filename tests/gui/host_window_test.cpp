// The host window with App running in it: options, close without a tray host minimises, the
// status line, what start-up loads and when the state starts its work.
#include <gtest/gtest.h>
#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include "app/main.h"
#include "app/map/tile_source.h"
#include "app/platform/services.h"
#include "app/platform/tray_service.h"
#include "app/providers/app_state.h"
#include "app/screens/home_screen.h"
#include "app/services/plausible_analytics.h"
#include "app/widgets/welcome_page.h"
#include "host/main_window.h"
#include "imaging/image_size.h"
#include "tests/support/manual_clock.h"
#include "tests/support/test_support.h"

namespace quorvel {
namespace {

// Whether this process has mapped the image codec's module (the part of imaging that links
// libvips; the test program links libvips itself for its fixtures).
bool imageCodecMapped() {
  return testing::readFileBytes(QStringLiteral("/proc/self/maps")).contains("libquorvel_imaging_vips");
}

// A 2 × 1 24-bit BMP, made by hand: a picture whose size no header walk reads, so only the
// codec can tell it.
QByteArray tinyBmp() {
  auto le = [](uint32_t v, int n) {
    QByteArray b;
    for (int i = 0; i < n; ++i) b.append(char((v >> (8 * i)) & 0xFF));
    return b;
  };
  QByteArray bmp = "BM" + le(62, 4) + le(0, 4) + le(54, 4);
  bmp += le(40, 4) + le(2, 4) + le(1, 4) + le(1, 2) + le(24, 2) + le(0, 4) + le(8, 4) + le(2835, 4) + le(2835, 4) +
         le(0, 4) + le(0, 4);
  bmp += QByteArray("\x10\x20\xC0\x10\x20\xC0\x00\x00", 8);
  return bmp;
}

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
  // Waits for the status an empty catalogue gives.
  bool showsEmptyCatalogue(host::MainWindow& w) {
    return testing::spinUntil([&] { return statusText(w) == "No webcams found in webcams.json"; },
                              std::chrono::seconds(10));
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

  // No tray host under the test display: the first close says inside the window that the app
  // runs on, and minimises once that is read; later closes minimise at once.
  window.close();
  auto* note = window.findChild<QLabel*>("closeNoticeText");
  ASSERT_TRUE(note);
  EXPECT_TRUE(note->isVisible());
  EXPECT_EQ(note->text(),
            "Quorvel Wallpaper keeps your desktop fresh in the background. Start it again to open this "
            "window; Ctrl+Q quits.");
  EXPECT_FALSE(window.isMinimized());
  auto* ok = window.findChild<QPushButton*>("closeNoticeOk");
  ASSERT_TRUE(ok);
  ok->click();
  EXPECT_FALSE(note->isVisible());
  EXPECT_TRUE(window.isVisible());
  EXPECT_TRUE(window.isMinimized());
  window.showNormal();
  ASSERT_TRUE(testing::spinUntil([&] { return !window.isMinimized(); }, std::chrono::seconds(5)));
  window.close();
  EXPECT_FALSE(note->isVisible());
  EXPECT_TRUE(window.isMinimized());
  EXPECT_TRUE(testing::readFileBytes(AppState::stateFile()).contains("\"tray_notice_shown\":true"));

  // "Show" brings it back; "Exit" ends the event loop.
  auto tray = platformServices().tray;
  ASSERT_TRUE(tray);
}

// A remembered window opens where it was left when a screen still holds at least half of
// it, moved and shrunk to lie wholly inside that screen; otherwise as on a first start.
TEST(WindowPlace, ARememberedWindowComesBackOnAScreenOrNotAtAll) {
  const QRect left(-1920, 0, 1920, 1050);  // a monitor left of the primary one
  const QRect primary(0, 0, 1280, 770);
  const QSize minimum(450, 500);
  const struct {
    const char* name;
    QRect saved;
    QList<QRect> areas;
    std::optional<QRect> place;
  } cases[] = {
      {"as it was", QRect(100, 50, 900, 600), {primary}, QRect(100, 50, 900, 600)},
      {"on the other monitor", QRect(-1500, 100, 1100, 720), {left, primary}, QRect(-1500, 100, 1100, 720)},
      {"its monitor is gone", QRect(-1500, 100, 1100, 720), {primary}, std::nullopt},
      {"mostly off the right edge", QRect(1000, 100, 800, 600), {primary}, std::nullopt},
      {"a little over the edge", QRect(600, 300, 800, 600), {primary}, QRect(480, 170, 800, 600)},
      {"larger than its screen", QRect(0, 0, 1600, 1000), {primary}, QRect(0, 0, 1280, 770)},
      {"across two monitors, more on the left", QRect(-700, 0, 1000, 700), {left, primary}, QRect(-1000, 0, 1000, 700)},
      {"no screens", QRect(0, 0, 800, 600), {}, std::nullopt},
      {"nothing saved", QRect(), {primary}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(host::restoredWindowPlace(c.saved, c.areas, minimum), c.place);
  }
}

// The real window: opens at the place and size the state file remembers, and the place it
// is moved to is in the file once it hides (with the list's width it did not change).
TEST_F(HostWindow, TheWindowOpensWhereItWasLeftAndRemembersTheNewPlace) {
  writeCatalogue(
      ("[{\"location\":\"A\",\"uri\":\"http://127.0.0.1:" + QString::number(silent_.serverPort()) + "/a.jpg\"}]")
          .toUtf8());
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  const QRect saved(area.left() + 60, area.top() + 60, 500, 500);
  QDir().mkpath(QFileInfo(AppState::stateFile()).absolutePath());
  {
    QFile f(AppState::stateFile());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QStringLiteral(R"({"window":{"x":%1,"y":%2,"width":500,"height":500},"list_width":400})")
                .arg(saved.x())
                .arg(saved.y())
                .toUtf8());
  }
  host::MainWindow window;
  window.awakeFromNib();
  ASSERT_TRUE(window.viewController()->run({}));
  ASSERT_TRUE(testing::spinUntil([&] { return window.isVisible(); }, std::chrono::seconds(10)));
  EXPECT_TRUE(testing::spinUntil([&] { return QRect(window.pos(), window.size()) == saved; }))
      << window.pos().x() << "," << window.pos().y();
  ASSERT_TRUE(
      testing::spinUntil([&] { return statusText(window).startsWith("1 webcams loaded"); }, std::chrono::seconds(10)))
      << statusText(window).toStdString();

  window.move(saved.topLeft() + QPoint(25, 15));
  ASSERT_TRUE(testing::spinUntil([&] { return window.pos() == saved.topLeft() + QPoint(25, 15); }));
  window.hide();
  const QString file = QString::fromUtf8(testing::readFileBytes(AppState::stateFile()));
  EXPECT_TRUE(file.contains(
      QStringLiteral(R"("window":{"x":%1,"y":%2,"width":500,"height":500})").arg(saved.x() + 25).arg(saved.y() + 15)))
      << file.toStdString();
  EXPECT_TRUE(file.contains(QStringLiteral(R"("list_width":400)"))) << file.toStdString();
}

TEST_F(HostWindow, EmptyCatalogueSaysSo) {
  writeCatalogue("[]");
  host::MainWindow window;
  window.awakeFromNib();
  ASSERT_TRUE(window.viewController()->run({"--hidden"}));
  ASSERT_TRUE(showsEmptyCatalogue(window)) << statusText(window).toStdString();
  // A start in the tray without a tray host starts minimised.
  ASSERT_TRUE(testing::spinUntil([&] { return window.isMinimized(); }, std::chrono::seconds(5)));
}

// The app's own start does not load the image codec; the first size fallback does.
TEST_F(HostWindow, TheImageCodecIsLoadedOnlyByTheFirstSizeFallback) {
  if (imageCodecMapped()) GTEST_SKIP() << "an earlier test in this process loaded the image codec";
  writeCatalogue("[]");
  host::MainWindow window;
  window.awakeFromNib();
  ASSERT_TRUE(window.viewController()->run({"--hidden"}));
  ASSERT_TRUE(showsEmptyCatalogue(window)) << statusText(window).toStdString();
  EXPECT_FALSE(imageCodecMapped());

  QFile bmp(work_.filePath("tiny.bmp"));
  ASSERT_TRUE(bmp.open(QIODevice::WriteOnly));
  bmp.write(tinyBmp());
  bmp.close();
  const std::optional<DisplaySize> size = ImageSizeReader::tryReadSizeSync(bmp.fileName());
  ASSERT_TRUE(size);
  EXPECT_EQ(size->width, 2);
  EXPECT_EQ(size->height, 1);
  EXPECT_TRUE(imageCodecMapped());
}

// A shown window paints its first frame before the app state's init starts (a hidden start,
// above, starts it at once) and before the window's icon is read; the icon follows.
TEST_F(HostWindow, AShownWindowPaintsBeforeTheStateStartsItsWorkAndGetsItsIconAfter) {
  writeCatalogue("[]");
  struct FirstPaint : QObject {
    QWidget* window = nullptr;
    std::optional<bool> initStartedAtFirstPaint;
    std::optional<bool> iconAtFirstPaint;
    bool eventFilter(QObject* watched, QEvent* e) override {
      auto* root = qobject_cast<app::QuorvelWallpaperApp*>(watched);
      if (root && e->type() == QEvent::Paint && !initStartedAtFirstPaint) {
        initStartedAtFirstPaint = root->holder().initStarted();
        iconAtFirstPaint = !window->windowIcon().isNull();
      }
      return false;
    }
  } firstPaint;
  qApp->installEventFilter(&firstPaint);
  host::MainWindow window;
  firstPaint.window = &window;
  window.awakeFromNib();
  ASSERT_TRUE(window.viewController()->run({}));
  ASSERT_TRUE(showsEmptyCatalogue(window)) << statusText(window).toStdString();
  qApp->removeEventFilter(&firstPaint);
  ASSERT_TRUE(firstPaint.initStartedAtFirstPaint);
  EXPECT_FALSE(*firstPaint.initStartedAtFirstPaint);
  EXPECT_FALSE(*firstPaint.iconAtFirstPaint);
  ASSERT_TRUE(testing::spinUntil([&] { return !window.windowIcon().isNull(); }, std::chrono::seconds(5)));
  const QList<QSize> sizes = window.windowIcon().availableSizes();
  EXPECT_TRUE(sizes.contains(QSize(16, 16)) && sizes.contains(QSize(256, 256))) << sizes.size();
}

// A start hidden in the tray builds no home screen; the first show builds it, laid out and
// shown in the window's first frame.
TEST_F(HostWindow, AHiddenStartBuildsTheHomeScreenWhenFirstShown) {
  writeCatalogue("[]");
  app::QuorvelWallpaperApp root(nullptr, false, true);
  root.resize(900, 600);
  QCoreApplication::processEvents();
  EXPECT_EQ(root.findChild<HomeScreen*>(), nullptr);

  struct FirstPaint : QObject {
    std::optional<QRect> screenAtFirstPaint;
    bool eventFilter(QObject* watched, QEvent* e) override {
      auto* r = qobject_cast<app::QuorvelWallpaperApp*>(watched);
      if (r && e->type() == QEvent::Paint && !screenAtFirstPaint) {
        auto* screen = r->findChild<HomeScreen*>();
        screenAtFirstPaint = screen && screen->isVisible() ? screen->geometry() : QRect();
      }
      return false;
    }
  } firstPaint;
  root.installEventFilter(&firstPaint);
  root.show();
  ASSERT_TRUE(testing::spinUntil([&] { return firstPaint.screenAtFirstPaint.has_value(); }, std::chrono::seconds(5)));
  EXPECT_EQ(*firstPaint.screenAtFirstPaint, root.rect());
  // Built at the window's size, it starts in the wide layout with the keyboard in its search
  // field (the list is still empty), as a screen built before the show does.
  ASSERT_TRUE(root.focusWidget());
  EXPECT_EQ(root.focusWidget()->objectName(), "wideSearchField");
  // Shown again, it is the same screen.
  HomeScreen* screen = root.findChild<HomeScreen*>();
  root.hide();
  root.show();
  EXPECT_EQ(root.findChildren<HomeScreen*>().size(), 1);
  EXPECT_EQ(root.findChild<HomeScreen*>(), screen);
}

// A first start hidden in the tray greets only once the window is opened; the answer is kept
// and takes the keyboard where the user chose to begin.
TEST_F(HostWindow, AFirstStartInTheTrayGreetsWhenTheWindowIsOpened) {
  const QString base = "http://127.0.0.1:" + QString::number(silent_.serverPort());
  writeCatalogue(("[{\"location\":\"A\",\"uri\":\"" + base + "/a.jpg\",\"lat\":1,\"lng\":2}]").toUtf8());
  app::QuorvelWallpaperApp root(nullptr, false, true);
  root.resize(1100, 720);
  AppState& state = root.holder().state();
  root.greetOnFirstStart();
  ASSERT_TRUE(testing::spinUntil([&] { return !state.webcams().isEmpty(); }, std::chrono::seconds(10)));
  EXPECT_TRUE(state.welcomeDue());
  EXPECT_EQ(root.findChild<WelcomePage*>(), nullptr) << "greeted in a window nobody sees";

  root.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
  WelcomePage* welcome = root.welcome();
  ASSERT_TRUE(welcome);
  EXPECT_EQ(welcome->geometry(), root.rect());
  auto* box = welcome->findChild<QAbstractButton*>("welcomeUsageCounts");
  if (box->isChecked()) box->click();
  welcome->findChild<QPushButton*>("welcomeMap")->click();
  EXPECT_EQ(root.welcome(), nullptr);
  EXPECT_FALSE(state.welcomeDue());
  EXPECT_EQ(state.usageCountsChoice(), std::optional<bool>(false));
  auto* map = root.findChild<QWidget*>("webcamMap");
  ASSERT_TRUE(map);
  ASSERT_TRUE(root.focusWidget());
  EXPECT_TRUE(map->isAncestorOf(root.focusWidget())) << root.focusWidget()->objectName().toStdString();
  // Shown again, it does not greet again.
  root.hide();
  root.show();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(root.findChild<WelcomePage*>(), nullptr);
  PlausibleAnalytics::instance().setEnabled(true);
}

// A welcome closed unanswered into the tray, after the home screen was given back: the next
// show builds the screen again under the welcome, never over it.
TEST_F(HostWindow, AnUnansweredWelcomeStaysInFrontOfTheScreenBuiltAgain) {
  writeCatalogue(R"([{"location":"Alps","uri":"http://127.0.0.1:9/a.jpg","lat":47,"lng":8}])");
  testing::ScopedManualClock clock;
  app::QuorvelWallpaperApp root(nullptr, false, true);
  root.resize(1100, 720);
  AppState& state = root.holder().state();
  root.greetOnFirstStart();
  ASSERT_TRUE(testing::spinUntil([&] { return !state.webcams().isEmpty(); }, std::chrono::seconds(10)));
  root.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
  WelcomePage* welcome = root.welcome();
  ASSERT_TRUE(welcome);

  root.hide();
  clock.clock.advance(app::QuorvelWallpaperApp::kReleaseAfterHidden);
  ASSERT_EQ(root.findChild<HomeScreen*>(), nullptr);
  root.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
  ASSERT_TRUE(root.findChild<HomeScreen*>());
  ASSERT_EQ(root.welcome(), welcome);
  EXPECT_TRUE(state.welcomeDue());
  for (const QPoint at : {QPoint(10, 10), root.rect().center(), QPoint(300, 400)}) {
    QWidget* top = root.childAt(at);
    EXPECT_TRUE(top == welcome || welcome->isAncestorOf(top))
        << at.x() << "," << at.y() << ": " << (top ? top->metaObject()->className() : "nothing");
  }
  ASSERT_TRUE(root.focusWidget());
  EXPECT_TRUE(welcome->isAncestorOf(root.focusWidget())) << root.focusWidget()->objectName().toStdString();

  // The note of a first close without a tray gives the keyboard back to the welcome, not to
  // the screen behind it.
  root.showCloseNotice({});
  auto* ok = root.findChild<QPushButton*>("closeNoticeOk");
  ASSERT_TRUE(ok);
  EXPECT_EQ(root.focusWidget(), ok);
  ok->click();
  ASSERT_TRUE(root.focusWidget());
  EXPECT_TRUE(welcome->isAncestorOf(root.focusWidget())) << root.focusWidget()->objectName().toStdString();
}

// Hidden in the tray for a while, the root gives back the home screen (its pictures, maps,
// list) and the tiles held in memory; a dialog of the screen still open keeps it. The next
// show builds it anew, in that show's first frame, from the state as it is then.
TEST_F(HostWindow, AWindowHiddenForAWhileGivesBackItsHomeScreenAndTheNextShowBuildsItAgain) {
  writeCatalogue(R"([{"location":"Alps","uri":"http://127.0.0.1:9/a.jpg","lat":47,"lng":8}])");
  testing::ScopedManualClock clock;
  app::QuorvelWallpaperApp root(nullptr, false, true);
  root.resize(900, 600);
  root.show();
  ASSERT_TRUE(testing::spinUntil([&] { return root.findChild<HomeScreen*>() != nullptr; }));
  AppState& state = root.holder().state();
  ASSERT_TRUE(testing::spinUntil([&] { return !state.webcams().isEmpty(); }, std::chrono::seconds(5)));

  // Hidden and shown again before the time is up: the same screen.
  HomeScreen* first = root.findChild<HomeScreen*>();
  root.hide();
  clock.clock.advance(app::QuorvelWallpaperApp::kReleaseAfterHidden - std::chrono::milliseconds(1));
  root.show();
  clock.clock.advance(std::chrono::minutes(1));
  EXPECT_EQ(root.findChild<HomeScreen*>(), first);

  // A dialog of the screen open on its own keeps the screen while the window is hidden.
  QPointer<QWidget> dialog = new QWidget(first, Qt::Dialog);
  dialog->show();
  root.hide();
  clock.clock.advance(std::chrono::minutes(1));
  EXPECT_EQ(root.findChild<HomeScreen*>(), first);
  dialog->hide();
  root.show();

  root.hide();
  clock.clock.advance(app::QuorvelWallpaperApp::kReleaseAfterHidden);
  EXPECT_EQ(root.findChild<HomeScreen*>(), nullptr);
  EXPECT_TRUE(dialog.isNull());
  EXPECT_EQ(TileSource::memoryCachedTiles(), 0);

  struct FirstPaint : QObject {
    std::optional<bool> screenAtFirstPaint;
    bool eventFilter(QObject* watched, QEvent* e) override {
      auto* r = qobject_cast<app::QuorvelWallpaperApp*>(watched);
      if (r && e->type() == QEvent::Paint && !screenAtFirstPaint) {
        auto* screen = r->findChild<HomeScreen*>();
        screenAtFirstPaint = screen && screen->isVisible() && screen->geometry() == r->rect();
      }
      return false;
    }
  } firstPaint;
  root.installEventFilter(&firstPaint);
  root.show();
  ASSERT_TRUE(testing::spinUntil([&] { return firstPaint.screenAtFirstPaint.has_value(); }, std::chrono::seconds(5)));
  EXPECT_TRUE(*firstPaint.screenAtFirstPaint);
  // The state was not touched: the same places, the list showing them.
  EXPECT_EQ(state.webcams().size(), 1);
  auto* list = root.findChild<QAbstractItemView*>();
  ASSERT_TRUE(list);
  EXPECT_EQ(list->model()->rowCount(), 1);
}

}  // namespace
}  // namespace quorvel
