#pragma once
// The one note, over the middle of the window, given the first time its close button is
// pressed on a desktop without a tray: the app runs on, how to get the window back, how to
// quit. Its button (or a second close) lets the window minimise.
#include <QFrame>
#include <QPointer>
#include <functional>

namespace quorvel {

class CloseNotice final : public QFrame {
  Q_OBJECT
 public:
  static const QString kText;
  explicit CloseNotice(QWidget* parent);
  // Shows the note; `onDone` runs once, when it is dismissed.
  void ask(std::function<void()> onDone);
  // Dismisses it (running `onDone`) when shown.
  void dismiss();

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void place();
  std::function<void()> onDone_;
  // Where the keyboard was before the note took it: given back when it goes.
  QPointer<QWidget> focusBefore_;
};

}  // namespace quorvel
