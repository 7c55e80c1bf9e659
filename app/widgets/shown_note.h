#pragma once
// The line under the preview that says why the desktop does not show the chosen place ("Night
// at Northern lake — showing My harbour cam until 06:37"), with its action at the right: a
// look at the chosen place's own picture, or back to the desktop's. A click anywhere on it
// does the action. The reason wraps to a second line before it is cut; the whole of it is in
// the tooltip and the accessible name.
#include <QAbstractButton>

namespace quorvel {

class ShownNote final : public QAbstractButton {
 public:
  explicit ShownNote(QWidget* parent);
  // Shows the line with `reason` and `action` (`shortAction` where the action would take more
  // than a third of the line); hidden while `reason` is empty.
  void setNote(const QString& reason, const QString& action, const QString& shortAction);
  QString reason() const { return reason_; }
  QString action() const { return action_; }
  // The action as the line shows it at its width.
  QString shownAction() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override;
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QFont actionFont() const;
  QString actionAt(int width) const;
  int actionWidth(int width) const;
  int reasonWidth(int width) const;
  QString reason_;
  QString action_;
  QString shortAction_;
};

}  // namespace quorvel
