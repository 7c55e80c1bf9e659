#pragma once
// One chip per monitor: its 1-based number, filled when it is the selected monitor. Checked is
// "selected": the chip shows the state's monitor, a click only reports.
#include <QAbstractButton>
#include <QSizeF>

namespace quorvel {

class MonitorToggle final : public QAbstractButton {
 public:
  MonitorToggle(int number, QWidget* parent);
  // Tooltip "Monitor N (WxH)" from the monitor's size, the fraction cut off.
  void setInputs(QSizeF size, bool selected);

 protected:
  void nextCheckState() override {}
  void paintEvent(QPaintEvent* event) override;

 private:
  int number_;
};

}  // namespace quorvel
