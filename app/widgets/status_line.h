#pragma once
// The bottom bar's status text: the status, and the countdown to the next refresh after
// "  ·  ". It takes the room it is given and cuts the status with "…" when it does not fit;
// the countdown keeps a fixed slot, so the text does not change width every second. The full
// text is its tooltip, opened at once when the pointer comes or the keyboard arrives while the
// line is cut; a click (or Enter) opens it in a small popup to select and copy. Its accessible
// name is the line as it shows, its description the full text.
#include <QLabel>
#include <QPointer>
#include <optional>

namespace quorvel {

class StatusLine final : public QLabel {
  Q_OBJECT
 public:
  explicit StatusLine(QWidget* parent);

  // text() is the whole line, as the app state words it. `full`, when given, is what the
  // tooltip and the popup show instead of the line (the failure with its address).
  void setParts(const QString& status, const std::optional<QString>& countdown, const QString& full = {});
  QString fullText() const { return full_.isEmpty() ? text() : full_; }
  // Whether the status is cut at the current width.
  bool isElided() const;
  // The line as it shows at the current width.
  QString shownText() const;
  // The popup with the full text, while it is open.
  QWidget* popup() const;
  void openPopup();

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void showWholeIfCut();
  void showTip();
  void syncAccessibleName();
  int countdownSlot() const;
  QString status_;
  std::optional<QString> countdown_;
  QString full_;
  // Guarded: the popup is a child, destroyed after this object's own destructor has run.
  QPointer<QWidget> popup_;
};

}  // namespace quorvel
