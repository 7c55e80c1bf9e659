#pragma once
// Small building blocks shared by the screens: the small type, divider lines and the compact
// icon buttons of the title and bottom bars.
#include <QFont>
#include <QString>

#include "app/widgets/icons.h"

class QToolButton;
class QWidget;

namespace quorvel {

// The small type of captions and status lines.
QFont smallFont(const QFont& base);

// A line 1 wide (vertical) or 1 high (horizontal) in the outline colour.
QWidget* divider(Qt::Orientation orientation, QWidget* parent);

// A compact icon button; `tooltip` is also its accessible name.
QToolButton* iconButton(icons::Glyph glyph, const QString& tooltip, const QString& name, QWidget* parent, int side = 32,
                        int iconSide = 20);

}  // namespace quorvel
