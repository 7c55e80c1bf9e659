#pragma once
// The compact layout's title: the app's name and, in the accent colour, the selected location
// cut with an ellipsis; a drop-down arrow to its right, pointing up while the locations
// popover is open. A click toggles the popover.
#include <QAbstractButton>

namespace quorvel {

class CompactTitle final : public QAbstractButton {
 public:
  explicit CompactTitle(QWidget* parent);
  void setSubtitle(const QString& text);
  QString subtitle() const { return subtitle_; }
  // The chosen place's sun, after its name ("Night · sunrise at 07:42").
  void setSunText(const QString& text);
  QString sunText() const { return sun_; }
  void setOpen(bool open);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QFont titleFont() const;
  QString subtitle_;
  QString sun_;
  bool open_ = false;
};

}  // namespace quorvel
