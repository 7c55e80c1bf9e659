#pragma once
// The raised "Locations" tab at the left edge of the compact layout's body: a location pin,
// the word and a chevron, on a tab with rounded right-hand corners. A click opens the popover.
#include <QAbstractButton>

namespace quorvel {

class LocationsTab final : public QAbstractButton {
 public:
  explicit LocationsTab(QWidget* parent);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QFont labelFont() const;
};

}  // namespace quorvel
