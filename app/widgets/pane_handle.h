#pragma once
// The line between the locations list and the main area, which widens or narrows the list:
// drag it, or give it the keyboard and press Left / Right. The width the user chose stays
// what they chose; the list shows it as far as the window leaves room for the main area.
#include <QWidget>
#include <functional>

namespace quorvel {

class PaneHandle final : public QWidget {
 public:
  static constexpr int kMinimumWidth = 260;
  static constexpr int kMaximumWidth = 720;
  // What the main area beside the list keeps at least.
  static constexpr int kMainAreaRoom = 380;
  static constexpr int kKeyStep = 20;

  // Sizes `pane`, a child of the same parent as the handle, to `width` to begin with.
  PaneHandle(QWidget* pane, int width, QWidget* parent);
  // The width asked for (by the user, or restored).
  int chosenWidth() const { return chosen_; }
  void setChosenWidth(int width);
  // A drag ended or a key moved the line: the new chosen width, to keep.
  std::function<void(int)> onChosen;
  // The width shown for `chosen` in a parent `available` wide.
  static int shownWidth(int chosen, int available);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void apply();
  QWidget* pane_;
  int chosen_;
  int dragFrom_ = -1;  // the pointer's x in the parent at the press, -1 while not dragging
  int widthAtPress_ = 0;
};

}  // namespace quorvel
