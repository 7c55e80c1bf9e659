#pragma once
// Black at 40 % over the compact layout's body while the popover is open; a click on it
// closes the popover.
#include <QWidget>
#include <functional>

namespace quorvel {

class DimLayer final : public QWidget {
 public:
  explicit DimLayer(QWidget* parent);
  std::function<void()> onTap;
  int shadowAt = 0;  // the popover's right edge, where a soft shadow falls on the layer

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
};

}  // namespace quorvel
