/*
 * Builds the main window's content: a stack that shows either the home page (title bar, locations
 * list, crop row, maps, bottom bar) or the settings screen. User actions go to the shared
 * AppState; its change callback leads to sync(), which copies the state into the list model and
 * the widgets, while a hidden window just marks itself dirty and catches up when shown. The page's
 * widgets hang on a Ui record, and ui_ is null while the settings are open, so code that can run
 * then checks it first. Crossing the compact limit on a resize swaps the side list for a popover.
 * A theme change discards the page and builds it anew, so the query, the popover flag and the list
 * model live in the screen itself.
 */
#include "app/screens/home_screen.h"

#include <QAction>
#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QStackedWidget>
#include <QToolButton>
#include <QUrl>
#include <QUrlQuery>
#include <QVBoxLayout>
#include <cmath>

#include "app/main.h"
#include "app/models/sun_texts.h"
#include "app/platform/services.h"
#include "app/platform/url_opener.h"
#include "app/providers/app_state.h"
#include "app/screens/settings_screen.h"
#include "app/utils/async.h"
#include "app/utils/build_config.h"
#include "app/widgets/about_dialog.h"
#include "app/widgets/add_webcam_dialog.h"
#include "app/widgets/bottom_bar.h"
#include "app/widgets/checkbox.h"
#include "app/widgets/compact_title.h"
#include "app/widgets/controls.h"
#include "app/widgets/crop_preview.h"
#include "app/widgets/dim_layer.h"
#include "app/widgets/icons.h"
#include "app/widgets/list_pane.h"
#include "app/widgets/locations_tab.h"
#include "app/widgets/map3d_view.h"
#include "app/widgets/monitor_crop_row.h"
#include "app/widgets/monitor_toggle.h"
#include "app/widgets/night_menu.h"
#include "app/widgets/pane_handle.h"
#include "app/widgets/rotation_menu.h"
#include "app/widgets/shown_note.h"
#include "app/widgets/status_line.h"
#include "app/widgets/theme.h"
#include "app/widgets/toast.h"
#include "app/widgets/webcam_map.h"
#include "app/widgets/webcam_tile.h"

namespace quorvel {

namespace {

using icons::Glyph;

QString donateUrl() {
  return QStringLiteral("https://") + build_config::donateHost() + QStringLiteral("/quorvel/wallpaper");
}

// "Northern lake, Krasnoyarsk Krai, Russia" -> "Northern lake": the name an action says.
QString shortName(const QString& label) {
  // A label that starts with a comma has an empty first part; the whole label is returned then, so
  // the caller still has a name to show.
  const QString first = label.section(QLatin1Char(','), 0, 0).trimmed();
  return first.isEmpty() ? label : first;
}

QString reportBrokenUri() { return QStringLiteral("mailto:") + build_config::supportMailbox(); }

// The report names the place and its picture address, so it can be acted on as it is.
QUrl reportBrokenMail(const std::optional<Webcam>& webcam) {
  // With no webcam the bare mailto address is returned, so the report button still opens an empty
  // message.
  QUrl url(reportBrokenUri());
  if (!webcam) return url;
  QUrlQuery query;
  query.addQueryItem(QStringLiteral("subject"), QStringLiteral("Broken webcam: ") + webcam->label());
  query.addQueryItem(QStringLiteral("body"), QStringLiteral("Place: ") + webcam->label() +
                                                 QStringLiteral("\nPicture address: ") + webcam->uri +
                                                 QStringLiteral("\n"));
  // The query is written out percent-encoded, a space as %20 and the line breaks of the body as
  // %0A, and is then set in strict mode because it is already encoded.
  url.setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);
  return url;
}

}  // namespace

// ---- The home layout's widgets -------------------------------------------------------------

struct HomeScreen::Ui {
  // The record holds plain pointers into the page's widget tree. Qt parents own the widgets, so
  // deleting a Ui frees the record alone; the page needs its own deletion, as dropHome() does.
  QWidget* page = nullptr;
  // Title bar.
  QWidget* titleBar = nullptr;
  QToolButton* menuButton = nullptr;
  // The wide title and the compact title are both built every time; applyLayout() shows one of
  // them.
  QWidget* wideTitle = nullptr;
  CompactTitle* compactTitle = nullptr;
  QToolButton* settingsButton = nullptr;
  QToolButton* appMenuButton = nullptr;
  // Body.
  QWidget* body = nullptr;
  QWidget* listColumn = nullptr;
  PaneHandle* listDivider = nullptr;
  // This list and popoverList share one model, so query, selection and hover are the same in both;
  // each has its own scroll position, which is why sync() reveals the selected row in both.
  ListPane* wideList = nullptr;
  MonitorCropRow* cropRow = nullptr;
  ShownNote* shownNote = nullptr;
  WebcamMap* map2d = nullptr;
  Map3DView* map3d = nullptr;
  LocationsTab* tab = nullptr;
  // Lies between the tab and the popover in stacking order, and a tap on it closes the popover.
  DimLayer* dim = nullptr;
  QFrame* popover = nullptr;
  QLabel* popoverTitle = nullptr;
  // Belongs to the popover, while wideSearch belongs to the side column. syncSearch() keeps the
  // two texts equal.
  QLineEdit* search = nullptr;
  QLineEdit* wideSearch = nullptr;
  ListPane* popoverList = nullptr;
  BottomBar* bar = nullptr;
  // The control that opened the popover gets the focus back when it closes.
  QPointer<QWidget> popoverOpener;
};

HomeScreen::HomeScreen(app::AppStateHolder& holder, QWidget* parent) : HomeScreen(holder.state(), parent) {}

// The order matters: the model must exist before buildHome() hands it to both lists, and compact_
// must be set before buildHome() ends in applyLayout(). The state listener and the minute timer
// are added once there is a page for them to update. The closing sync() fills the page although
// the window is not visible yet.
HomeScreen::HomeScreen(AppState& state, QWidget* parent) : QWidget(parent), state_(state) {
  setObjectName(QStringLiteral("homeScreen"));
  model_ = new WebcamListModel(this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  stack_ = new QStackedWidget(this);
  layout->addWidget(stack_);
  setMinimumWidth(kMinimumWidth);  // the height stays the layout's own
  compact_ = isCompact(size());
  buildHome();
  // Ctrl+Q quits from anywhere in the app, settings and dialogs included.
  auto* quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this, nullptr, nullptr, Qt::ApplicationShortcut);
  quit->setObjectName(QStringLiteral("quitShortcut"));
  connect(quit, &QShortcut::activated, this, [] { app::quitApplication(); });
  listenerId_ = state_.addListener([this] { onStateChanged(); });
  // Time passes without any state change, so the lists are repainted and sync() renews the title's
  // sun text once a minute. The tick is skipped while the window is hidden or the settings have
  // replaced the page.
  sunMinute_ = Clock::instance().periodic(std::chrono::minutes(1), [this] {
    if (!isVisible() || !ui_) return;
    ui_->wideList->view()->viewport()->update();
    ui_->popoverList->view()->viewport()->update();
    // The night on the map moves too.
    if (QWidget* shade = findChild<QWidget*>(QStringLiteral("nightShade"))) shade->update();
    sync();
  });
  // The connection is queued, so the page is rebuilt from the event loop after the notifier has
  // finished, not in the middle of its signal.
  connect(&theme::notifier(), &theme::Notifier::changed, this, &HomeScreen::rebuildHome, Qt::QueuedConnection);
  sync();
}

// The timer and the listener both capture this and use ui_, so they are let go before the record
// is deleted. The widgets themselves go later, with the base class and its children.
HomeScreen::~HomeScreen() {
  sunMinute_.reset();
  state_.removeListener(listenerId_);
  delete ui_;
}

// Either a narrow window or a portrait one is compact: 1000 by 1200 counts as compact by its
// shape, whatever the width limit is. A square window is decided by the width limit alone.
bool HomeScreen::isCompact(const QSize& available) {
  return available.width() < kCompactBelowWidth || available.width() < available.height();
}

// Takes 85 % of the width up to the cap and drops the fraction: a width of 401 gives 340.85 and so
// 340, as long as the cap is not lower. The rest of the body stays free for the dimmed strip that
// closes the popover.
int HomeScreen::popoverWidth(int availableWidth) {
  return static_cast<int>(std::min(0.85 * availableWidth, static_cast<double>(kPopoverMaxWidth)));
}

// Expects ui_ to be null or already dropped, as it overwrites the pointer. It creates widgets for
// both layouts at once, wires them to the state and leaves the choice of what shows to
// applyLayout(). Handlers reach the widgets through ui_ at the time of the click instead of
// keeping the local reference.
void HomeScreen::buildHome() {
  ui_ = new Ui;
  // A fresh page has lists that are scrolled to the top, so forgetting the last revealed index
  // makes the next sync() bring the selected row into view again.
  revealedIndex_ = -1;
  Ui& u = *ui_;
  u.page = new QWidget(stack_);
  u.page->setObjectName(QStringLiteral("homePage"));
  auto* column = new QVBoxLayout(u.page);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  // Title bar.
  auto* titleBar = u.titleBar = new QWidget(u.page);
  titleBar->setObjectName(QStringLiteral("titleBar"));
  auto* tl = new QHBoxLayout(titleBar);
  tl->setContentsMargins(8, 6, 8, 6);
  tl->setSpacing(4);
  u.menuButton = iconButton(Glyph::menu, QStringLiteral("Locations"), QStringLiteral("menuButton"), titleBar, 40, 24);
  connect(u.menuButton, &QToolButton::clicked, this, [this] { togglePopoverFrom(ui_->menuButton); });
  u.wideTitle = new QWidget(titleBar);
  u.wideTitle->setObjectName(QStringLiteral("wideTitle"));
  {
    auto* wl = new QVBoxLayout(u.wideTitle);
    wl->setContentsMargins(8, 2, 8, 2);
    wl->setSpacing(0);
    auto* name = new QLabel(QStringLiteral("Quorvel Wallpaper"), u.wideTitle);
    QFont f = name->font();
    f.setPointSizeF(f.pointSizeF() * 1.6);
    f.setWeight(QFont::DemiBold);
    name->setFont(f);
    auto* tagline = new QLabel(QStringLiteral("Live wallpapers that change with the time and seasons"), u.wideTitle);
    tagline->setFont(smallFont(tagline->font()));
    QPalette p = tagline->palette();
    p.setColor(QPalette::WindowText, theme::onSurfaceVariant());
    tagline->setPalette(p);
    wl->addWidget(name);
    wl->addWidget(tagline);
  }
  u.compactTitle = new CompactTitle(titleBar);
  connect(u.compactTitle, &QAbstractButton::clicked, this, [this] { togglePopoverFrom(ui_->compactTitle); });
  u.settingsButton =
      iconButton(Glyph::settings, QStringLiteral("Settings"), QStringLiteral("settingsButton"), titleBar, 40, 24);
  connect(u.settingsButton, &QToolButton::clicked, this, &HomeScreen::openSettings);
  // The app menu: About, and Quit for desktops without a tray host (where closing only
  // minimises).
  u.appMenuButton =
      iconButton(Glyph::moreVert, QStringLiteral("Menu"), QStringLiteral("appMenuButton"), titleBar, 40, 24);
  {
    auto* menu = new QMenu(u.appMenuButton);
    menu->setObjectName(QStringLiteral("appMenu"));
    QAction* about = menu->addAction(QStringLiteral("About Quorvel Wallpaper"));
    about->setObjectName(QStringLiteral("aboutAction"));
    connect(about, &QAction::triggered, this, &HomeScreen::openAbout);
    menu->addSeparator();
    QAction* quit = menu->addAction(QStringLiteral("Quit"));
    quit->setObjectName(QStringLiteral("quitAction"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setShortcutContext(Qt::WidgetShortcut);  // the window-wide shortcut is the screen's own
    connect(quit, &QAction::triggered, this, [] { app::quitApplication(); });
    u.appMenuButton->setMenu(menu);
    u.appMenuButton->setPopupMode(QToolButton::InstantPopup);
    // No drop-down arrow beside the dots.
    u.appMenuButton->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0px; }"));
  }
  tl->addWidget(u.menuButton);
  tl->addWidget(u.wideTitle);
  tl->addWidget(u.compactTitle, 1);
  // In the compact layout the title has the one non-zero stretch and takes the spare width. In the
  // wide layout it is hidden, and this empty stretch fills the gap and keeps the two buttons at
  // the right edge.
  tl->addStretch(0);
  tl->addWidget(u.settingsButton);
  tl->addWidget(u.appMenuButton);
  column->addWidget(titleBar);
  column->addWidget(divider(Qt::Horizontal, u.page));

  // Body: list column, divider, main area; the compact layout's overlays float above.
  u.body = new QWidget(u.page);
  u.body->setObjectName(QStringLiteral("body"));
  // The tab, the dim layer and the popover are in no layout, so a resize of the body has to reach
  // placeOverlays() through the event filter.
  u.body->installEventFilter(this);
  auto* bl = new QHBoxLayout(u.body);
  bl->setContentsMargins(0, 0, 0, 0);
  bl->setSpacing(0);
  u.listColumn = new QWidget(u.body);
  {
    auto* ll = new QVBoxLayout(u.listColumn);
    ll->setContentsMargins(0, 6, 0, 6);
    ll->setSpacing(2);
    // The list column has its own search field; it and the popover's show one query.
    auto* searchBox = new QWidget(u.listColumn);
    auto* sl = new QHBoxLayout(searchBox);
    sl->setContentsMargins(12, 4, 12, 4);
    u.wideSearch = makeSearchField(searchBox, QStringLiteral("wideSearchField"));
    sl->addWidget(u.wideSearch);
    ll->addWidget(searchBox);
    u.wideList = new ListPane(model_, QStringLiteral("wideList"), u.listColumn);
    ll->addWidget(u.wideList);
    // The side list stays open after a tap, hence false; the popover's list passes true and
    // closes.
    u.wideList->view()->onTap = [this](int i) { onRowTapped(i, false); };
    u.wideList->view()->onHover = [this](std::optional<int> i) { state_.setHoveredIndex(i); };
    // Typing in the list searches it.
    u.wideList->view()->onTypedText = [this](const QString& text) { typeIntoSearch(ui_->wideSearch, text); };
    wirePlaces(u.wideList);
    // Scrolling changes which rows are on screen without changing the state, so it has to report
    // by itself; sync() would not run.
    connect(u.wideList->view()->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { reportSeen(); });
  }
  // The list's edge can be dragged; the width is kept with the state.
  u.listDivider = new PaneHandle(u.listColumn, state_.windowMemory().listWidth.value_or(kListColumnWidth), u.body);
  u.listDivider->onChosen = [this](int w) {
    state_.rememberListWidth(w);
    state_.saveStateIfRead();
  };
  auto* main = new QWidget(u.body);
  main->setObjectName(QStringLiteral("mainArea"));
  {
    auto* ml = new QVBoxLayout(main);
    ml->setContentsMargins(0, 0, 0, 0);
    ml->setSpacing(0);
    u.cropRow = new MonitorCropRow(state_, main);
    u.cropRow->setObjectName(QStringLiteral("cropRow"));
    // Ignored policies take the size hints out of the reckoning, so the stretch factors decide:
    // crop row and maps share the height 1 to 1, and the two maps share the width 3 to 2. Of 1000
    // pixels the flat map gets about 600 and the 3-D view about 400, unless a minimum size gets in
    // the way. Without this a large picture hint would shift the split.
    u.cropRow->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    u.cropRow->installEventFilter(this);
    auto* maps = new QWidget(main);
    maps->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    auto* hl = new QHBoxLayout(maps);
    hl->setContentsMargins(0, 0, 0, 0);
    hl->setSpacing(0);
    u.map2d = new WebcamMap(state_, maps);
    u.map2d->setObjectName(QStringLiteral("webcamMap"));
    u.map2d->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    // In the compact layout a pick on the map counts like a pick in the list, so an open popover
    // is closed as well.
    u.map2d->setOnSelect([this](int index) {
      state_.select(index);
      if (compact_ && popoverOpen_) setPopoverOpen(false);
    });
    u.map2d->setOnHover([this](std::optional<int> index) { state_.setHoveredIndex(index); });
    connect(u.map2d->mapView(), &TileMapView::cameraChanged, this, [this] { reportSeen(); });
    u.map3d = new Map3DView(state_, maps);
    connect(u.map3d, &Map3DView::settingsRequested, this, &HomeScreen::openSettings);
    u.map3d->setObjectName(QStringLiteral("map3dView"));
    u.map3d->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    hl->addWidget(u.map2d, 3);
    hl->addWidget(divider(Qt::Vertical, maps));
    hl->addWidget(u.map3d, 2);
    // Why the desktop is not the chosen place's own picture, right under it.
    u.shownNote = new ShownNote(main);
    connect(u.shownNote, &QAbstractButton::clicked, this, [this] {
      // Whether the crop row looks at the chosen place is kept in that row, not in the state, so
      // sync() is called directly to renew the note and its button text.
      ui_->cropRow->setLookAtChosen(!ui_->cropRow->lookingAtChosen());
      sync();
    });
    ml->addWidget(u.cropRow, 1);
    ml->addWidget(u.shownNote);
    ml->addWidget(maps, 1);
  }
  bl->addWidget(u.listColumn);
  bl->addWidget(u.listDivider);
  bl->addWidget(main, 1);

  // From here on the children of the body float above its layout. placeOverlays() gives them
  // position, size and stacking order.
  u.tab = new LocationsTab(u.body);
  connect(u.tab, &QAbstractButton::clicked, this, [this] { togglePopoverFrom(ui_->tab); });
  u.dim = new DimLayer(u.body);
  u.dim->onTap = [this] { setPopoverOpen(false); };
  u.popover = new QFrame(u.body);
  u.popover->setObjectName(QStringLiteral("locationsPopover"));
  u.popover->setAutoFillBackground(true);
  // Click focus keeps the panel itself out of the Tab order, while a click on an empty spot still
  // leaves the keyboard inside it, where Escape is heard.
  u.popover->setFocusPolicy(Qt::ClickFocus);
  u.popover->setAccessibleName(QStringLiteral("Locations"));
  {
    auto* pl = new QVBoxLayout(u.popover);
    pl->setContentsMargins(0, 0, 0, 0);
    pl->setSpacing(0);
    auto* header = new QWidget(u.popover);
    auto* hl = new QHBoxLayout(header);
    hl->setContentsMargins(14, 8, 6, 8);
    hl->setSpacing(8);
    auto* pin = new QLabel(header);
    pin->setPixmap(icons::icon(Glyph::locationPin, theme::primary()).pixmap(QSize(20, 20), devicePixelRatioF()));
    u.popoverTitle = new QLabel(header);
    u.popoverTitle->setObjectName(QStringLiteral("popoverTitle"));
    QFont bf = u.popoverTitle->font();
    bf.setWeight(QFont::Bold);
    u.popoverTitle->setFont(bf);
    auto* close = iconButton(Glyph::close, QStringLiteral("Close"), QStringLiteral("popoverClose"), header, 28, 18);
    connect(close, &QToolButton::clicked, this, [this] { setPopoverOpen(false); });
    hl->addWidget(pin);
    hl->addWidget(u.popoverTitle, 1);
    hl->addWidget(close);
    pl->addWidget(header);
    pl->addWidget(divider(Qt::Horizontal, u.popover));

    auto* searchBox = new QWidget(u.popover);
    auto* sl = new QHBoxLayout(searchBox);
    sl->setContentsMargins(12, 10, 12, 6);
    u.search = makeSearchField(searchBox, QStringLiteral("searchField"));
    sl->addWidget(u.search);
    pl->addWidget(searchBox);

    u.popoverList = new ListPane(model_, QStringLiteral("popoverList"), u.popover);
    u.popoverList->view()->onTap = [this](int i) { onRowTapped(i, true); };
    u.popoverList->view()->onHover = [this](std::optional<int> i) { state_.setHoveredIndex(i); };
    u.popoverList->view()->onTypedText = [this](const QString& text) { typeIntoSearch(ui_->search, text); };
    wirePlaces(u.popoverList);
    connect(u.popoverList->view()->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { reportSeen(); });
    pl->addWidget(u.popoverList, 1);
  }
  // Escape closes the popover while the focus is anywhere in the body.
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), u.body, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
  // Where a search field shows, Escape first clears the query.
  connect(escape, &QShortcut::activated, this, [this] {
    // With the query "lake" in an open popover, the first Escape empties the query and the second
    // closes the panel. In the compact layout with the popover closed no search field shows, so
    // Escape leaves the query alone.
    if (!searchText_.isEmpty() && (!compact_ || popoverOpen_)) {
      setSearchText(QString());
      return;
    }
    if (compact_ && popoverOpen_) setPopoverOpen(false);
  });
  column->addWidget(u.body, 1);

  column->addWidget(divider(Qt::Horizontal, u.page));
  u.bar = new BottomBar(u.page);
  BottomBar& bar = *u.bar;
  connect(bar.report, &QToolButton::clicked, this, [this] {
    // The place is read at the moment of the click, so the report follows the current selection
    // and not the one the page was built with.
    launch(reportBrokenMail(state_.selected()),
           QStringLiteral("No mail program opened. Write to %1").arg(build_config::supportMailbox()),
           build_config::supportMailbox());
  });
  connect(bar.donate, &QToolButton::clicked, this, [this] {
    launch(QUrl(donateUrl()), QStringLiteral("No browser opened. The donation page is at %1").arg(donateUrl()),
           donateUrl());
  });
  bar.upsample->onChanged = [this](bool on) { state_.setAiUpsample(on); };
  bar.fill->onChanged = [this](bool on) { state_.setAiAspectFill(on); };
  connect(bar.comfySettings, &QToolButton::clicked, this, &HomeScreen::openSettings);
  // The setter is a coroutine that waits for the startup service, so it is started detached and
  // the click returns at once. It notifies the listeners after an accepted change, and sync() then
  // passes the state's value to the check box.
  bar.runAtStartup->onChanged = [this](bool on) { startDetached(state_.setRunAtStartup(on)); };
  // The index is captured by value because the loop variable is gone when a chip is clicked. A
  // chip's position in the row is the monitor index.
  for (int i = 0; i < bar.chips.size(); ++i)
    connect(bar.chips[i], &QAbstractButton::clicked, this, [this, i] { state_.setMonitorIndex(i); });
  connect(bar.wallpaperButton, &QPushButton::clicked, this, [this] {
    // The button is greyed out by sync(), which runs on a state change; this test also covers a
    // click that arrives while the state is busy but the button has not caught up.
    if (!state_.busy()) startDetached(state_.toggleWallpaper());
  });
  connect(bar.night, &NightMenu::modeChosen, this, [this](NightMode mode) { state_.setNightMode(mode); });
  column->addWidget(u.bar);

  stack_->addWidget(u.page);
  stack_->setCurrentWidget(u.page);
  // These three read the fields of the record, so they come after all of them are filled.
  // applyLayout() is last and hides what the current layout does not use.
  restyle();
  syncSearch();
  applyLayout();
}

// Colours are read from the theme here and written into the style sheets as fixed values, so a
// theme change shows after this has run again; rebuildHome() sees to that.
void HomeScreen::restyle() {
  if (!ui_) return;
  const theme::Colors& c = theme::current();
  // Turns an opacity from 0 to 1 into the 0 to 255 alpha of the style sheet: 0.12 gives 30.6 and
  // so 31, 0.38 gives 96.9 and so 97.
  auto rgba = [](QColor color, double alpha) {
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(int(std::lround(alpha * 255)));
  };
  // Only on the parts that hold what it styles (tool buttons, the wallpaper button, the search
  // fields, the lists): on the whole page it would also put every widget of the preview and the
  // maps under the style-sheet style, about 1.5 ms of CPU before the first frame.
  const auto styleParts = [this](const QString& sheet) {
    for (QWidget* part :
         {ui_->titleBar, ui_->listColumn, static_cast<QWidget*>(ui_->popover), static_cast<QWidget*>(ui_->bar)})
      part->setStyleSheet(sheet);
  };
  // The arg() call binds to the literal alone, so a percent sign in the icon button style is not
  // touched, and all nine values go in with one pass. The button and the lists carry a transparent
  // 2 px border at rest, which makes room for the focus border without moving their content.
  styleParts(
      theme::iconButtonStyle() +
      QStringLiteral("QPushButton#wallpaperButton { background: %1; color: %2; border: 2px solid transparent;"
                     " border-radius: 18px; padding: 0 20px; font-weight: 600; }"
                     "QPushButton#wallpaperButton:hover { background: %3; }"
                     "QPushButton#wallpaperButton:pressed { background: %4; }"
                     "QPushButton#wallpaperButton:focus { border-color: %5; }"
                     "QPushButton#wallpaperButton:disabled { background: %6; color: %7; }"
                     "QLineEdit#searchField, QLineEdit#wideSearchField { border: 1px solid %8; border-radius: 18px; "
                     "padding: 0 6px;"
                     " background: %9; }"
                     "QLineEdit#searchField:focus, QLineEdit#wideSearchField:focus { border: 2px solid %1; }"
                     "QListView#listView { border: 2px solid transparent; background: transparent; }"
                     "QListView#listView:focus { border-color: %1; }")
          .arg(c.primary.name(), c.onPrimary.name(), c.primary.lighter(112).name(), c.primary.darker(115).name(),
               c.onSurface.name(), rgba(c.onSurface, 0.12), rgba(c.onSurface, 0.38), c.outline.name(), c.field.name()));
  // The button keeps one width for both of its texts, so flipping it moves nothing.
  QPushButton* button = ui_->bar->wallpaperButton;
  // The style sheet makes the button's text heavier, so it has to be applied before the font is
  // measured; otherwise the width would be worked out for thinner letters.
  button->ensurePolished();
  const QFontMetrics fm(button->font());
  const int text = std::max(fm.horizontalAdvance(QStringLiteral("Set as wallpaper")),
                            fm.horizontalAdvance(QStringLiteral("Stop wallpaper")));
  // Adds the padding of 20 px and the border of 2 px on both sides, plus 4 px to spare. If the
  // longer text measures 120, the minimum is 120 + 40 + 4 + 4 = 168. The numbers must follow the
  // style sheet above.
  button->setMinimumWidth(text + 2 * 20 + 2 * 2 + 4);
}

// Does nothing while the settings are open, since closing them builds a page with the current
// colours anyway. The focus is looked up before the old page goes, because afterwards nothing
// would tell that the keyboard was in it.
void HomeScreen::rebuildHome() {
  if (!ui_) return;
  const bool hadFocus = ui_->page->isAncestorOf(QApplication::focusWidget());
  dropHome();
  buildHome();
  sync();
  if (hadFocus) focusList();
}

// Sets visibility from compact_ and popoverOpen_ and is run after either changes. The flag may
// stay set while the window is wide: the popover is hidden then, as it needs both, and comes back
// when the window narrows again.
void HomeScreen::applyLayout() {
  if (!ui_) return;
  Ui& u = *ui_;
  const bool open = compact_ && popoverOpen_;
  u.menuButton->setVisible(compact_);
  u.menuButton->setIcon(icons::icon(popoverOpen_ ? Glyph::menuOpen : Glyph::menu));
  const QString menuTip = popoverOpen_ ? QStringLiteral("Close locations") : QStringLiteral("Locations");
  u.menuButton->setToolTip(menuTip);
  u.menuButton->setAccessibleName(menuTip);
  u.wideTitle->setVisible(!compact_);
  u.compactTitle->setVisible(compact_);
  u.compactTitle->setOpen(popoverOpen_);
  u.listColumn->setVisible(!compact_);
  u.listDivider->setVisible(!compact_);
  u.tab->setVisible(compact_ && !popoverOpen_);
  u.dim->setVisible(open);
  u.popover->setVisible(open);
  // The 3-D view shows nothing while the popover lies over it.
  u.map3d->setMapHidden(open);
  u.bar->setCompact(compact_);
  placeOverlays();
}

// Places what no layout manages. It has to run again whenever the body or the crop row changes
// size, which the event filter and resizeEvent() take care of.
void HomeScreen::placeOverlays() {
  if (!ui_) return;
  Ui& u = *ui_;
  const QSize body = u.body->size();
  // The tab sits just under the picture, over the map: on the picture it would hide the crop
  // frame's corner.
  const int underPicture = u.cropRow->isVisible() ? u.cropRow->mapTo(u.body, QPoint(0, u.cropRow->height())).y() : 0;
  u.tab->move(0, underPicture + 14);
  u.tab->resize(u.tab->sizeHint());
  u.dim->setGeometry(0, 0, body.width(), body.height());
  const int pw = popoverWidth(width());
  u.popover->setGeometry(0, 0, pw, body.height());
  u.dim->shadowAt = pw;
  // The order of these calls is the stacking order: the dim layer covers the tab, and the popover
  // lies above both.
  u.tab->raise();
  u.dim->raise();
  u.popover->raise();
}

// The one place that changes popoverOpen_, so flag, layout and focus stay in step. A call with the
// current value does nothing. It also works without a page: the flag is kept and the next
// buildHome() applies it.
void HomeScreen::setPopoverOpen(bool open) {
  if (open == popoverOpen_) return;
  // Closing with the focus inside the panel hands it back to the control that opened it.
  QWidget* focused = QApplication::focusWidget();
  // Worked out before applyLayout(), because hiding the panel takes the focus away from it. Focus
  // that was elsewhere, such as on the map, is left where it is.
  const bool focusInside = !open && ui_ && focused && (focused == ui_->popover || ui_->popover->isAncestorOf(focused));
  popoverOpen_ = open;
  applyLayout();
  if (!ui_) return;
  if (compact_ && open) {
    // The panel takes the focus (so Escape works at once); the search field does not.
    ui_->popover->setFocus(Qt::PopupFocusReason);
    ui_->popoverList->view()->revealIndex(state_.selectedIndex());
  } else if (focusInside) {
    QWidget* opener = ui_->popoverOpener;
    // The opener may be gone after a rebuild or hidden by the other layout. The tab stands in if
    // it shows, otherwise the menu button.
    if (!opener || !opener->isVisible())
      opener = ui_->tab->isVisible() ? static_cast<QWidget*>(ui_->tab) : ui_->menuButton;
    opener->setFocus(Qt::PopupFocusReason);
  }
}

void HomeScreen::togglePopoverFrom(QWidget* opener) {
  // The opener is noted on the way to opening, so closing by another control does not replace the
  // one that gets the focus back.
  if (ui_ && !popoverOpen_) ui_->popoverOpener = opener;
  setPopoverOpen(!popoverOpen_);
}

void HomeScreen::focusList() {
  if (!ui_) return;
  // Before the catalogue is in, the list is not shown and cannot take the keyboard: its search
  // field does (typing in the list goes there anyway).
  if (!compact_)
    (ui_->wideList->view()->isVisible() ? static_cast<QWidget*>(ui_->wideList->view()) : ui_->wideSearch)
        ->setFocus(Qt::OtherFocusReason);
  else if (popoverOpen_)
    ui_->popoverList->view()->setFocus(Qt::OtherFocusReason);
  else
    ui_->tab->setFocus(Qt::OtherFocusReason);
}

// Works from the settings too: closing them builds the page first. In the compact layout opening
// puts the focus on the panel, so the field must take it afterwards.
void HomeScreen::focusSearch() {
  if (settingsOpen_) closeSettings();
  if (!ui_) return;
  if (compact_) {
    setPopoverOpen(true);
    ui_->search->setFocus(Qt::OtherFocusReason);
  } else {
    ui_->wideSearch->setFocus(Qt::OtherFocusReason);
  }
}

// The popover is closed first in the compact layout, since it lies over the map that is about to
// take the keyboard.
void HomeScreen::focusMap() {
  if (settingsOpen_) closeSettings();
  if (!ui_) return;
  if (compact_) setPopoverOpen(false);
  ui_->map2d->mapView()->setFocus(Qt::OtherFocusReason);
}

// May be called from a click on a widget of this very page, such as the settings button, so the
// page is hidden and deleted later from the event loop. ui_ is cleared before that, so events
// arriving in between find no page and do not touch widgets on their way out.
void HomeScreen::dropHome() {
  if (!ui_) return;
  QWidget* page = ui_->page;
  delete ui_;
  ui_ = nullptr;
  stack_->removeWidget(page);
  page->hide();
  page->deleteLater();
}

void HomeScreen::openAbout() {
  // A second request brings the open dialog to the front instead of stacking another one.
  if (about_) {
    about_->raise();
    about_->activateWindow();
    return;
  }
  auto* dialog = new AboutDialog(this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // The dialog blocks the window's own shortcuts while it is open: Ctrl+Q works here too,
  // whichever of the two windows the desktop has made active.
  auto* quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), dialog, nullptr, nullptr, Qt::ApplicationShortcut);
  connect(quit, &QShortcut::activated, dialog, [] { app::quitApplication(); });
  about_ = dialog;
  dialog->open();
}

void HomeScreen::openSettings() {
  if (settingsOpen_) return;
  // Set before the page is dropped, and reset first in closeSettings(); together with the tests at
  // the top this makes repeated requests harmless.
  settingsOpen_ = true;
  // None of the home layout's controls exist meanwhile; they are built anew on the return.
  dropHome();
  settings_ = new SettingsScreen(state_, stack_);
  settings_->setObjectName(QStringLiteral("settingsScreen"));
  // Queued, so the settings screen has returned from its own signal handling before
  // closeSettings() takes it down.
  connect(settings_, &SettingsScreen::closeRequested, this, &HomeScreen::closeSettings, Qt::QueuedConnection);
  stack_->addWidget(settings_);
  stack_->setCurrentWidget(settings_);
}

void HomeScreen::closeSettings() {
  if (!settingsOpen_) return;
  settingsOpen_ = false;
  if (settings_) {
    stack_->removeWidget(settings_);
    settings_->hide();
    settings_->deleteLater();
    settings_ = nullptr;
  }
  // The new page starts from the screen's own fields (query, popover flag, compact flag) and then
  // takes the rest from the state, including changes just made in the settings.
  buildHome();
  sync();
}

void HomeScreen::setSearchText(const QString& text) {
  // Ends the echo between the two fields. Typing "lak" in one sets searchText_, syncSearch()
  // writes "lak" into the other, and that field's textChanged comes back here with the same text
  // and stops.
  if (text == searchText_) return;
  searchText_ = text;
  model_->setQuery(text);
  if (ui_) syncSearch();
}

// Needs a page: buildHome() calls it with one, and setSearchText() tests for it.
void HomeScreen::syncSearch() {
  Ui& u = *ui_;
  for (QLineEdit* field : {u.search, u.wideSearch}) {
    // Writing a text that is already there would move the cursor to the end, which would disturb
    // typing in the middle of the word.
    if (field->text() != searchText_) field->setText(searchText_);
    if (auto* clear = field->findChild<QAction*>(QStringLiteral("searchClear")))
      clear->setVisible(!searchText_.isEmpty());
  }
  u.wideList->sync();
  u.popoverList->sync();
}

QLineEdit* HomeScreen::makeSearchField(QWidget* parent, const QString& name) {
  auto* field = new QLineEdit(parent);
  field->setObjectName(name);
  field->setPlaceholderText(QStringLiteral("Search locations…"));
  field->setAccessibleName(QStringLiteral("Search locations"));
  field->addAction(icons::icon(Glyph::search, theme::onSurfaceVariant()), QLineEdit::LeadingPosition);
  QAction* clear = field->addAction(icons::icon(Glyph::close, theme::onSurfaceVariant()), QLineEdit::TrailingPosition);
  clear->setObjectName(QStringLiteral("searchClear"));
  clear->setToolTip(QStringLiteral("Clear"));
  clear->setVisible(!searchText_.isEmpty());
  field->setMinimumHeight(36);
  // The text is set before the signal is connected, so carrying the query over to a new page does
  // not look like typing.
  field->setText(searchText_);
  connect(field, &QLineEdit::textChanged, this, &HomeScreen::setSearchText);
  connect(clear, &QAction::triggered, field, &QLineEdit::clear);
  // Down from the field goes into the list, so search and pick stay on the keyboard.
  field->installEventFilter(this);
  return field;
}

void HomeScreen::typeIntoSearch(QLineEdit* field, const QString& text) {
  if (!field) return;
  // This focus reason does not select the field's text, unlike Tab, so the typed character joins
  // the query instead of replacing it. The insertion fires textChanged, which starts the search.
  field->setFocus(Qt::OtherFocusReason);
  field->insert(text);
}

void HomeScreen::onRowTapped(int index, bool fromPopover) {
  state_.select(index);
  if (fromPopover) setPopoverOpen(false);
}

void HomeScreen::launch(const QUrl& link, const QString& whenNothingOpens, const QString& address) {
  // A click must visibly do something: when nothing opens, say so with the address to copy.
  bool opened = false;
  // A missing opener, a false result and an exception all end the same way: opened stays false and
  // the message appears. Nothing is thrown into the click handler.
  try {
    if (auto opener = platformServices().urlOpener) opened = opener->openUrl(link);
  } catch (...) {
  }
  if (opened) return;
  if (!toast_) toast_ = new Toast(this);
  toast_->showMessage(whenNothingOpens, address);
  // The toast is placed above the bottom bar. Without a page there is no bar, and it goes to the
  // very bottom.
  toast_->place(ui_ ? ui_->bar->height() : 0);
}

Toast* HomeScreen::notice() const { return notice_; }

// Makes the notice follow the state's text on each sync(). It has its own toast, apart from the
// one launch() uses, so a failed link does not overwrite it.
void HomeScreen::syncNotice() {
  const QString text = state_.ownCatalogueNotice();
  if (text.isEmpty()) {
    if (notice_ && notice_->isVisible()) notice_->hide();
    return;
  }
  if (!notice_) {
    notice_ = new Toast(this);
    // Closing the notice also clears it in the state; otherwise the next sync() would find the
    // text still there and show it again.
    notice_->onClosed = [this] { state_.dismissOwnCatalogueNotice(); };
  }
  // sync() runs often, so a notice that already shows this text is left as it is instead of being
  // shown afresh.
  if (notice_->isVisible() && notice_->message() == text) return;
  notice_->showMessage(text, {}, /*sticky=*/true);
  notice_->place(ui_ ? ui_->bar->height() : 0);
}

void HomeScreen::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Compared with the stored value, so the full layout is redone when the limit is crossed; other
  // resizes just move the overlays.
  const bool compact = isCompact(size());
  if (compact != compact_) {
    // The keyboard stays with the locations when their list moves into or out of the popover.
    QWidget* focused = QApplication::focusWidget();
    // (The compact layout's tab stands for the list: a window that opens narrow and widens
    // would otherwise leave the keyboard on the next button along.)
    const bool inList =
        ui_ && focused &&
        (focused == ui_->tab || ui_->wideList->isAncestorOf(focused) || ui_->popoverList->isAncestorOf(focused));
    compact_ = compact;
    applyLayout();
    if (inList) focusList();
  } else {
    placeOverlays();
  }
  if (toast_ && toast_->isVisible() && ui_) toast_->place(ui_->bar->height());
  if (notice_ && notice_->isVisible() && ui_) notice_->place(ui_->bar->height());
}

// Resize events are watched and passed on. Down in a search field is consumed, so the field does
// not act on it too, and goes to the list that belongs to that field.
bool HomeScreen::eventFilter(QObject* watched, QEvent* event) {
  if (ui_ && (watched == ui_->body || watched == ui_->cropRow) && event->type() == QEvent::Resize) placeOverlays();
  if (ui_ && (watched == ui_->search || watched == ui_->wideSearch) && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Down) {
    ListPane* pane = watched == ui_->search ? ui_->popoverList : ui_->wideList;
    pane->view()->setFocus(Qt::TabFocusReason);
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void HomeScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The keyboard starts in the locations list.
  if (!shownOnce_) {
    shownOnce_ = true;
    focusList();
  }
  // Makes up for the state changes that onStateChanged() skipped while the window was hidden,
  // however many there were, with one sync().
  if (dirty_) sync();
}

void HomeScreen::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // Nobody looks: nothing on screen is downloaded for its sake.
  state_.setPlacesSeen(AppState::SeenBy::list, {});
  state_.setPlacesSeen(AppState::SeenBy::map, {});
}

// Tells the state which places can be seen now, so that it knows whose pictures matter. It is
// called after scrolling, camera moves and each sync(). A window that is not visible is left to
// hideEvent(), which has already sent empty lists.
void HomeScreen::reportSeen() {
  if (!ui_ || !isVisible()) return;
  // A minimised window shows nothing either.
  if (window()->isMinimized()) {
    state_.setPlacesSeen(AppState::SeenBy::list, {});
    state_.setPlacesSeen(AppState::SeenBy::map, {});
    return;
  }
  // Rows of both lists go into one report, since the state keeps a single entry for lists beside
  // the one for the map.
  QList<int> rows = ui_->wideList->view()->indicesOnScreen();
  rows += ui_->popoverList->view()->indicesOnScreen();
  state_.setPlacesSeen(AppState::SeenBy::list, rows);
  state_.setPlacesSeen(AppState::SeenBy::map,
                       ui_->map2d ? ui_->map2d->indicesInView(AppState::kMaxSeenPlaces) : QList<int>{});
}

// Run for the side list and the popover's list alike, so an action added here works in both
// layouts.
void HomeScreen::wirePlaces(ListPane* pane) {
  pane->onAddWebcam = [this] { openPlaceDialog(); };
  // Next and previous place (tray, command line) go through what the list shows.
  connect(pane->favouritesFilter(), &QToolButton::toggled, this, [this](bool on) { state_.setFavouritesFilter(on); });
  connect(pane->rotationMenu(), &RotationMenu::minutesChosen, this,
          [this](int minutes) { state_.setRotateMinutes(minutes); });
  pane->view()->onStar = [this](int i) {
    // The index comes from a row and the catalogue may have shrunk since, so the range is tested
    // first. The place is then named by its address, which does not shift with the order of the
    // list.
    if (i >= 0 && i < state_.webcams().size()) state_.toggleFavourite(state_.webcams()[i].uri);
  };
  pane->view()->onEdit = [this](int i) { openPlaceDialog(i); };
  pane->onEditUnusable = [this](int entry) { openPlaceDialog(std::nullopt, entry); };
  pane->onRemoveUnusable = [this](int entry) {
    // The returned value is the error text, so a filled one means failure. Notifying after
    // setStatus() is what brings the text to the bottom bar through sync().
    if (const auto failed = state_.removeUnusableEntry(entry)) {
      state_.setStatus(QStringLiteral("Could not remove the entry: ") + *failed);
      state_.notifyListeners();
    }
  };
  pane->view()->onRemove = [this](int i) {
    if (i < 0 || i >= state_.webcams().size()) return;
    if (const auto failed = state_.removeOwnWebcam(state_.webcams()[i].uri)) {
      state_.setStatus(QStringLiteral("Could not remove the place: ") + *failed);
      state_.notifyListeners();
    }
  };
}

// Serves three cases: no argument adds a place, editIndex edits one of the user's own places, and
// unusableEntry opens a rejected entry for repair. An index out of range, or a place that is not
// the user's own, opens nothing.
void HomeScreen::openPlaceDialog(std::optional<int> editIndex, std::optional<int> unusableEntry) {
  std::optional<Webcam> editing;
  if (editIndex) {
    if (*editIndex < 0 || *editIndex >= state_.webcams().size() || !state_.webcams()[*editIndex].own) return;
    editing = state_.webcams()[*editIndex];
  }
  if (unusableEntry) {
    if (*unusableEntry < 0 || *unusableEntry >= state_.ownUnusable().size()) return;
    const UnusableEntry& e = state_.ownUnusable()[*unusableEntry];
    // Carries over the name, address and coordinates the entry has, so the user corrects them
    // instead of typing them again.
    editing = Webcam{e.location, e.uri, e.lat, e.lng};
  }
  auto* dialog = new AddWebcamDialog(state_, editing, this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  if (unusableEntry) dialog->setUnusableEntry(*unusableEntry);
  // The dialog belongs to the screen and can outlast the page, which a theme change replaces. So
  // the map is looked up at the time of the request, and both dialog and map are held through
  // guarded pointers.
  connect(dialog, &AddWebcamDialog::pickOnMapRequested, this, [this, d = QPointer<AddWebcamDialog>(dialog)] {
    if (!ui_ || !ui_->map2d || !d) return;
    // The dialog steps off the map for the click; a pin marks the point taken.
    QPointer<WebcamMap> map = ui_->map2d;
    if (compact_ && popoverOpen_) setPopoverOpen(false);
    d->stepAsideFrom(QRect(map->mapToGlobal(QPoint(0, 0)), map->size()));
    // The callback runs at some later click, when either side may be gone, so each is tested
    // separately: the pin needs the map, the coordinates need the dialog.
    map->pickNextClick([d, map](GeoPoint p) {
      if (map) map->showPickedPoint(p);
      if (d) d->setPlace(p.lat, p.lng);
    });
  });
  // The pin goes with the dialog (the map as the context: the dialog may outlive it).
  if (ui_ && ui_->map2d) {
    WebcamMap* map = ui_->map2d;
    connect(dialog, &QObject::destroyed, map, [map] { map->showPickedPoint(std::nullopt); });
  }
  dialog->show();
}

void HomeScreen::onStateChanged() {
  // A hidden window does nothing; it catches up when it shows.
  if (!isVisible()) {
    dirty_ = true;
    return;
  }
  sync();
}

// Copies the whole state into the model and the widgets, and can be repeated at any time. The
// model is updated even without a page, so the lists are right as soon as one is built. Many steps
// compare before they write, which saves needless repaints and keeps the focus and the scroll
// position steady.
void HomeScreen::sync() {
  dirty_ = false;
  model_->setWebcams(state_.webcams());
  model_->setQuery(searchText_);
  model_->setSelectedIndex(state_.selectedIndex());
  model_->setHoveredIndex(state_.hoveredIndex());
  model_->setMarks(placeMarks(state_));
  if (!ui_) return;
  Ui& u = *ui_;

  // The title names the place on the desktop; the list keeps the chosen one highlighted.
  const int shown = state_.shownPlaceIndex();
  const Webcam* onDesktop = shown >= 0 ? &state_.webcams()[shown] : nullptr;
  u.compactTitle->setSubtitle(onDesktop ? onDesktop->label() : QStringLiteral("Select location"));
  u.compactTitle->setSunText(onDesktop && compact_ ? SunTexts::instance().textFor(*onDesktop) : QString());
  const auto selected = state_.selected();
  // The first wording needs both a chosen place and one on the desktop, as it names the two.
  // Otherwise the state's own note is used, and its button reads for example "Look at Northern
  // lake", or has no long text when nothing is selected.
  if (u.cropRow->lookingAtChosen() && selected && onDesktop)
    u.shownNote->setNote(QStringLiteral("Looking at ") + selected->label() +
                             QStringLiteral(" \u2014 the desktop shows ") + onDesktop->label(),
                         QStringLiteral("Back to the desktop"), QStringLiteral("Back"));
  else
    u.shownNote->setNote(state_.shownNote(),
                         selected ? QStringLiteral("Look at ") + shortName(selected->label()) : QString(),
                         QStringLiteral("Look"));
  const QString count = QStringLiteral("Locations (") + QString::number(state_.webcams().size()) + QLatin1Char(')');
  if (u.popoverTitle->text() != count) u.popoverTitle->setText(count);
  u.wideList->sync();
  u.popoverList->sync();
  // After a drag the state already holds the handle's width, so nothing is set back; this takes
  // effect when the width comes from elsewhere, such as a state read later.
  if (const auto w = state_.windowMemory().listWidth; w && *w != u.listDivider->chosenWidth())
    u.listDivider->setChosenWidth(*w);
  u.wideList->setUnusable(state_.ownUnusable());
  u.popoverList->setUnusable(state_.ownUnusable());
  syncNotice();
  // The selected row is scrolled into view wherever the selection came from (the map, the
  // restored state, the popover) and whenever the rows change under it.
  if (state_.selectedIndex() != revealedIndex_ || model_->rowCount() != revealedRows_) {
    revealedIndex_ = state_.selectedIndex();
    revealedRows_ = model_->rowCount();
    u.wideList->view()->revealIndex(state_.selectedIndex());
    u.popoverList->view()->revealIndex(state_.selectedIndex());
  }

  BottomBar& bar = *u.bar;
  bar.status->setParts(state_.status(), state_.nextRefreshLabel(), state_.statusPopupText());

  // Each ring reads its own job's record: with a fill and an upsample running side by side,
  // neither shows the other's progress.
  const bool upWorking = state_.upsampleWorking();
  const bool fillWorking = state_.aspectFillWorking();
  bar.upsample->setInputs(
      {state_.upsampleOn(), upWorking, upWorking ? state_.aiProgress(AiVariant::upsample) : std::nullopt,
       upWorking ? state_.aiQueuePosition(AiVariant::upsample) : std::nullopt, state_.upsampleError()});
  bar.fill->setInputs({state_.aspectFillOn(), fillWorking,
                       fillWorking ? state_.aiProgress(AiVariant::fill) : std::nullopt,
                       fillWorking ? state_.aiQueuePosition(AiVariant::fill) : std::nullopt, state_.aspectFillError()});
  bar.runAtStartup->setInputs({state_.runAtStartup(), false, std::nullopt, std::nullopt, std::nullopt});

  // With one screen there is nothing to choose: no chips.
  const bool several = state_.monitors().size() > 1;
  for (int i = 0; i < bar.chips.size(); ++i) {
    MonitorToggle* chip = bar.chips[i];
    // With two monitors chips 0 and 1 show and any others hide; with one monitor all of them hide.
    const bool present = several && i < state_.monitors().size();
    if (present) chip->setInputs(state_.monitors()[i], i == state_.monitorIndex());
    // Equal values mean the chip is in the wrong state: wanted but hidden, or unwanted but not
    // hidden. isHidden() reads the chip's own flag, so the test also holds while the window itself
    // is not shown.
    if (present == chip->isHidden()) chip->setVisible(present);
  }

  bar.night->setMode(state_.nightMode());
  u.wideList->rotationMenu()->setMinutes(state_.rotateMinutes());
  u.popoverList->rotationMenu()->setMinutes(state_.rotateMinutes());

  const QString label = state_.wallpaperMode() ? QStringLiteral("Stop wallpaper") : QStringLiteral("Set as wallpaper");
  if (bar.wallpaperButton->text() != label) {
    bar.wallpaperButton->setText(label);
    bar.wallpaperButton->setAccessibleName(label);
  }
  // True when the button disagrees with the state: enabled while busy, or disabled while idle. The
  // focus handling below therefore runs once at each change and not on every sync().
  if (bar.wallpaperButton->isEnabled() == state_.busy()) {
    // A focused button that is disabled hands the keyboard to the next control along (the
    // settings gear): the bar holds it meanwhile, and the button takes it back when it is done.
    // (The window's own focus widget: the window may be inactive, minimised or hidden.)
    if (state_.busy() && window()->focusWidget() == bar.wallpaperButton) {
      wallpaperButtonKeepsFocus_ = true;
      // Moved before the button is disabled, because disabling it is what would send the focus on
      // to another control.
      u.bar->setFocus(Qt::OtherFocusReason);
    }
    bar.wallpaperButton->setEnabled(!state_.busy());
    if (!state_.busy() && wallpaperButtonKeepsFocus_) {
      wallpaperButtonKeepsFocus_ = false;
      QWidget* focused = window()->focusWidget();
      // The focus goes back if it still rests on the bar or nowhere. If the user has moved to
      // another control meanwhile, it stays there; the flag is cleared in both cases.
      if (!focused || focused == u.bar) bar.wallpaperButton->setFocus(Qt::OtherFocusReason);
    }
  }
  // Last, because revealing a row may have scrolled the lists and the rows themselves may have
  // changed.
  reportSeen();
}

}  // namespace quorvel
