#pragma once
// The teal colour scheme in a light and a dark variant. The application palette carries the
// common roles; the widgets that paint themselves ask here for the rest, at paint time, so a
// change of scheme reaches them with the next repaint. Screens that build style sheets or
// icons from these colours rebuild them when `changed` fires.
#include <QColor>
#include <QList>
#include <QObject>
#include <QPalette>
#include <QString>

namespace quorvel::theme {

enum class Scheme { light, dark };

struct Colors {
  QColor primary;  // the accent
  QColor onPrimary;
  QColor surface;  // the window's background
  QColor onSurface;
  QColor onSurfaceVariant;  // secondary text
  QColor mutedText;         // hints and placeholders, still readable
  QColor outline;           // borders
  QColor outlineVariant;    // divider lines
  QColor secondaryContainer;
  QColor onSecondaryContainer;
  QColor surfaceContainer;      // hovered tabs, raised rows
  QColor surfaceContainerHigh;  // cards
  QColor field;                 // text field background
  QColor error;
  QColor success;
  QColor queueBadge;
  QColor tooltipBase;
  QColor tooltipText;
  // The toast and the close notice: the other scheme's surface, its text and its accent.
  QColor inverseSurface;
  QColor inverseOnSurface;
  QColor inversePrimary;
  QColor frozenText;  // "Not updated since …" in the list
};

const Colors& colors(Scheme scheme);
// The scheme in use (light until `apply` says otherwise).
Scheme scheme();
const Colors& current();
QPalette palette(Scheme scheme);
// Makes `scheme` the application's: palette, tooltips, and `changed` when it differs.
void apply(Scheme scheme);

// Fires (queued to each receiver as it connects) after the scheme changed.
class Notifier final : public QObject {
  Q_OBJECT
 Q_SIGNALS:
  void changed();
};
Notifier& notifier();

// The opacity of a list row's sun text over the row's text colour.
inline constexpr double kSunTextAlpha = 0.72;

// WCAG contrast ratio of `text` (its alpha blended over `background`) against `background`.
double contrastRatio(const QColor& text, const QColor& background);
// Every text colour the screens draw with the background it is drawn on.
struct TextPair {
  QString name;
  QColor text;
  QColor background;
};
QList<TextPair> textPairs(Scheme scheme);

inline QColor primary() { return current().primary; }
inline QColor onPrimary() { return current().onPrimary; }
inline QColor onSurface() { return current().onSurface; }
inline QColor surface() { return current().surface; }
inline QColor onSurfaceVariant() { return current().onSurfaceVariant; }
inline QColor mutedText() { return current().mutedText; }
inline QColor outline() { return current().outline; }
inline QColor outlineVariant() { return current().outlineVariant; }
inline QColor secondaryContainer() { return current().secondaryContainer; }
inline QColor onSecondaryContainer() { return current().onSecondaryContainer; }
inline QColor surfaceContainer() { return current().surfaceContainer; }
inline QColor error() { return current().error; }
inline QColor success() { return current().success; }
inline QColor queueBadge() { return current().queueBadge; }
// The keyboard focus ring: the accent, drawn 2 wide around the focused control.
inline QColor focusRing() { return current().primary; }

// `c` with the given opacity.
inline QColor withAlpha(QColor c, double alpha) {
  c.setAlphaF(alpha);
  return c;
}
// `top` at its alpha laid over the opaque `bottom`.
QColor blend(const QColor& top, const QColor& bottom);

// Thin scroll bars without arrows, for the lists.
QString slimScrollBars();
// The compact icon buttons of the bars: flat, a soft hover and a ring while focused.
QString iconButtonStyle();

}  // namespace quorvel::theme
