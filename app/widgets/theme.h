#pragma once
// Colours of the teal scheme beyond what the application palette carries, for the
// widgets that paint themselves.
#include <QApplication>
#include <QColor>
#include <QPalette>
#include <QString>

namespace quorvel::theme {

// The scheme's primary (accent) colour, as the application palette holds it.
inline QColor primary() { return QApplication::palette().color(QPalette::Highlight); }
inline QColor onPrimary() { return QApplication::palette().color(QPalette::HighlightedText); }
inline QColor onSurface() { return QApplication::palette().color(QPalette::WindowText); }
inline QColor surface() { return QApplication::palette().color(QPalette::Window); }
inline QColor onSurfaceVariant() { return QColor(0x3F, 0x49, 0x48); }
inline QColor outline() { return QColor(0x6F, 0x79, 0x78); }
inline QColor outlineVariant() { return QColor(0xBE, 0xC9, 0xC8); }
inline QColor secondaryContainer() { return QColor(0xCC, 0xE8, 0xE7); }
inline QColor onSecondaryContainer() { return QColor(0x05, 0x1F, 0x1F); }
inline QColor surfaceContainer() { return QColor(0xE9, 0xF0, 0xEF); }
inline QColor error() { return QColor(0xBA, 0x1A, 0x1A); }
inline QColor queueBadge() { return QColor(0xEF, 0x6C, 0x00); }

// `c` with the given opacity.
inline QColor withAlpha(QColor c, double alpha) {
  c.setAlphaF(alpha);
  return c;
}

// Thin scroll bars without arrows, for the lists and the bottom bar.
inline QString slimScrollBars() {
  return QStringLiteral(
      "QScrollBar:vertical { background: transparent; width: 10px; margin: 2px 2px 2px 0px; }"
      "QScrollBar:horizontal { background: transparent; height: 10px; margin: 0px 2px 2px 2px; }"
      "QScrollBar::handle { background: rgba(63, 73, 72, 90); border-radius: 4px; }"
      "QScrollBar::handle:hover, QScrollBar::handle:pressed { background: rgba(63, 73, 72, 150); }"
      "QScrollBar::handle:vertical { min-height: 32px; }"
      "QScrollBar::handle:horizontal { min-width: 32px; }"
      "QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; }"
      "QScrollBar::add-page, QScrollBar::sub-page { background: none; }");
}

}  // namespace quorvel::theme
