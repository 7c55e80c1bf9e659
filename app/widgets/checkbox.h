#pragma once
// A labelled check box with status marks: a progress ring while its job works, the job's
// queue position and a red error mark whose text a tap keeps up. The box shows the state's
// value and a click only reports the negation; it never ticks by itself.
#include <QAbstractButton>
#include <QWidget>
#include <functional>
#include <optional>

#include "app/widgets/sticky_tip.h"

class QLabel;
class QPainter;
class QPointF;
class QToolButton;

namespace quorvel {

// The app's own 16 px check box around `centre`, ticked or empty, in the scheme's colours.
void drawCheckBox(QPainter& p, const QPointF& centre, bool checked);

class ProgressRing;
class QueueBadge;

// The box itself: a thin dark outline, filled with the accent and a white tick when on.
class CheckIndicator final : public QAbstractButton {
 public:
  explicit CheckIndicator(QWidget* parent);
  void setValue(bool value) {
    if (value != isChecked()) setChecked(value);
  }
  bool value() const { return isChecked(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void nextCheckState() override {}
};

class Checkbox final : public QWidget {
 public:
  struct Inputs {
    bool value = false;
    bool working = false;
    std::optional<double> progress;
    std::optional<int> queuePosition;
    std::optional<QString> error;
  };

  // An error tooltip opened by a tap stays up to this long.
  static constexpr int kTappedTooltipMs = 300'000;

  Checkbox(const QString& label, const QString& name, QWidget* parent);
  ~Checkbox() override;

  std::function<void(bool)> onChanged;

  void setInputs(const Inputs& in);
  const Inputs& inputs() const { return inputs_; }

 protected:
  void hideEvent(QHideEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  Inputs inputs_;
  StickyTip tip_;
  CheckIndicator* box_;
  QLabel* caption_;
  ProgressRing* ring_;
  QueueBadge* badge_;
  QToolButton* error_;
};

}  // namespace quorvel
