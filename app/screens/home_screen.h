#pragma once
#include <optional>
// The home screen: the window's content from start to exit. Title bar, the locations list
// (a column in the wide layout, a popover in the compact one), the crop preview and the two
// maps, and the bottom bar with the status line and the controls. The settings screen takes
// the home layout's place while it is open.
//
// The screen re-reads the app state at every notification but touches only what changed:
// the countdown tick repaints the status text and nothing else, and a hidden window does
// no work at all until it shows again.
#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>

class QLineEdit;
class QUrl;
class QStackedWidget;

namespace quorvel {

class Timer;
class ListPane;

class AppState;
class SettingsScreen;
class Toast;
class WebcamListModel;
namespace app {
class AppStateHolder;
}

class HomeScreen : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kCompactBelowWidth = 768;
  static constexpr int kListColumnWidth = 360;
  static constexpr int kPopoverMaxWidth = 340;
  // The narrowest the window goes: the compact layout's. The wide layout needs more, but it
  // only shows from kCompactBelowWidth up, so its minimum must not hold the window wide (a
  // window narrowed in one step would stop short of the compact layout).
  static constexpr int kMinimumWidth = 240;

  HomeScreen(app::AppStateHolder& holder, QWidget* parent = nullptr);
  HomeScreen(AppState& state, QWidget* parent = nullptr);
  ~HomeScreen() override;

  // The compact layout: narrower than 768 or taller than wide.
  static bool isCompact(const QSize& available);
  // The popover's width: the smaller of 0.85 × the available width and 340.
  static int popoverWidth(int availableWidth);

  bool compactLayout() const { return compact_; }
  bool popoverOpen() const { return popoverOpen_; }
  bool settingsOpen() const { return settingsOpen_; }
  QString searchText() const { return searchText_; }

  void setPopoverOpen(bool open);
  void openSettings();
  // "About Quorvel Wallpaper" from the app menu; one at a time.
  void openAbout();
  QWidget* aboutDialog() const { return about_; }
  // The dialog that adds one of the user's own places, or edits the own place at `editIndex`,
  // or the entry of the places file at `unusableEntry` that the app could not use.
  void openPlaceDialog(std::optional<int> editIndex = std::nullopt, std::optional<int> unusableEntry = std::nullopt);
  // The notice that the places file could not be read, while it is not dismissed.
  Toast* notice() const;
  void closeSettings();
  // Where the welcome sends a new user: the list's search field (in the compact layout the
  // locations panel opens for it), or the 2-D map.
  void focusSearch();
  void focusMap();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Ui;

  void buildHome();
  // The star, edit, remove and add actions of a locations list.
  void wirePlaces(ListPane* pane);
  // Style sheets of the current colour scheme.
  void restyle();
  // The home layout built anew (a new colour scheme reaches every icon and style).
  void rebuildHome();
  // The keyboard focus in the locations list of the current layout.
  void focusList();
  void dropHome();
  void togglePopoverFrom(QWidget* opener);
  void applyLayout();
  void placeOverlays();
  // Shows or hides the notice of an unreadable places file (it stays until dismissed).
  void syncNotice();
  void onStateChanged();
  void sync();
  // Tells the state which places the list rows and the map dots show now.
  void reportSeen();
  void setSearchText(const QString& text);
  void syncSearch();
  QLineEdit* makeSearchField(QWidget* parent, const QString& name);
  void typeIntoSearch(QLineEdit* field, const QString& text);
  void onRowTapped(int index, bool fromPopover);
  void launch(const QUrl& link, const QString& whenNothingOpens, const QString& address);

  AppState& state_;
  int listenerId_ = 0;
  // Once a minute the places' sun texts on screen are brought up to date.
  std::unique_ptr<Timer> sunMinute_;
  bool dirty_ = true;

  // Screen state: survives the settings screen and layout changes.
  bool settingsOpen_ = false;
  bool popoverOpen_ = false;
  QString searchText_;
  bool compact_ = false;
  bool shownOnce_ = false;
  // The wallpaper button had the keyboard when it went busy: it gets it back when it is done.
  bool wallpaperButtonKeepsFocus_ = false;
  int revealedIndex_ = -1;
  int revealedRows_ = -1;

  WebcamListModel* model_ = nullptr;
  QStackedWidget* stack_ = nullptr;
  Ui* ui_ = nullptr;  // the home layout's widgets; none while the settings screen is open
  QPointer<SettingsScreen> settings_;
  QPointer<QWidget> about_;
  QPointer<Toast> toast_;
  QPointer<Toast> notice_;
};

}  // namespace quorvel
