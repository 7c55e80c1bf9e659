#pragma once
// The bottom bar: the status line and the controls (links, AI switches, ComfyUI settings, run
// at startup, monitor chips, the wallpaper button). Every control keeps its natural size and
// stays in view at any window size: the controls wrap onto further rows from the right, the
// wallpaper button always last, and the status takes the room that is left on the row, or a
// line of its own above the controls in the compact layout and whenever the row is short.
// Nothing moves when the status text changes.
#include <QList>
#include <QWidget>

class QPushButton;
class QToolButton;

namespace quorvel {

class Checkbox;
class MonitorToggle;
class NightMenu;
class StatusLine;

class BottomBar final : public QWidget {
  Q_OBJECT
 public:
  // The status shares the controls' row only when it gets at least this much of it.
  static constexpr int kMinStatusWidth = 220;

  explicit BottomBar(QWidget* parent);

  void setCompact(bool compact);
  bool statusOnOwnLine() const { return statusOwnLine_; }
  // Rows of controls at the current width.
  int controlRows() const { return rows_; }

  StatusLine* status = nullptr;
  QToolButton* report = nullptr;
  QToolButton* donate = nullptr;
  Checkbox* upsample = nullptr;
  Checkbox* fill = nullptr;
  QToolButton* comfySettings = nullptr;
  Checkbox* runAtStartup = nullptr;
  QList<MonitorToggle*> chips;  // three, hidden when the monitor is absent
  NightMenu* night = nullptr;
  QPushButton* wallpaperButton = nullptr;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool event(QEvent* event) override;

 private:
  struct Item {
    QWidget* widget;
    int group;  // a wider gap separates groups
  };
  void relayout();

  QList<Item> items_;
  bool compact_ = false;
  bool statusOwnLine_ = false;
  int rows_ = 1;
  bool relayouting_ = false;
};

}  // namespace quorvel
