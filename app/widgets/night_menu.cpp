/*
 * Builds a text-only button whose popup offers four night modes, of which one is checked at a
 * time. Picking an entry emits modeChosen but leaves the button's label alone; the label, the
 * accessible name and the mark follow when setMode is called. Each action carries its mode as an
 * int, and modeAction searches for that int.
 */
#include "app/widgets/night_menu.h"

#include <QActionGroup>
#include <QMenu>

namespace quorvel {

namespace {
// Paired by index with modeTexts in the constructor, so a new or moved mode must change both
// arrays and the loop's bound.
const NightMode kModes[] = {NightMode::live, NightMode::lastDaylight, NightMode::bestLight, NightMode::followDaylight};
}

NightMenu::NightMenu(QWidget* parent) : QToolButton(parent) {
  setObjectName(QStringLiteral("nightMenuButton"));
  setToolTip(QStringLiteral("What the desktop shows while the place is in night"));
  setCursor(Qt::PointingHandCursor);
  setPopupMode(QToolButton::InstantPopup);
  setToolButtonStyle(Qt::ToolButtonTextOnly);
  setMinimumHeight(32);
  // The drop-down arrow sits in a padding of its own, clear of the text.
  setStyleSheet(
      QStringLiteral("QToolButton#nightMenuButton { padding: 0px 22px 0px 8px; }"
                     "QToolButton#nightMenuButton::menu-indicator { subcontrol-origin: padding;"
                     " subcontrol-position: right center; right: 6px; }"));

  menu_ = new QMenu(this);
  menu_->setObjectName(QStringLiteral("nightMenu"));
  menu_->addSection(QStringLiteral("At night"));
  auto* modeGroup = new QActionGroup(menu_);
  const QString modeTexts[] = {
      QStringLiteral("Keep showing the chosen place"), QStringLiteral("Keep its last daylight picture"),
      QStringLiteral("Keep the day's best light (sun at 10\u00B0)"), QStringLiteral("Follow the daylight")};
  for (int i = 0; i < 4; ++i) {
    QAction* a = menu_->addAction(modeTexts[i]);
    a->setCheckable(true);
    a->setData(int(kModes[i]));
    modeGroup->addAction(a);
    modes_.append(a);
    const NightMode mode = kModes[i];
    // triggered answers a user's choice and not setChecked, so setMode can move the mark without
    // emitting modeChosen.
    connect(a, &QAction::triggered, this, [this, mode] { Q_EMIT modeChosen(mode); });
  }
  setMenu(menu_);
  // Runs last because it looks for its action in modes_, which the loop has just filled.
  setMode(NightMode::live);
}

QString NightMenu::labelFor(NightMode mode) {
  switch (mode) {
    case NightMode::lastDaylight:
      return QStringLiteral("Night: last daylight");
    case NightMode::followDaylight:
      return QStringLiteral("Night: follow daylight");
    case NightMode::bestLight:
      return QStringLiteral("Night: best light");
    case NightMode::live:
      break;
  }
  return QStringLiteral("Night: live");
}

void NightMenu::setMode(NightMode mode) {
  setText(labelFor(mode));
  // mid(7) drops the leading "Night: ", so "Night: best light" is announced as "At night: best
  // light".
  setAccessibleName(QStringLiteral("At night: ") + labelFor(mode).mid(7));
  if (QAction* a = modeAction(mode); a && !a->isChecked()) a->setChecked(true);
}

QAction* NightMenu::modeAction(NightMode mode) const {
  for (QAction* a : modes_)
    if (a->data().toInt() == int(mode)) return a;
  return nullptr;
}

}  // namespace quorvel
