/*
 * Gives screen readers an interface for two widgets that Qt's own factories cannot describe. Once
 * installed, the factory is handed an object, tests its type and wraps it. The wrappers hold no
 * state of their own: each query reads the widget, so what is reported follows what is painted.
 */
#include "app/widgets/accessibility.h"

#include <QAccessibleWidget>
#include <cmath>

#include "app/widgets/checkbox.h"
#include "app/widgets/progress_ring.h"

namespace quorvel {

namespace {

// The box shows the state's value and only reports a click: toggling it as Qt's own button
// interface does (setChecked) would change the picture and nothing else.
class AccessibleCheckIndicator final : public QAccessibleWidget {
 public:
  explicit AccessibleCheckIndicator(CheckIndicator* box) : QAccessibleWidget(box, QAccessible::CheckBox) {}
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.checkable = true;
    s.checked = box()->isChecked();
    return s;
  }
  QStringList actionNames() const override {
    return QStringList{toggleAction(), pressAction()} + QAccessibleWidget::actionNames();
  }
  void doAction(const QString& action) override {
    if (action == toggleAction() || action == pressAction()) {
      // A disabled box swallows the action, and the return keeps it from reaching the base class.
      if (box()->isEnabled()) box()->click();
      return;
    }
    QAccessibleWidget::doAction(action);
  }

 private:
  CheckIndicator* box() const { return static_cast<CheckIndicator*>(widget()); }
};

// The second base carries the value, and interface_cast() is how Qt finds it.
class AccessibleProgressRing final : public QAccessibleWidget, public QAccessibleValueInterface {
 public:
  explicit AccessibleProgressRing(ProgressRing* ring) : QAccessibleWidget(ring, QAccessible::ProgressBar) {}
  void* interface_cast(QAccessible::InterfaceType t) override {
    // The cast to the exact base matters: the result travels as void*, and with two bases their
    // addresses differ.
    if (t == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
    return QAccessibleWidget::interface_cast(t);
  }
  // Per cent done; none while the amount is unknown (the ring spins).
  QVariant currentValue() const override {
    const auto p = ring()->progress();
    // Rounded to whole per cent: 0.256 is reported as 26.
    return p ? QVariant(std::round(*p * 100.0)) : QVariant();
  }
  // Progress is read-only, so a value set from outside is ignored.
  void setCurrentValue(const QVariant&) override {}
  QVariant maximumValue() const override { return 100.0; }
  QVariant minimumValue() const override { return 0.0; }
  QVariant minimumStepSize() const override { return 1.0; }
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Value) {
      const auto p = ring()->progress();
      return p ? QStringLiteral("%1 %").arg(std::lround(*p * 100.0)) : QStringLiteral("working");
    }
    return QAccessibleWidget::text(t);
  }

 private:
  ProgressRing* ring() const { return static_cast<ProgressRing*>(widget()); }
};

// Null means "not mine" and lets Qt go on to its other factories.
QAccessibleInterface* accessibleFor(const QString&, QObject* object) {
  if (auto* box = dynamic_cast<CheckIndicator*>(object)) return new AccessibleCheckIndicator(box);
  if (auto* ring = qobject_cast<ProgressRing*>(object)) return new AccessibleProgressRing(ring);
  return nullptr;
}

}  // namespace

void installAccessibleWidgets() {
  // A function-local static is initialised once, so repeated calls do not register the factory
  // again.
  static const bool installed = [] {
    QAccessible::installFactory(&accessibleFor);
    return true;
  }();
  (void)installed;
}

}  // namespace quorvel
