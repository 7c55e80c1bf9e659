#pragma once
// The line under the preview that says why the desktop does not show the chosen place ("Night
// at Northern lake — showing My harbour cam until 06:37"), with its action at the right: a
// look at the chosen place's own picture, or back to the desktop's. A click anywhere on the
// line does the action; what is cut of the reason is in the tooltip and the accessible name.
#include <QAbstractButton>

namespace quorvel {

class ShownNote final : public QAbstractButton {
 public:
  explicit ShownNote(QWidget* parent);
  // Shows the line with `reason` and `action`; hidden while `reason` is empty.
  void setNote(const QString& reason, const QString& action);
  QString reason() const { return reason_; }
  QString action() const { return action_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QFont actionFont() const;
  QString reason_;
  QString action_;
};

}  // namespace quorvel
