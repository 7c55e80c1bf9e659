#pragma once
// A transient message over the bottom of the window, with text that can be selected and a
// Copy button for an address; it goes by itself after a while (on the app's clock) or with
// its close button.
#include <QFrame>
#include <chrono>
#include <functional>
#include <memory>

class QLabel;

namespace quorvel {

class Timer;

class Toast final : public QFrame {
  Q_OBJECT
 public:
  static constexpr std::chrono::seconds kShownFor{12};
  explicit Toast(QWidget* parent);
  ~Toast() override;
  // Shows `message`; `copyable` (an address) gets a Copy button. Replaces an earlier one. A
  // `sticky` message stays until its close button is pressed.
  void showMessage(const QString& message, const QString& copyable = {}, bool sticky = false);
  // The close button was pressed.
  std::function<void()> onClosed;
  QString message() const;
  // Places itself at the bottom centre of its parent, `bottomMargin` above the edge.
  void place(int bottomMargin);

 private:
  QLabel* text_;
  QWidget* copy_;
  QString copyable_;
  std::unique_ptr<Timer> hideTimer_;
  int bottomMargin_ = 0;
};

}  // namespace quorvel
