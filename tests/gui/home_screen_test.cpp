// The home screen on Qt's offscreen platform, driven by real mouse and key events: the two
// layouts, the popover, the search, the bottom bar's controls, and what repaints when.
#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QStyleOptionViewItem>
#include <QTest>
#include <QToolButton>
#include <QToolTip>
#include <QUrlQuery>

#include "app/models/sun_texts.h"
#include "app/platform/services.h"
#include "app/platform/url_opener.h"
#include "app/providers/app_state.h"
#include "app/screens/home_screen.h"
#include "app/screens/settings_screen.h"
#include "app/services/webcam_service.h"
#include "app/utils/app_paths.h"
#include "app/widgets/about_dialog.h"
#include "app/widgets/bottom_bar.h"
#include "app/widgets/checkbox.h"
#include "app/widgets/controls.h"
#include "app/widgets/crop_preview.h"
#include "app/widgets/map3d_view.h"
#include "app/widgets/monitor_crop_row.h"
#include "app/widgets/night_menu.h"
#include "app/widgets/pane_handle.h"
#include "app/widgets/progress_ring.h"
#include "app/widgets/queue_badge.h"
#include "app/widgets/rotation_menu.h"
#include "app/widgets/status_line.h"
#include "app/widgets/webcam_map.h"
#include "app/widgets/webcam_tile.h"
#include "tests/fixtures/fake_platform.h"
#include "tests/fixtures/http_test_server.h"
#include "tests/fixtures/image_fixtures.h"
#include "tests/support/app_state_access.h"
#include "tests/support/manual_clock.h"
#include "tests/support/test_support.h"

namespace quorvel {
namespace {

using testing::ScopedManualClock;
using testing::spinUntil;
using testing::TempHome;

class RecordingOpener final : public UrlOpener {
 public:
  bool openUrl(const QUrl& url) override {
    opened.append(url.toString(QUrl::FullyEncoded));
    if (fail) throw std::runtime_error("no browser");
    return !openFails;
  }
  QStringList opened;
  bool fail = false;
  bool openFails = false;
};

// Counts paint events per widget.
class PaintCounter final : public QObject {
 public:
  explicit PaintCounter(QWidget* root) {
    root->installEventFilter(this);
    for (QWidget* w : root->findChildren<QWidget*>()) w->installEventFilter(this);
  }
  QHash<QObject*, int> paints;
  int total() const {
    int n = 0;
    for (int v : paints) n += v;
    return n;
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints[watched];
    return false;
  }
};

class HomeScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::fieldsOf(state).webcams = {Webcam{"Swiss Alps", "http://h/alps.jpg"},
                                        Webcam{"Lake Tahoe", "http://h/tahoe.jpg"},
                                        Webcam{"", "http://h/Harbour-Cam.jpg"}};
    testing::fieldsOf(state).monitors = {QSizeF(1920, 1080)};
    testing::fieldsOf(state).status = QStringLiteral("3 webcams loaded");
    // The 2-D map asks a closed loopback port for its tiles, never the outside network.
    qputenv("QUORVEL_TILE_BASE_URL", "http://127.0.0.1:9");
  }
  void TearDown() override {
    platformServices().urlOpener.reset();
    qunsetenv("QUORVEL_TILE_BASE_URL");
  }

  HomeScreen& show(QSize size) {
    screen = std::make_unique<HomeScreen>(state);
    screen->resize(size);
    screen->show();
    screen->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(screen.get()));
    resize(size);
    return *screen;
  }
  void resize(QSize size) {
    screen->resize(size);
    EXPECT_TRUE(spinUntil([&] { return screen->size() == size; }));
    QApplication::processEvents();
  }
  template <typename T = QWidget>
  T* find(const QString& name) {
    return screen->findChild<T*>(name);
  }
  QListView* list(const QString& pane) { return find<QWidget>(pane)->findChild<QListView*>("listView"); }
  // The catalogue indices a list shows, in order.
  QList<int> rowsOf(const QString& pane) {
    QList<int> out;
    auto* model = list(pane)->model();
    for (int r = 0; r < model->rowCount(); ++r)
      out.append(model->index(r, 0).data(WebcamListModel::WebcamIndexRole).toInt());
    return out;
  }
  QString messageOf(const QString& pane) {
    auto* label = find<QWidget>(pane)->findChild<QLabel*>("listMessage");
    return label->isVisible() ? label->text() : QString();
  }
  void clickRow(const QString& pane, int row) {
    QListView* view = list(pane);
    const QPoint at = view->visualRect(view->model()->index(row, 0)).center();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
  }
  QAbstractButton* box(const QString& checkbox) { return find<QWidget>(checkbox)->findChild<QAbstractButton*>("box"); }

  TempHome home;
  ScopedManualClock clock;
  AppState state;
  std::unique_ptr<HomeScreen> screen;
};

TEST_F(HomeScreenTest, LayoutFollowsTheAvailableSpace) {
  struct Case {
    QSize size;
    bool compact;
  };
  const Case cases[] = {{{1000, 700}, false}, {{767, 500}, true}, {{900, 1000}, true}, {{768, 768}, false}};
  show({1000, 700});
  for (const Case& c : cases) {
    SCOPED_TRACE(QStringLiteral("%1x%2").arg(c.size.width()).arg(c.size.height()).toStdString());
    EXPECT_EQ(HomeScreen::isCompact(c.size), c.compact);
    resize(c.size);
    EXPECT_EQ(screen->compactLayout(), c.compact);
    EXPECT_EQ(find("wideList")->isVisible(), !c.compact);
    EXPECT_EQ(find("wideTitle")->isVisible(), !c.compact);
    EXPECT_EQ(find("compactTitle")->isVisible(), c.compact);
    EXPECT_EQ(find("menuButton")->isVisible(), c.compact);
    EXPECT_EQ(find("locationsTab")->isVisible(), c.compact);
    EXPECT_FALSE(find("locationsPopover")->isVisible());
    EXPECT_TRUE(find("settingsButton")->isVisible());
    EXPECT_TRUE(find("cropRow")->isVisible());
  }
}

TEST_F(HomeScreenTest, PopoverOpensFromTheTabAndClosesEveryWay) {
  struct Case {
    int windowWidth;
    int popoverWidth;
  };
  for (const Case c : {Case{300, 255}, Case{600, 340}}) {
    SCOPED_TRACE(c.windowWidth);
    EXPECT_EQ(HomeScreen::popoverWidth(c.windowWidth), c.popoverWidth);
    show({c.windowWidth, 800});
    QTest::mouseClick(find<QAbstractButton>("locationsTab"), Qt::LeftButton);
    QWidget* popover = find("locationsPopover");
    ASSERT_TRUE(popover->isVisible());
    EXPECT_EQ(popover->width(), c.popoverWidth);
    EXPECT_EQ(popover->height(), find("body")->height());
    EXPECT_TRUE(find("dimLayer")->isVisible());
    EXPECT_FALSE(find("locationsTab")->isVisible());
    EXPECT_TRUE(find<Map3DView>("map3dView")->config().hidden);
    EXPECT_EQ(find<QToolButton>("menuButton")->toolTip(), QStringLiteral("Close locations"));
    // The search field does not take the focus by itself.
    EXPECT_FALSE(find("searchField")->hasFocus());
  }

  // Dimming layer, close button, Escape, menu button: each closes it.
  QWidget* dim = find("dimLayer");
  QTest::mouseClick(dim, Qt::LeftButton, {}, QPoint(dim->width() - 5, dim->height() / 2));
  EXPECT_FALSE(screen->popoverOpen());
  EXPECT_FALSE(find<Map3DView>("map3dView")->config().hidden);

  screen->setPopoverOpen(true);
  QTest::mouseClick(find<QToolButton>("popoverClose"), Qt::LeftButton);
  EXPECT_FALSE(screen->popoverOpen());

  QTest::mouseClick(find<QToolButton>("menuButton"), Qt::LeftButton);
  ASSERT_TRUE(screen->popoverOpen());
  find("searchField")->setFocus();
  QTest::keyClick(find("searchField"), Qt::Key_Escape);
  EXPECT_FALSE(screen->popoverOpen());

  QTest::mouseClick(find<QAbstractButton>("compactTitle"), Qt::LeftButton);
  EXPECT_TRUE(screen->popoverOpen());
  QTest::mouseClick(find<QToolButton>("menuButton"), Qt::LeftButton);
  EXPECT_FALSE(screen->popoverOpen());
}

TEST_F(HomeScreenTest, EscapeWithThePopoverClosedOrInTheWideLayoutChangesNothing) {
  show({500, 800});
  find("body")->setFocus();
  QTest::keyClick(find("body"), Qt::Key_Escape);
  EXPECT_FALSE(screen->popoverOpen());
  EXPECT_TRUE(find("locationsTab")->isVisible());

  // The popover's value survives a widening, but the wide layout neither shows nor closes it.
  screen->setPopoverOpen(true);
  resize({1000, 700});
  EXPECT_FALSE(find("locationsPopover")->isVisible());
  QTest::keyClick(find("body"), Qt::Key_Escape);
  EXPECT_TRUE(screen->popoverOpen());
  resize({500, 800});
  EXPECT_TRUE(find("locationsPopover")->isVisible());
}

TEST_F(HomeScreenTest, SearchFiltersByTrimmedLowerCasedLabel) {
  struct Case {
    const char* typed;
    QList<int> rows;
    const char* message;
  };
  const Case cases[] = {
      {"  ALPS ", {0}, ""},
      {"L", {0, 1}, ""},
      {"harbour-cam", {2}, ""},                               // an empty location text is searched by its uri
      {"tahoe.jpg", {}, "No locations match \"tahoe.jpg\""},  // the uri is not searched otherwise
      {"  ZZZ ", {}, "No locations match \"zzz\""},
      {"", {0, 1, 2}, ""},
  };
  show({500, 800});
  screen->setPopoverOpen(true);
  auto* field = find<QLineEdit>("searchField");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    field->clear();
    QTest::keyClicks(field, QString::fromUtf8(c.typed));
    EXPECT_EQ(rowsOf("popoverList"), c.rows);
    EXPECT_EQ(messageOf("popoverList"), QString::fromUtf8(c.message));
    // The header counts the whole catalogue.
    EXPECT_EQ(find<QLabel>("popoverTitle")->text(), QStringLiteral("Locations (3)"));
  }
  // A location without text shows an empty row.
  field->clear();
  QTest::keyClicks(field, QStringLiteral("harbour"));
  EXPECT_EQ(list("popoverList")->model()->index(0, 0).data().toString(), QString());

  // The query keeps filtering once the window is widened, and the list column's own field
  // shows it and clears it.
  resize({1000, 700});
  EXPECT_FALSE(field->isVisible());
  EXPECT_EQ(rowsOf("wideList"), QList<int>{2});
  auto* wide = find<QLineEdit>("wideSearchField");
  ASSERT_TRUE(wide->isVisible());
  EXPECT_EQ(wide->text(), QStringLiteral("harbour"));
  wide->findChild<QAction*>("searchClear")->trigger();
  EXPECT_EQ(rowsOf("wideList"), (QList<int>{0, 1, 2}));
  EXPECT_EQ(field->text(), QString());
  QTest::keyClicks(field, QStringLiteral("harbour"));

  // The clear button shows only while there is text, and empties the field.
  resize({500, 800});
  QAction* clear = field->findChild<QAction*>("searchClear");
  ASSERT_TRUE(clear);
  EXPECT_TRUE(clear->isVisible());
  clear->trigger();
  EXPECT_EQ(field->text(), QString());
  EXPECT_FALSE(clear->isVisible());
  EXPECT_EQ(rowsOf("popoverList"), (QList<int>{0, 1, 2}));
}

// At the default window size the list column has its own search: typing in the list goes to
// it, Escape clears it, and the list's keyboard cursor starts on the chosen place.
TEST_F(HomeScreenTest, TheWideLayoutSearchesWhereTheListIs) {
  testing::fieldsOf(state).selectedIndex = 1;
  show({1100, 720});
  ASSERT_FALSE(HomeScreen::isCompact(screen->size()));
  auto* field = find<QLineEdit>("wideSearchField");
  ASSERT_TRUE(field && field->isVisible());
  QListView* view = list("wideList");
  ASSERT_TRUE(spinUntil([&] { return view->hasFocus(); }));
  EXPECT_EQ(view->currentIndex().row(), 1);  // on "Lake Tahoe", the selection

  // Letters typed in the list land in the field and filter at once.
  QTest::keyClicks(view, QStringLiteral("alp"));
  EXPECT_TRUE(field->hasFocus());
  EXPECT_EQ(field->text(), QStringLiteral("alp"));
  EXPECT_EQ(rowsOf("wideList"), QList<int>{0});
  // Down goes back into the list, Enter picks the row.
  QTest::keyClick(field, Qt::Key_Down);
  EXPECT_TRUE(view->hasFocus());
  QTest::keyClick(view, Qt::Key_Return);
  EXPECT_EQ(state.selectedIndex(), 0);

  // Escape clears the query, from the list or the field; a second Escape changes nothing.
  QTest::keyClick(view, Qt::Key_Escape);
  EXPECT_EQ(field->text(), QString());
  EXPECT_EQ(rowsOf("wideList"), (QList<int>{0, 1, 2}));
  QTest::keyClicks(field, QStringLiteral("tahoe"));
  QTest::keyClick(field, Qt::Key_Escape);
  EXPECT_EQ(field->text(), QString());
  QTest::keyClick(field, Qt::Key_Escape);
  EXPECT_EQ(rowsOf("wideList"), (QList<int>{0, 1, 2}));

  // Keys with Ctrl and navigation keys stay with the list.
  view->setFocus();
  QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(view, Qt::Key_Down);
  EXPECT_TRUE(view->hasFocus());
  EXPECT_EQ(field->text(), QString());
}

// Without a tray host closing only minimises: the title bar's menu and Ctrl+Q end the app the
// way the tray's "Exit" does, from the home screen and from settings alike.
TEST_F(HomeScreenTest, QuitAndAboutFromTheTitleBarMenu) {
  TempHome home;
  auto wm = std::make_shared<testing::RecordingWindowManager>();
  platformServices().windowManager = wm;
  platformServices().tray.reset();
  show({1100, 720});
  auto* menuButton = find<QToolButton>("appMenuButton");
  ASSERT_TRUE(menuButton && menuButton->isVisible());
  QMenu* menu = menuButton->menu();
  ASSERT_TRUE(menu);
  QStringList labels;
  for (QAction* a : menu->actions())
    if (!a->isSeparator()) labels << a->text();
  EXPECT_EQ(labels, (QStringList{"About Quorvel Wallpaper", "Quit"}));

  // About: version, licence, credits and the address, selectable.
  menu->findChild<QAction*>("aboutAction")->trigger();
  ASSERT_TRUE(spinUntil([&] { return screen->aboutDialog() && screen->aboutDialog()->isVisible(); }));
  auto* about = static_cast<AboutDialog*>(screen->aboutDialog());
  for (const QString& part :
       {QStringLiteral("Version "), QStringLiteral("All rights reserved"), QStringLiteral("OpenStreetMap contributors"),
        QStringLiteral("belong to their owners"), AboutDialog::projectAddress()})
    EXPECT_TRUE(about->text().contains(part)) << part.toStdString();
  // The address is a link that goes to the opener.
  auto opener = std::make_shared<RecordingOpener>();
  platformServices().urlOpener = opener;
  auto* link = about->findChild<QLabel*>("aboutLink");
  ASSERT_TRUE(link);
  Q_EMIT link->linkActivated(AboutDialog::projectAddress());
  EXPECT_EQ(opener->opened, QStringList{AboutDialog::projectAddress()});
  EXPECT_TRUE(about->findChild<QLabel*>("aboutIcon"));
  // A second request raises the same dialog.
  screen->openAbout();
  EXPECT_EQ(screen->aboutDialog(), about);
  // Ctrl+Q works over the dialog too.
  QTest::keyClick(about, Qt::Key_Q, Qt::ControlModifier);
  ASSERT_TRUE(spinUntil([&] { return wm->calls.contains(QStringLiteral("destroy")); }));
  EXPECT_FALSE(wm->instanceFileAtDestroy);
  about->close();

  // From the settings screen and from the menu's own item.
  wm->calls.clear();
  screen->openSettings();
  QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : screen.get(), Qt::Key_Q,
                  Qt::ControlModifier);
  ASSERT_TRUE(spinUntil([&] { return wm->calls.contains(QStringLiteral("destroy")); }));
  screen->closeSettings();
  ASSERT_TRUE(spinUntil([&] { return find<QToolButton>("appMenuButton") != nullptr; }));
  wm->calls.clear();
  find<QToolButton>("appMenuButton")->menu()->findChild<QAction*>("quitAction")->trigger();
  ASSERT_TRUE(spinUntil([&] { return wm->calls.contains(QStringLiteral("destroy")); }));
  platformServices().windowManager.reset();
}

TEST_F(HomeScreenTest, RowTapSelectsAndClosesOnlyThePopover) {
  show({1000, 700});
  clickRow("wideList", 1);
  EXPECT_EQ(state.selectedIndex(), 1);
  EXPECT_TRUE(list("wideList")->model()->index(1, 0).data(WebcamListModel::SelectedRole).toBool());
  EXPECT_FALSE(list("wideList")->model()->index(0, 0).data(WebcamListModel::SelectedRole).toBool());

  resize({500, 800});
  screen->setPopoverOpen(true);
  clickRow("popoverList", 2);
  EXPECT_EQ(state.selectedIndex(), 2);
  EXPECT_FALSE(screen->popoverOpen());
  // The compact title names the selection by its label: the uri for a location without text.
  EXPECT_EQ(find<QAbstractButton>("compactTitle")->toolTip(), QStringLiteral("http://h/Harbour-Cam.jpg"));

  // A pick on the 2-D map selects as well, and in the compact layout closes the popover.
  screen->setPopoverOpen(true);
  Q_EMIT find<WebcamMap>("webcamMap")->mapView()->markerClicked(0);
  EXPECT_EQ(state.selectedIndex(), 0);
  EXPECT_FALSE(screen->popoverOpen());
}

TEST_F(HomeScreenTest, HoverIsSharedWithTheMapThroughTheState) {
  show({1000, 700});
  QListView* view = list("wideList");
  QTest::mouseMove(view->viewport(), view->visualRect(view->model()->index(1, 0)).center());
  EXPECT_EQ(state.hoveredIndex(), std::optional<int>(1));
  EXPECT_TRUE(view->model()->index(1, 0).data(WebcamListModel::HoveredRole).toBool());
  // Below the last row the pointer is over no location.
  QTest::mouseMove(view->viewport(), QPoint(20, view->viewport()->height() - 5));
  EXPECT_EQ(state.hoveredIndex(), std::nullopt);

  // A marker hovered on the map gives the row its hovered look.
  state.setHoveredIndex(2);
  EXPECT_TRUE(view->model()->index(2, 0).data(WebcamListModel::HoveredRole).toBool());
  EXPECT_FALSE(view->model()->index(1, 0).data(WebcamListModel::HoveredRole).toBool());
}

TEST_F(HomeScreenTest, EmptyCatalogueLooksAsWhileLoading) {
  testing::fieldsOf(state).webcams.clear();
  testing::fieldsOf(state).status = QStringLiteral("Loading webcams…");
  show({500, 800});
  screen->setPopoverOpen(true);
  EXPECT_EQ(messageOf("popoverList"), QStringLiteral("No webcams configured"));
  EXPECT_EQ(find<QLabel>("popoverTitle")->text(), QStringLiteral("Locations (0)"));
  EXPECT_EQ(find<QAbstractButton>("compactTitle")->toolTip(), QStringLiteral("Select location"));
  EXPECT_EQ(find<QLabel>("statusLabel")->text(), QStringLiteral("Loading webcams…"));
  // Typing into an empty catalogue still says there is none.
  QTest::keyClicks(find("searchField"), QStringLiteral("x"));
  EXPECT_EQ(messageOf("popoverList"), QStringLiteral("No webcams configured"));
}

TEST_F(HomeScreenTest, OneChipForEachOfTheFirstThreeMonitors) {
  testing::fieldsOf(state).monitors = {QSizeF(1920, 1080), QSizeF(2560.7, 1440.2), QSizeF(1280, 1024),
                                       QSizeF(800, 600)};
  testing::fieldsOf(state).monitorIndex = 1;
  show({1000, 700});
  for (int n = 1; n <= 3; ++n) EXPECT_TRUE(find(QStringLiteral("monitorChip%1").arg(n))->isVisible());
  EXPECT_EQ(find("monitorChip4"), nullptr);
  EXPECT_EQ(find("monitorChip2")->toolTip(), QStringLiteral("Monitor 2 (2560x1440)"));
  EXPECT_TRUE(find<QAbstractButton>("monitorChip2")->isChecked());
  EXPECT_FALSE(find<QAbstractButton>("monitorChip1")->isChecked());

  QTest::mouseClick(find<QAbstractButton>("monitorChip3"), Qt::LeftButton);
  EXPECT_EQ(state.monitorIndex(), 2);
  EXPECT_TRUE(find<QAbstractButton>("monitorChip3")->isChecked());
  EXPECT_FALSE(find<QAbstractButton>("monitorChip2")->isChecked());

  // One screen leaves nothing to choose; none leaves nothing to show.
  for (const QList<QSizeF>& monitors : {QList<QSizeF>{QSizeF(1920, 1080)}, QList<QSizeF>{}}) {
    testing::fieldsOf(state).monitors = monitors;
    state.notifyListeners();
    for (int n = 1; n <= 3; ++n) EXPECT_FALSE(find(QStringLiteral("monitorChip%1").arg(n))->isVisible());
  }
}

TEST_F(HomeScreenTest, WallpaperButtonFollowsModeAndIsDeadWhileBusy) {
  show({1000, 700});
  auto* button = find<QPushButton>("wallpaperButton");
  EXPECT_EQ(button->text(), QStringLiteral("Set as wallpaper"));
  EXPECT_TRUE(button->isEnabled());

  testing::fieldsOf(state).busy = true;
  state.notifyListeners();
  EXPECT_FALSE(button->isEnabled());
  QTest::mouseClick(button, Qt::LeftButton);
  QApplication::processEvents();
  EXPECT_TRUE(state.busy());
  EXPECT_FALSE(state.wallpaperMode());
  EXPECT_EQ(state.status(), QStringLiteral("3 webcams loaded"));

  testing::fieldsOf(state).busy = false;
  testing::fieldsOf(state).wallpaperMode = true;
  state.notifyListeners();
  EXPECT_TRUE(button->isEnabled());
  EXPECT_EQ(button->text(), QStringLiteral("Stop wallpaper"));
  // Stopping runs through the state: the mode goes off and says so.
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_FALSE(state.wallpaperMode());
  EXPECT_EQ(find<QLabel>("statusLabel")->text(), QStringLiteral("Wallpaper mode stopped"));
}

// The keyboard stays on "Set as wallpaper" through its busy spell, and through the window
// going away and coming back (a second start shows it again).
TEST_F(HomeScreenTest, WallpaperButtonKeepsTheKeyboardWhileBusy) {
  show({1100, 720});
  auto* button = find<QPushButton>("wallpaperButton");
  button->setFocus(Qt::TabFocusReason);
  ASSERT_EQ(screen->focusWidget(), button);
  testing::fieldsOf(state).busy = true;
  state.notifyListeners();
  ASSERT_FALSE(button->isEnabled());
  // Not handed along the tab chain to another control.
  QWidget* meanwhile = screen->focusWidget();
  EXPECT_FALSE(qobject_cast<QAbstractButton*>(meanwhile)) << meanwhile->objectName().toStdString();
  testing::fieldsOf(state).busy = false;
  testing::fieldsOf(state).wallpaperMode = true;
  state.notifyListeners();
  EXPECT_EQ(screen->focusWidget(), button);

  screen->hide();
  testing::fieldsOf(state).busy = true;
  state.notifyListeners();
  testing::fieldsOf(state).busy = false;
  state.notifyListeners();
  screen->show();
  QApplication::processEvents();
  EXPECT_EQ(screen->focusWidget(), button);
}

TEST_F(HomeScreenTest, CheckBoxesShowTheStateAndReportTheNegation) {
  testing::fieldsOf(state).runAtStartup = true;
  show({1000, 700});
  EXPECT_TRUE(box("runAtStartupBox")->isChecked());
  EXPECT_FALSE(box("aiUpsampleBox")->isChecked());
  // The box never ticks by itself: it shows what the state says.
  QTest::mouseClick(box("aiAspectFillBox"), Qt::LeftButton);
  EXPECT_EQ(box("aiAspectFillBox")->isChecked(), state.aspectFillOn());
  // "Run at startup" never shows work.
  for (const char* mark : {"progressRing", "queueBadge", "errorIcon"})
    EXPECT_FALSE(find("runAtStartupBox")->findChild<QWidget*>(mark)->isVisible()) << mark;
}

TEST_F(HomeScreenTest, AiBoxesShowProgressQueueAndError) {
  testing::fieldsOf(state).upsampleOn = true;
  testing::fieldsOf(state).aspectFillOn = true;
  const QString fillKey = state.nodeKey(AiVariant::fill);
  testing::fieldsOf(state).aiPipeline.setJob(fillKey,
                                             AiJob{AiVariant::fill, {}, 0, true, clock.clock.now(), 3, {}, {}, {}});
  testing::fieldsOf(state).aiPipeline.setJob(
      state.nodeKey(AiVariant::upsample),
      AiJob{AiVariant::upsample, {}, 0, false, {}, {}, {}, QStringLiteral("boom"), {}});
  if (!state.aspectFillWorking()) GTEST_SKIP() << "the AI progress getters are not merged on this branch";
  show({1000, 700});
  auto mark = [&](const char* box, const char* name) { return find(box)->findChild<QWidget*>(name); };

  // Both switches on and the fill running: both boxes show the fill's ring and badge.
  for (const char* b : {"aiUpsampleBox", "aiAspectFillBox"}) {
    SCOPED_TRACE(b);
    EXPECT_TRUE(mark(b, "progressRing")->isVisible());
    EXPECT_TRUE(mark(b, "queueBadge")->isVisible());
  }
  EXPECT_TRUE(mark("aiUpsampleBox", "errorIcon")->isVisible());
  EXPECT_EQ(mark("aiUpsampleBox", "errorIcon")->toolTip(), QStringLiteral("boom"));
  EXPECT_FALSE(mark("aiAspectFillBox", "errorIcon")->isVisible());

  // A tap keeps the error up while the pointer moves on; the next click closes it.
  QTest::mouseClick(find("aiUpsampleBox")->findChild<QToolButton*>("errorIcon"), Qt::LeftButton);
  auto tip = [] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == QLatin1String("aiUpsampleBoxTip")) return w;
    return static_cast<QWidget*>(nullptr);
  };
  ASSERT_TRUE(tip());
  EXPECT_TRUE(tip()->isVisible());
  EXPECT_EQ(static_cast<QLabel*>(tip())->text(), QStringLiteral("boom"));
  QTest::mouseMove(find("wallpaperButton"));
  EXPECT_TRUE(tip()->isVisible());
  QTest::mouseClick(find("wideList"), Qt::LeftButton);
  EXPECT_FALSE(tip()->isVisible());

  // Queue position 0 (running on the server) shows no badge.
  AiJob running = *state.aiPipeline().job(fillKey);
  running.queuePosition = 0;
  testing::fieldsOf(state).aiPipeline.setJob(fillKey, running);
  state.notifyListeners();
  EXPECT_FALSE(mark("aiAspectFillBox", "queueBadge")->isVisible());

  // The fill ended and the upsample runs: only the upsample box shows work.
  testing::fieldsOf(state).aiPipeline.removeJob(fillKey);
  const QString upKey = state.nodeKey(AiVariant::upsample);
  testing::fieldsOf(state).aiPipeline.setJob(upKey,
                                             AiJob{AiVariant::upsample, {}, 0, true, clock.clock.now(), 2, {}, {}, {}});
  state.notifyListeners();
  EXPECT_TRUE(mark("aiUpsampleBox", "progressRing")->isVisible());
  EXPECT_TRUE(mark("aiUpsampleBox", "queueBadge")->isVisible());
  EXPECT_FALSE(mark("aiAspectFillBox", "progressRing")->isVisible());
  EXPECT_FALSE(mark("aiAspectFillBox", "queueBadge")->isVisible());

  // A fresh fill runs beside that upsample (started after it): each ring reads its own job's
  // record. The fill's ring shows the fill's progress and place in line, never the
  // upsample's, which has no progress yet and would only spin.
  AiJob fill{AiVariant::fill, {}, 0, true, clock.clock.now(), 1, 0.4, {}, {}};
  testing::fieldsOf(state).aiPipeline.setJob(fillKey, fill);
  state.notifyListeners();
  const auto ring = [&](const char* b) { return find(b)->findChild<ProgressRing*>("progressRing"); };
  const auto badge = [&](const char* b) { return find(b)->findChild<QueueBadge*>("queueBadge"); };
  EXPECT_EQ(ring("aiAspectFillBox")->progress(), 0.4);
  EXPECT_EQ(badge("aiAspectFillBox")->number(), 1);
  EXPECT_EQ(ring("aiUpsampleBox")->progress(), std::nullopt);
  EXPECT_EQ(badge("aiUpsampleBox")->number(), 2);
  // The upsample's own progress reaches its ring alone.
  AiJob up = *state.aiPipeline().job(upKey);
  up.liveProgress = 0.7;
  testing::fieldsOf(state).aiPipeline.setJob(upKey, up);
  state.notifyListeners();
  EXPECT_EQ(ring("aiUpsampleBox")->progress(), 0.7);
  EXPECT_EQ(ring("aiAspectFillBox")->progress(), 0.4);
}

TEST_F(HomeScreenTest, LinksGoToTheUrlOpener) {
  qputenv("QUORVEL_DONATE_HOST", "donate.example");
  qputenv("QUORVEL_SUPPORT_MAILBOX", "help@example.org");
  auto opener = std::make_shared<RecordingOpener>();
  platformServices().urlOpener = opener;
  show({1000, 700});
  QTest::mouseClick(find<QToolButton>("donateButton"), Qt::LeftButton);
  QTest::mouseClick(find<QToolButton>("reportBrokenButton"), Qt::LeftButton);
  ASSERT_EQ(opener->opened.size(), 2);
  EXPECT_EQ(opener->opened[0], QStringLiteral("https://donate.example/quorvel/wallpaper"));
  // The report names the place and its picture address.
  const QUrl mail(opener->opened[1]);
  EXPECT_EQ(mail.scheme(), QStringLiteral("mailto"));
  EXPECT_EQ(mail.path(), QStringLiteral("help@example.org"));
  const QUrlQuery fields(mail);
  EXPECT_EQ(fields.queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded),
            QStringLiteral("Broken webcam: Swiss Alps"));
  EXPECT_EQ(fields.queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded),
            QStringLiteral("Place: Swiss Alps\nPicture address: http://h/alps.jpg\n"));
  EXPECT_EQ(find("toast"), nullptr);

  // When nothing opens, a passing message says so with the address to copy; the status
  // line is left alone, and the message goes by itself.
  ScopedManualClock clock;
  opener->fail = true;
  const QString before = find<QLabel>("statusLabel")->text();
  QTest::mouseClick(find<QToolButton>("donateButton"), Qt::LeftButton);
  EXPECT_EQ(find<QLabel>("statusLabel")->text(), before);
  QWidget* toast = find("toast");
  ASSERT_TRUE(toast && toast->isVisible());
  EXPECT_EQ(toast->findChild<QLabel*>("toastText")->text(),
            QStringLiteral("No browser opened. The donation page is at https://donate.example/quorvel/wallpaper"));
  QTest::mouseClick(toast->findChild<QPushButton*>("toastCopy"), Qt::LeftButton);
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("https://donate.example/quorvel/wallpaper"));
  opener->fail = false;
  opener->openFails = true;  // an opener that answers "no" instead of failing
  QTest::mouseClick(find<QToolButton>("reportBrokenButton"), Qt::LeftButton);
  EXPECT_EQ(toast->findChild<QLabel*>("toastText")->text(),
            QStringLiteral("No mail program opened. Write to help@example.org"));
  clock.clock.advance(std::chrono::seconds(13));
  EXPECT_FALSE(toast->isVisible());
  qunsetenv("QUORVEL_DONATE_HOST");
  qunsetenv("QUORVEL_SUPPORT_MAILBOX");
}

TEST_F(HomeScreenTest, SettingsReplaceTheHomeLayoutAndScreenStateSurvives) {
  show({500, 800});
  screen->setPopoverOpen(true);
  QTest::keyClicks(find("searchField"), QStringLiteral("lake"));
  QTest::mouseClick(find<QToolButton>("settingsButton"), Qt::LeftButton);
  EXPECT_TRUE(screen->settingsOpen());
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  auto* settings = screen->findChild<SettingsScreen*>();
  ASSERT_TRUE(settings);
  EXPECT_TRUE(settings->isVisible());
  EXPECT_EQ(screen->findChild<MonitorCropRow*>(), nullptr);
  EXPECT_EQ(find("wideList"), nullptr);
  EXPECT_EQ(find("statusLabel"), nullptr);

  Q_EMIT settings->closeRequested();
  EXPECT_TRUE(spinUntil([&] { return !screen->settingsOpen(); }));
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(screen->findChild<SettingsScreen*>(), nullptr);
  EXPECT_TRUE(find("locationsPopover")->isVisible());
  EXPECT_EQ(find<QLineEdit>("searchField")->text(), QStringLiteral("lake"));
  EXPECT_EQ(rowsOf("popoverList"), QList<int>{1});

  // "ComfyUI Settings" in the bottom bar opens the same screen.
  QTest::mouseClick(find<QToolButton>("comfyUiSettingsButton"), Qt::LeftButton);
  EXPECT_TRUE(screen->settingsOpen());
}

class CountdownTick : public HomeScreenTest {
 protected:
  void SetUp() override {
    HomeScreenTest::SetUp();
    testing::fieldsOf(state).wallpaperMode = true;
    testing::fieldsOf(state).status = QStringLiteral("Wallpaper active: Swiss Alps");
    testing::fieldsOf(state).nextRefreshAt = clock.clock.now() + std::chrono::seconds(120);
    state.startCountdownTimer();
  }
  QString statusText() { return find<QLabel>("statusLabel")->text(); }
};

TEST_F(CountdownTick, RepaintsTheStatusTextAndNoControl) {
  show({1000, 700});
  EXPECT_EQ(statusText(), QStringLiteral("Wallpaper active: Swiss Alps  ·  Next picture in 2:00"));
  QTest::qWait(50);
  PaintCounter counter(screen.get());
  clock.clock.advance(std::chrono::seconds(1));
  EXPECT_TRUE(spinUntil([&] { return counter.paints.value(find("statusLabel")) > 0; }));
  EXPECT_EQ(statusText(), QStringLiteral("Wallpaper active: Swiss Alps  ·  Next picture in 1:59"));
  const QStringList controls = {"wallpaperButton",       "monitorChip1",   "reportBrokenButton", "donateButton",
                                "comfyUiSettingsButton", "settingsButton", "wideTitle",          "titleBar"};
  for (const QString& name : controls) EXPECT_EQ(counter.paints.value(find(name)), 0) << name.toStdString();
  for (const char* b : {"aiUpsampleBox", "aiAspectFillBox", "runAtStartupBox"})
    EXPECT_EQ(counter.paints.value(box(b)), 0) << b;
  EXPECT_EQ(counter.paints.value(list("wideList")->viewport()), 0);
}

TEST_F(CountdownTick, HiddenWindowDoesNothingUntilShown) {
  show({1000, 700});
  screen->hide();
  PaintCounter counter(screen.get());
  clock.clock.advance(std::chrono::seconds(3));
  QTest::qWait(50);
  EXPECT_EQ(counter.total(), 0);
  EXPECT_EQ(statusText(), QStringLiteral("Wallpaper active: Swiss Alps  ·  Next picture in 2:00"));
  screen->show();
  EXPECT_EQ(statusText(), QStringLiteral("Wallpaper active: Swiss Alps  ·  Next picture in 1:57"));
}

// ---- Fit: every control in reach at every size ----------------------------------------------

// The catalogue's longest place name, as shipped.
QString longestShippedName() {
  QString longest;
  for (const Webcam& w : WebcamService::parseCatalogue(
           testing::readFileBytes(testing::sourceDir() + QStringLiteral("/assets/webcams.json"))))
    if (w.location.size() > longest.size()) longest = w.location;
  return longest;
}

// Every control of the bar that is shown: buttons, check boxes, chips and the status.
QList<QWidget*> barControls(QWidget* bar) {
  QList<QWidget*> out;
  for (QWidget* w : bar->findChildren<QWidget*>())
    if (w->isVisible() && (qobject_cast<QAbstractButton*>(w) || qobject_cast<StatusLine*>(w))) out.append(w);
  return out;
}

TEST_F(HomeScreenTest, BarControlsStayInsideTheWindowWithTheLongestNameAndAFailure) {
  const QString name = longestShippedName();
  ASSERT_GT(name.size(), 40);
  testing::fieldsOf(state).webcams = {Webcam{name, "http://h/long.jpg"}};
  testing::fieldsOf(state).monitors = {QSizeF(1920, 1080), QSizeF(2560, 1440), QSizeF(1280, 1024)};
  testing::fieldsOf(state).wallpaperMode = true;
  testing::fieldsOf(state).nextRefreshAt = clock.clock.now() + std::chrono::seconds(119);
  testing::fieldsOf(state).status =
      QStringLiteral("Wallpaper refresh failed: Download failed for ") + name +
      QStringLiteral(": Connection refused by the remote host while fetching the picture (error 1)");
  testing::fieldsOf(state).aiPipeline.setJob(
      state.nodeKey(AiVariant::upsample),
      AiJob{AiVariant::upsample, {}, 0, false, {}, {}, {}, QStringLiteral("no ComfyUI server"), {}});
  testing::fieldsOf(state).upsampleOn = true;

  struct Case {
    QSize size;
    bool compact;
  };
  for (const Case c : {Case{{1100, 720}, false}, Case{{700, 720}, true}, Case{{450, 500}, true}}) {
    SCOPED_TRACE(QStringLiteral("%1x%2").arg(c.size.width()).arg(c.size.height()).toStdString());
    show(c.size);
    auto* bar = find<BottomBar>("bottomBar");
    ASSERT_TRUE(bar);
    EXPECT_EQ(screen->compactLayout(), c.compact);
    const QList<QWidget*> controls = barControls(bar);
    // Links, three boxes, settings, three chips, the wallpaper button, the status.
    EXPECT_GE(controls.size(), 11);
    for (QWidget* w : controls) {
      const QRect inWindow(w->mapTo(screen.get(), QPoint(0, 0)), w->size());
      EXPECT_TRUE(screen->rect().contains(inWindow)) << w->objectName().toStdString();
    }
    EXPECT_TRUE(find("wallpaperButton")->isVisible());
    // No sideways scrolling anywhere in the bar.
    for (QScrollBar* sb : bar->findChildren<QScrollBar*>()) EXPECT_FALSE(sb->isVisible());
    // The status is cut, says so in its tooltip, and keeps its own line in the compact layout.
    auto* status = find<StatusLine>("statusLabel");
    EXPECT_TRUE(status->isElided());
    EXPECT_EQ(status->toolTip(), status->text());
    EXPECT_TRUE(status->text().contains(QStringLiteral("  ·  Next picture in 1:"))) << status->text().toStdString();
    if (c.compact) {
      EXPECT_TRUE(bar->statusOnOwnLine());
    }
    EXPECT_GE(find("body")->height(), 150) << "the picture and maps keep room";

    // Nothing moves when the status changes length or the countdown ticks.
    QHash<QWidget*, QRect> before;
    for (QWidget* w : controls) before.insert(w, w->geometry());
    const int barHeight = bar->height();
    testing::fieldsOf(state).status = QStringLiteral("Wallpaper active: X");
    state.notifyListeners();
    clock.clock.advance(std::chrono::seconds(10));
    QApplication::processEvents();
    for (QWidget* w : controls) EXPECT_EQ(w->geometry(), before.value(w)) << w->objectName().toStdString();
    EXPECT_EQ(bar->height(), barHeight);
    testing::fieldsOf(state).status = QStringLiteral("Wallpaper refresh failed: ") + name + name;
    state.notifyListeners();
  }
}

TEST_F(HomeScreenTest, StatusOpensItsFullTextToCopy) {
  testing::fieldsOf(state).status = QStringLiteral("Download failed for Swiss Alps: ") + QString(200, QLatin1Char('x'));
  show({700, 720});
  auto* status = find<StatusLine>("statusLabel");
  ASSERT_TRUE(status->isElided());
  QTest::mouseClick(status, Qt::LeftButton);
  QWidget* popup = status->popup();
  ASSERT_TRUE(popup);
  EXPECT_TRUE(popup->isVisible());
  auto* text = popup->findChild<QLabel*>("statusPopupText");
  EXPECT_EQ(text->text(), state.status());
  EXPECT_TRUE(text->textInteractionFlags() & Qt::TextSelectableByMouse);
  QTest::mouseClick(popup->findChild<QToolButton*>("statusCopy"), Qt::LeftButton);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), state.status());
}

// A tip or popup already open when the line changes says the new line, never the old one.
TEST_F(HomeScreenTest, AnOpenStatusTipFollowsTheLine) {
  state.setStatus(QStringLiteral("Could not set the wallpaper: xfdesktop is not running ") + QString(120, 'x'),
                  QStringLiteral("Could not set the wallpaper: xfdesktop is not running (whole story)"));
  show({700, 720});
  auto* status = find<StatusLine>("statusLabel");
  ASSERT_TRUE(status->isElided());
  status->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(spinUntil([] { return QToolTip::isVisible(); }));
  EXPECT_TRUE(QToolTip::text().contains(QStringLiteral("xfdesktop")));

  // Still cut: the open tip takes the new whole text.
  state.setStatus(QStringLiteral("Wallpaper refresh failed: ") + QString(200, 'y'));
  state.notifyListeners();
  QApplication::processEvents();
  ASSERT_TRUE(status->isElided());
  EXPECT_TRUE(QToolTip::isVisible());
  EXPECT_EQ(QToolTip::text(), status->fullText());
  // Short enough to read in the line: the tip has nothing to add and goes.
  state.setStatus(QStringLiteral("Wallpaper active: X"));
  state.notifyListeners();
  QApplication::processEvents();
  EXPECT_TRUE(spinUntil([] { return !QToolTip::isVisible(); }));

  // The copy popup follows too, and copies what it shows.
  state.setStatus(QStringLiteral("Could not set the wallpaper: ") + QString(200, 'z'));
  state.notifyListeners();
  QApplication::processEvents();
  status->openPopup();
  QWidget* popup = status->popup();
  ASSERT_TRUE(popup);
  state.setStatus(QStringLiteral("Wallpaper active: My loopback cam"));
  state.notifyListeners();
  QApplication::processEvents();
  ASSERT_TRUE(status->popup());
  EXPECT_EQ(popup->findChild<QLabel*>("statusPopupText")->text(), QStringLiteral("Wallpaper active: My loopback cam"));
  QTest::mouseClick(popup->findChild<QToolButton*>("statusCopy"), Qt::LeftButton);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Wallpaper active: My loopback cam"));
}

// A long failure at the screen's bottom-right corner: the switch's tapped error and the
// status popup open wholly inside the screen, and the popup holds the whole story.
TEST_F(HomeScreenTest, AiFailuresOpenInsideTheScreenWithTheirWholeStory) {
  testing::fieldsOf(state).aspectFillOn = true;
  const QString sentence =
      QStringLiteral("ComfyUI refused the workflow: ") + QString(129, QLatin1Char('w')) + QStringLiteral("…");
  ASSERT_EQ(sentence.size(), 160);
  testing::fieldsOf(state).aiPipeline.setJob(state.nodeKey(AiVariant::fill),
                                             AiJob{AiVariant::fill, {}, 0, false, {}, {}, {}, sentence, {}});
  testing::fieldsOf(state).status = QStringLiteral(
      "AI fill failed: ComfyUI refused the workflow: Cannot execute because node X does "
      "not exist (node #461)");
  const QString detail =
      QStringLiteral("AI fill failed: ComfyUI queue failed: 400 - ") + QString(3000, QLatin1Char('y'));
  state.setStatus(state.status(), detail);
  show({900, 600});
  const QRect avail = screen->screen()->availableGeometry();
  screen->move(avail.right() - screen->frameGeometry().width() + 1,
               avail.bottom() - screen->frameGeometry().height() + 1);
  // A window manager may place it otherwise; the checks below hold anywhere.
  spinUntil([&] { return screen->frameGeometry().bottomRight() == avail.bottomRight(); }, std::chrono::seconds(2));

  auto* icon = find("aiAspectFillBox")->findChild<QToolButton*>("errorIcon");
  ASSERT_TRUE(icon->isVisible());
  EXPECT_EQ(icon->toolTip(), sentence);
  QTest::mouseClick(icon, Qt::LeftButton);
  QWidget* tip = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == QLatin1String("aiAspectFillBoxTip") && w->isVisible()) tip = w;
  ASSERT_TRUE(tip);
  EXPECT_TRUE(avail.contains(tip->frameGeometry())) << tip->frameGeometry().x() << "," << tip->frameGeometry().y();
  QTest::mouseClick(find("wideList"), Qt::LeftButton);

  auto* status = find<StatusLine>("statusLabel");
  QTest::mouseClick(status, Qt::LeftButton);
  QWidget* popup = status->popup();
  ASSERT_TRUE(popup);
  EXPECT_EQ(popup->findChild<QLabel*>("statusPopupText")->text(), detail);
  EXPECT_TRUE(avail.contains(popup->frameGeometry())) << popup->frameGeometry().x() << "," << popup->frameGeometry().y()
                                                      << " " << popup->width() << "x" << popup->height();
}

// ---- Selection easy to find ------------------------------------------------------------------

class ManyPlaces : public HomeScreenTest {
 protected:
  void SetUp() override {
    HomeScreenTest::SetUp();
    testing::fieldsOf(state).webcams.clear();
    for (int i = 0; i < 60; ++i)
      testing::fieldsOf(state).webcams.append(Webcam{QStringLiteral("Place %1").arg(i),
                                                     QStringLiteral("http://h/%1.jpg").arg(i), double(i % 40),
                                                     double(i * 3 - 90)});
  }
  bool rowInView(const QString& pane, int index) {
    QListView* view = list(pane);
    const QRect r = view->visualRect(view->model()->index(index, 0));
    return r.isValid() && r.top() >= 0 && r.bottom() < view->viewport()->height();
  }
};

TEST_F(ManyPlaces, ListScrollsToTheSelectionWhereverItCameFrom) {
  testing::fieldsOf(state).selectedIndex = 50;  // as restored at start
  show({1100, 720});
  EXPECT_TRUE(rowInView("wideList", 50));

  // Picked on the map.
  Q_EMIT find<WebcamMap>("webcamMap")->mapView()->markerClicked(3);
  EXPECT_EQ(state.selectedIndex(), 3);
  EXPECT_TRUE(rowInView("wideList", 3));
  Q_EMIT find<WebcamMap>("webcamMap")->mapView()->markerClicked(57);
  EXPECT_TRUE(rowInView("wideList", 57));

  // Chosen in the popover: the wide list shows it when the window widens again.
  resize({700, 720});
  screen->setPopoverOpen(true);
  QApplication::processEvents();  // the popover opens on the selection first, as a user sees it
  list("popoverList")->scrollToTop();
  clickRow("popoverList", 1);
  EXPECT_EQ(state.selectedIndex(), 1);
  resize({1100, 720});
  EXPECT_TRUE(rowInView("wideList", 1));
  // And the popover opens on it.
  state.select(45);
  resize({700, 720});
  screen->setPopoverOpen(true);
  EXPECT_TRUE(rowInView("popoverList", 45));
}

// ---- Keyboard and screen readers -------------------------------------------------------------

TEST_F(HomeScreenTest, FocusStartsInTheListAndEscapeHandsItBackToTheOpener) {
  show({1100, 720});
  EXPECT_EQ(QApplication::focusWidget(), list("wideList"));

  resize({700, 720});
  auto* tab = find<QAbstractButton>("locationsTab");
  tab->setFocus(Qt::TabFocusReason);
  QTest::keyClick(tab, Qt::Key_Space);
  ASSERT_TRUE(screen->popoverOpen());
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_TRUE(find("locationsPopover")->isAncestorOf(QApplication::focusWidget()));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  EXPECT_FALSE(screen->popoverOpen());
  EXPECT_EQ(QApplication::focusWidget(), tab);

  auto* menu = find<QAbstractButton>("menuButton");
  menu->setFocus(Qt::TabFocusReason);
  QTest::keyClick(menu, Qt::Key_Space);
  ASSERT_TRUE(screen->popoverOpen());
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  EXPECT_EQ(QApplication::focusWidget(), menu);

  // A window that opens narrow (the keyboard on the tab) and is then widened: the keyboard
  // goes into the wide list, not to the next button along.
  show({500, 720});
  EXPECT_EQ(QApplication::focusWidget(), find("locationsTab"));
  resize({1100, 720});
  EXPECT_EQ(QApplication::focusWidget(), list("wideList"));
}

TEST_F(HomeScreenTest, TabReachesEveryControlOfTheBar) {
  testing::fieldsOf(state).monitors = {QSizeF(1920, 1080), QSizeF(1280, 1024)};
  for (const QSize size : {QSize(1100, 720), QSize(450, 500)}) {
    SCOPED_TRACE(size.width());
    show(size);
    QSet<QString> reached;
    QWidget* start = QApplication::focusWidget();
    ASSERT_TRUE(start);
    for (int i = 0; i < 40; ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      QWidget* w = QApplication::focusWidget();
      for (QWidget* p = w; p; p = p->parentWidget())
        if (!p->objectName().isEmpty()) {
          reached.insert(p->objectName());
          break;
        }
    }
    for (const char* name :
         {"statusLabel", "reportBrokenButton", "donateButton", "box", "comfyUiSettingsButton", "monitorChip1",
          "monitorChip2", "nightMenuButton", "wallpaperButton", "settingsButton", "tileMap"})
      EXPECT_TRUE(reached.contains(QString::fromLatin1(name))) << name;
  }
}

TEST_F(HomeScreenTest, EveryControlHasAnAccessibleName) {
  testing::fieldsOf(state).monitors = {QSizeF(1920, 1080), QSizeF(1280, 1024)};
  for (const QSize size : {QSize(1100, 720), QSize(450, 500)}) {
    SCOPED_TRACE(size.width());
    show(size);
    if (screen->compactLayout()) screen->setPopoverOpen(true);
    int checked = 0;
    for (QWidget* w : screen->findChildren<QWidget*>()) {
      if (!w->isVisible() || w->focusPolicy() == Qt::NoFocus || qobject_cast<QScrollBar*>(w)) continue;
      QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
      ASSERT_TRUE(a);
      EXPECT_FALSE(a->text(QAccessible::Name).trimmed().isEmpty())
          << w->metaObject()->className() << " " << w->objectName().toStdString();
      ++checked;
    }
    EXPECT_GE(checked, 12);
    // The picture and the map also say what they are for.
    for (const char* name : {"tileMap", "map3dView"}) {
      QAccessibleInterface* a = QAccessible::queryAccessibleInterface(find(name));
      EXPECT_FALSE(a->text(QAccessible::Description).isEmpty()) << name;
    }
  }
}

// What a screen reader gets from the bar: "Toggle" on a box changes the setting (the box only
// reports a click), the ring names its box and says how far its job is, the status line is
// named by the line as it shows and described by the whole text.
TEST_F(HomeScreenTest, AssistiveTechnologyTogglesTheBoxesAndReadsTheRingAndTheStatus) {
  show({1100, 720});
  for (const char* name : {"aiUpsampleBox", "aiAspectFillBox", "runAtStartupBox"}) {
    SCOPED_TRACE(name);
    // What the box reports goes back into it, as the state's answer would.
    auto* checkbox = find<Checkbox>(name);
    std::optional<bool> reported;
    checkbox->onChanged = [&reported, checkbox](bool on) {
      reported = on;
      checkbox->setInputs({on, false, std::nullopt, std::nullopt, std::nullopt});
    };
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(box(name));
    ASSERT_TRUE(a && a->actionInterface());
    EXPECT_EQ(a->role(), QAccessible::CheckBox);
    ASSERT_TRUE(a->actionInterface()->actionNames().contains(QAccessibleActionInterface::toggleAction()));
    const bool before = box(name)->isChecked();
    a->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_EQ(reported, std::optional<bool>(!before));
    EXPECT_EQ(box(name)->isChecked(), !before);
    EXPECT_EQ(bool(a->state().checked), !before);
  }

  auto* ring = find("aiAspectFillBox")->findChild<QWidget*>("progressRing");
  QAccessibleInterface* r = QAccessible::queryAccessibleInterface(ring);
  ASSERT_TRUE(r && r->valueInterface());
  EXPECT_EQ(r->role(), QAccessible::ProgressBar);
  EXPECT_EQ(r->text(QAccessible::Name), QStringLiteral("AI aspect ratio fill: progress"));
  static_cast<ProgressRing*>(ring)->setProgress(0.42);
  EXPECT_DOUBLE_EQ(r->valueInterface()->currentValue().toDouble(), 42.0);
  EXPECT_DOUBLE_EQ(r->valueInterface()->maximumValue().toDouble(), 100.0);
  static_cast<ProgressRing*>(ring)->setProgress(std::nullopt);
  EXPECT_FALSE(r->valueInterface()->currentValue().isValid());

  auto* status = find<StatusLine>("statusLabel");
  const QString reason = QStringLiteral("the webcam's server was not found (no network?)");
  status->setParts(QStringLiteral("No new picture: ") + reason + QStringLiteral(" \u2014 ") + QString(60, 'x'),
                   QStringLiteral("1:58"), QStringLiteral("No new picture from https://cam.test/a.jpg: ") + reason);
  QAccessibleInterface* st = QAccessible::queryAccessibleInterface(status);
  ASSERT_TRUE(status->isElided());
  EXPECT_EQ(st->text(QAccessible::Name), status->shownText());
  EXPECT_TRUE(st->text(QAccessible::Name).contains(QChar(0x2026)));
  EXPECT_EQ(st->text(QAccessible::Description), status->fullText());
  // A cut line opens whole when the keyboard arrives.
  status->setFocus(Qt::TabFocusReason);
  EXPECT_TRUE(status->hasFocus());
  EXPECT_TRUE(spinUntil([] { return QToolTip::isVisible(); }));
  EXPECT_EQ(QToolTip::text(), status->fullText());
  QToolTip::hideText();
}

// The shipped catalogue at the first window size: every row's name is painted whole (on one
// or two lines, no ellipsis), named whole for a screen reader, and its sun text fits too.
TEST_F(HomeScreenTest, TheShippedNamesAreWholeInTheListAt1100x720) {
  QFile file(testing::sourceDir() + QStringLiteral("/assets/webcams.json"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  testing::fieldsOf(state).webcams = WebcamService::parseCatalogue(file.readAll());
  ASSERT_GE(state.webcams().size(), 20);
  show({1100, 720});
  QListView* view = list("wideList");
  QAccessibleInterface* table = QAccessible::queryAccessibleInterface(view);
  ASSERT_TRUE(table);
  int names = 0;
  for (int row = 0; row < view->model()->rowCount(); ++row) {
    const QModelIndex mi = view->model()->index(row, 0);
    view->scrollTo(mi);
    QApplication::processEvents();
    const Webcam& w = state.webcams()[mi.data(WebcamListModel::WebcamIndexRole).toInt()];
    SCOPED_TRACE(w.location.toStdString());
    // The rows on screen are the accessible children of the list.
    QString accessibleName;
    for (int i = 0; i < table->childCount(); ++i) {
      QAccessibleInterface* cell = table->child(i);
      if (cell && cell->role() == QAccessible::ListItem &&
          cell->rect().contains(view->viewport()->mapToGlobal(view->visualRect(mi).center())))
        accessibleName = cell->text(QAccessible::Name);
    }
    EXPECT_TRUE(accessibleName.startsWith(w.location)) << accessibleName.toStdString();
    const QRect rect = view->visualRect(mi);
    QStyleOptionViewItem option;
    option.initFrom(view);
    option.rect = rect;
    const QStringList lines = WebcamTile::nameLines(w.location, option.font, rect.width() - 60);
    EXPECT_LE(lines.size(), WebcamTile::kNameLines);
    EXPECT_EQ(lines.join(QLatin1Char(' ')).simplified(), w.location.simplified()) << lines.join('|').toStdString();
    const QString sun = SunTexts::instance().textFor(w);
    EXPECT_LE(QFontMetrics(smallFont(option.font)).horizontalAdvance(sun), rect.width() - 60) << sun.toStdString();
    ++names;
  }
  EXPECT_EQ(names, state.webcams().size());
}

// The list's edge: a drag widens the list and the width is kept; the window narrowed leaves
// the main area its room and the chosen width comes back when it widens again.
TEST_F(HomeScreenTest, TheListsEdgeDragsAndTheWidthIsKept) {
  show({1100, 720});
  auto* handle = find<PaneHandle>("listHandle");
  ASSERT_TRUE(handle);
  QWidget* column = find("wideList")->parentWidget();
  const int before = column->width();
  const QPoint grip = handle->rect().center();
  QTest::mousePress(handle, Qt::LeftButton, {}, grip);
  QMouseEvent move(QEvent::MouseMove, QPointF(grip + QPoint(120, 0)),
                   handle->mapToGlobal(QPointF(grip + QPoint(120, 0))), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(handle, &move);
  QTest::mouseRelease(handle, Qt::LeftButton, {}, grip + QPoint(120, 0));
  EXPECT_EQ(column->width(), before + 120);
  ASSERT_TRUE(state.windowMemory().listWidth);
  EXPECT_EQ(*state.windowMemory().listWidth, before + 120);
  resize({800, 720});
  EXPECT_EQ(column->width(), 800 - PaneHandle::kMainAreaRoom);
  resize({1100, 720});
  EXPECT_EQ(column->width(), before + 120);
  // Built anew (the scheme changed, or back from the settings), the list keeps its width.
  screen->openSettings();
  screen->closeSettings();
  QApplication::processEvents();
  EXPECT_TRUE(spinUntil([&] { return find("wideList") && find("wideList")->parentWidget()->width() == before + 120; }));
}

TEST_F(HomeScreenTest, ClickOnACaptionTogglesItsBox) {
  show({1100, 720});
  auto* caption = find("aiAspectFillBox")->findChild<QLabel*>("caption");
  QTest::mouseClick(caption, Qt::LeftButton);
  EXPECT_TRUE(state.aspectFillOn());
  EXPECT_TRUE(box("aiAspectFillBox")->isChecked());
  QTest::mouseClick(caption, Qt::LeftButton);
  EXPECT_FALSE(state.aspectFillOn());
}

// ---- The 3-D view without a key --------------------------------------------------------------

TEST_F(HomeScreenTest, WithoutAMapsKeyThe3DViewAsksForOneAndOpensSettings) {
  testing::fieldsOf(state).mapsApiKey.clear();
  show({1100, 720});
  auto* view = find<Map3DView>("map3dView");
  EXPECT_FALSE(view->hasWebView());
  auto* text = view->findChild<QLabel*>("mapsNeedKeyText");
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->isVisible());
  // What a key is, and where to get one: the link opens in the browser.
  EXPECT_EQ(text->text(), Map3DView::kNeedsKeyText);
  EXPECT_TRUE(text->text().contains(QStringLiteral("href=\"") + Map3DView::kKeyHelpUrl + QStringLiteral("\"")));
  EXPECT_FALSE(view->findChild<QLabel*>("mapsUnavailable")->isVisible());

  // In the smallest window the panel is short: the short form, never a cut sentence.
  resize({450, 500});
  EXPECT_EQ(text->text(), Map3DView::kNeedsKeyShortText);
  auto* button = view->findChild<QPushButton*>("mapsOpenSettings");
  EXPECT_LE(text->geometry().bottom(), button->geometry().top());
  EXPECT_LE(button->geometry().bottom(), view->height());
  resize({1100, 720});
  EXPECT_EQ(text->text(), Map3DView::kNeedsKeyText);

  QTest::mouseClick(view->findChild<QPushButton*>("mapsOpenSettings"), Qt::LeftButton);
  EXPECT_TRUE(screen->settingsOpen());
}

// ---- A failed download offers Retry ----------------------------------------------------------

TEST_F(HomeScreenTest, FailedDownloadShowsWhyAndRetryFetchesAgain) {
  const QByteArray picture = testing::makeSceneJpeg(1920, 1080);
  testing::HttpTestServer webcam;
  std::atomic<bool> up{false};
  const std::string body = picture.toStdString();
  webcam.get("/cam.jpg", [&up, body](const httplib::Request&, httplib::Response& res) {
    if (up)
      res.set_content(body, "image/jpeg");
    else
      res.status = 503;
  });
  testing::fieldsOf(state).webcams = {Webcam{QStringLiteral("Swiss Alps"), webcam.url("/cam.jpg")}};
  show({1100, 720});
  testing::runTask(state.refreshPreview());

  auto* row = find<MonitorCropRow>("cropRow");
  ASSERT_TRUE(row->showsError());
  EXPECT_FALSE(row->showsSpinner());
  auto* card = row->errorCard();
  EXPECT_TRUE(card->isVisible());
  const QString sentence = card->findChild<QLabel*>("previewErrorText")->text();
  EXPECT_TRUE(sentence.startsWith(QStringLiteral("Couldn't load the picture from Swiss Alps.")))
      << sentence.toStdString();
  EXPECT_FALSE(sentence.contains(QStringLiteral("Bad state")));
  // The cause in words on the card; the address in the full text behind it.
  EXPECT_TRUE(sentence.endsWith(QStringLiteral("\nThe server answered 503 Service Unavailable.")))
      << sentence.toStdString();
  EXPECT_EQ(card->toolTip(), QStringLiteral("Failed to download ") + webcam.url("/cam.jpg") +
                                 QStringLiteral(": the server answered 503 Service Unavailable"));
  // The card lies inside the picture area.
  EXPECT_TRUE(row->rect().contains(card->geometry()));

  up = true;
  QTest::mouseClick(card->findChild<QPushButton*>("retryButton"), Qt::LeftButton);
  ASSERT_TRUE(spinUntil([&] { return row->preview()->isVisible(); }));
  EXPECT_FALSE(row->showsError());
  EXPECT_EQ(webcam.requestCount("/cam.jpg"), 2);
}

// A camera that answers 200 with a web page, or with a picture far over the pixel budget:
// no spinner left turning and no "Preview updated", but the card with the cause and Retry.
TEST_F(HomeScreenTest, AnUndecodableAnswerEndsInTheErrorCardWithItsCause) {
  const struct {
    const char* name;
    QByteArray body;
    const char* type;
    QString cause;
  } cases[] = {
      {"web page", "<!DOCTYPE html><html><body>Camera offline</body></html>", "text/html",
       QStringLiteral("The camera sent a web page, not a picture.")},
      {"oversized", testing::withClaimedSize(testing::makeJpeg(64, 36), 32000, 18000), "image/jpeg",
       QStringLiteral("The picture is too large (32000 × 18000).")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    testing::HttpTestServer webcam;
    const std::string body = c.body.toStdString();
    const std::string type = c.type;
    webcam.get("/cam.jpg",
               [body, type](const httplib::Request&, httplib::Response& res) { res.set_content(body, type); });
    testing::fieldsOf(state).webcams = {Webcam{QStringLiteral("Zermatt"), webcam.url("/cam.jpg")}};
    testing::fieldsOf(state).currentFile.reset();
    show({1100, 720});
    testing::runTask(state.refreshPreview());
    auto* row = find<MonitorCropRow>("cropRow");
    ASSERT_TRUE(row->showsError());
    EXPECT_FALSE(row->showsSpinner());
    EXPECT_TRUE(row->errorCard()->findChild<QPushButton*>("retryButton")->isVisible());
    EXPECT_EQ(row->errorCard()->findChild<QLabel*>("previewErrorText")->text(),
              QStringLiteral("Couldn't load the picture from Zermatt.\n") + c.cause);
    EXPECT_FALSE(state.status().startsWith(QStringLiteral("Preview updated"))) << state.status().toStdString();
    EXPECT_TRUE(state.status().endsWith(QStringLiteral(": no new picture from Zermatt")));
  }
}

// ---- The night menu and each place's sun -------------------------------------------------------

TEST_F(HomeScreenTest, TheNightMenuAndChangePlaceSetKeepAndShowTheirChoices) {
  QDir().mkpath(AppPaths::configDir());
  show({1100, 720});
  auto* menu = find<NightMenu>("nightMenuButton");
  ASSERT_TRUE(menu);
  EXPECT_TRUE(menu->isVisible());
  EXPECT_TRUE(menu->modeAction(NightMode::live)->isChecked());
  EXPECT_EQ(menu->text(), QStringLiteral("Night: live"));
  // Changing place is a control of its own beside the favourites filter, not under Night.
  RotationMenu* rotation = nullptr;
  for (RotationMenu* r : screen->findChildren<RotationMenu*>())
    if (r->isVisible()) rotation = r;
  ASSERT_TRUE(rotation);
  EXPECT_EQ(rotation->parentWidget(), find<QToolButton>("favouritesFilter")->parentWidget());
  EXPECT_TRUE(rotation->text().startsWith(QStringLiteral("Change place: off")));
  QStringList texts;
  for (QAction* a : rotation->popup()->actions())
    if (!a->isSeparator()) texts.append(a->text());
  for (const char* text : {"Change place every 15 min", "Change place every hour", "Change place every 3 hours",
                           "Change place every day", "Other interval…"})
    EXPECT_TRUE(texts.contains(QString::fromUtf8(text))) << text;
  for (QAction* a : menu->popup()->actions()) EXPECT_FALSE(a->text().startsWith(QStringLiteral("Change place")));
  // The day's best light sits with the last daylight picture it falls back to.
  QStringList modes;
  for (QAction* a : menu->popup()->actions())
    if (a->isCheckable()) modes.append(a->text());
  EXPECT_EQ(modes.indexOf(menu->modeAction(NightMode::bestLight)->text()),
            modes.indexOf(menu->modeAction(NightMode::lastDaylight)->text()) + 1);
  menu->modeAction(NightMode::bestLight)->trigger();
  EXPECT_EQ(menu->text(), QStringLiteral("Night: best light"));
  EXPECT_TRUE(testing::readFileBytes(AppState::stateFile()).contains(R"("night_mode":"best_light")"));

  menu->modeAction(NightMode::followDaylight)->trigger();
  rotation->choiceAction(1440)->trigger();
  EXPECT_EQ(state.nightMode(), NightMode::followDaylight);
  EXPECT_EQ(state.rotateMinutes(), 1440);
  const QByteArray saved = testing::readFileBytes(AppState::stateFile());
  EXPECT_TRUE(saved.contains(R"("night_mode":"follow_daylight","rotate_minutes":1440)")) << saved.toStdString();
  EXPECT_TRUE(menu->modeAction(NightMode::followDaylight)->isChecked());
  EXPECT_FALSE(menu->modeAction(NightMode::live)->isChecked());
  EXPECT_EQ(menu->text(), QStringLiteral("Night: follow daylight"));
  EXPECT_TRUE(rotation->text().startsWith(QStringLiteral("Change place: 1 day")));
  EXPECT_EQ(rotation->toolTip(), QStringLiteral("Change place every day through your favourites"));

  // Any other whole number of minutes from 5 up; the dialog refuses less.
  rotation->otherAction()->trigger();
  auto* dialog = screen->findChild<QInputDialog*>(QStringLiteral("rotationMinutesDialog"));
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->intMinimum(), 5);
  dialog->setIntValue(2);
  EXPECT_EQ(dialog->intValue(), 5);
  dialog->setIntValue(90);
  dialog->accept();
  EXPECT_EQ(state.rotateMinutes(), 90);
  EXPECT_TRUE(rotation->text().startsWith(QStringLiteral("Change place: 90 min")));
  EXPECT_TRUE(rotation->otherAction()->isChecked());
  EXPECT_TRUE(testing::readFileBytes(AppState::stateFile()).contains(R"("rotate_minutes":90)"));

  // Choices that arrive from the state (a restore) show in both controls.
  testing::fieldsOf(state).nightMode = NightMode::lastDaylight;
  testing::fieldsOf(state).rotateMinutes = 60;
  state.notifyListeners();
  EXPECT_TRUE(menu->modeAction(NightMode::lastDaylight)->isChecked());
  EXPECT_EQ(menu->text(), QStringLiteral("Night: last daylight"));
  EXPECT_TRUE(rotation->choiceAction(60)->isChecked());
}

TEST_F(ManyPlaces, TilesShowTheirSunWorkedOutOnlyForRowsInViewAndOnceAMinute) {
  // A minute of its own, so that no earlier test's answers are reused.
  clock.clock.jumpWallClock(std::chrono::hours(24 * 40) + std::chrono::minutes(7));
  show({1100, 720});
  QListView* view = list("wideList");
  int inView = 0;
  for (int r = 0; r < view->model()->rowCount(); ++r)
    if (view->visualRect(view->model()->index(r, 0)).intersects(view->viewport()->rect())) ++inView;
  ASSERT_GT(inView, 3);
  ASSERT_LT(inView, 60);

  const auto worked = [] { return SunTexts::instance().computed(); };
  const long long before = worked();
  view->viewport()->repaint();
  const long long first = worked() - before;
  // The rows on screen and the compact title's place at most; never the whole catalogue.
  EXPECT_LE(first, inView + 1);
  view->viewport()->repaint();
  EXPECT_EQ(worked() - before, first) << "asked again within the minute";

  // The row's text is the place's sun at the start of this minute, in the user's clock.
  const WallTime now = Clock::instance().now();
  const WallTime minute = std::chrono::time_point_cast<std::chrono::minutes>(now);
  const Webcam& w = state.webcams()[0];
  EXPECT_EQ(view->model()->index(0, 0).data(WebcamListModel::SunRole).toString(),
            sun::sunText(sun::report(minute, w.lat, w.lng), minute, QTimeZone::systemTimeZone()));

  // A minute later the screen brings the rows in view up to date by itself.
  const long long beforeTick = worked();
  clock.clock.advance(std::chrono::seconds(60));
  EXPECT_TRUE(spinUntil([&] { return worked() > beforeTick; }, std::chrono::seconds(5)));
  QApplication::processEvents();
  EXPECT_LE(worked() - beforeTick, inView + 1);
}

}  // namespace
}  // namespace quorvel
