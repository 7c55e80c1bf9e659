/*
 * Holds the light and dark colour sets and the current scheme, and turns them into Qt palettes,
 * style sheet fragments and contrast figures. apply switches the scheme, installs the palette for
 * the application and its tooltips, and signals a change through notifier. palette, colors and
 * textPairs work from the scheme they are given, while current, slimScrollBars and iconButtonStyle
 * read the current one. A style string keeps the colours it was built with, so it has to be built
 * again after a switch.
 */
#include "app/widgets/theme.h"

#include <QApplication>
#include <QToolTip>
#include <cmath>

namespace quorvel::theme {

namespace {

// Designated initialisers must follow the order in which Colors declares its members, so a new
// colour goes in the same place here and in kDark.
const Colors kLight{
    .primary = QColor(0x00, 0x6A, 0x6A),
    .onPrimary = QColor(0xFF, 0xFF, 0xFF),
    .surface = QColor(0xF4, 0xFB, 0xFA),
    .onSurface = QColor(0x16, 0x1D, 0x1D),
    .onSurfaceVariant = QColor(0x3F, 0x49, 0x48),
    .mutedText = QColor(0x5F, 0x69, 0x68),
    .outline = QColor(0x6F, 0x79, 0x78),
    .outlineVariant = QColor(0xBE, 0xC9, 0xC8),
    .secondaryContainer = QColor(0xCC, 0xE8, 0xE7),
    .onSecondaryContainer = QColor(0x05, 0x1F, 0x1F),
    .surfaceContainer = QColor(0xE9, 0xF0, 0xEF),
    .surfaceContainerHigh = QColor(0xFF, 0xFF, 0xFF),
    .field = QColor(0xFF, 0xFF, 0xFF),
    .error = QColor(0xBA, 0x1A, 0x1A),
    .success = QColor(0x1B, 0x5E, 0x20),
    .queueBadge = QColor(0xEF, 0x6C, 0x00),
    .tooltipBase = QColor(0x2B, 0x32, 0x31),
    .tooltipText = QColor(0xFF, 0xFF, 0xFF),
    .inverseSurface = QColor(0x2B, 0x32, 0x31),
    .inverseOnSurface = QColor(0xEC, 0xF2, 0xF1),
    .inversePrimary = QColor(0x80, 0xD5, 0xD4),
    .frozenText = QColor(0x8A, 0x4D, 0x00),
};

const Colors kDark{
    .primary = QColor(0x4C, 0xDA, 0xDA),
    .onPrimary = QColor(0x00, 0x37, 0x37),
    .surface = QColor(0x0E, 0x15, 0x14),
    .onSurface = QColor(0xDD, 0xE4, 0xE3),
    .onSurfaceVariant = QColor(0xBE, 0xC9, 0xC8),
    .mutedText = QColor(0x93, 0x9E, 0x9D),
    .outline = QColor(0x88, 0x93, 0x92),
    .outlineVariant = QColor(0x3F, 0x49, 0x48),
    .secondaryContainer = QColor(0x32, 0x4B, 0x4B),
    .onSecondaryContainer = QColor(0xCC, 0xE8, 0xE7),
    .surfaceContainer = QColor(0x1A, 0x21, 0x21),
    .surfaceContainerHigh = QColor(0x1A, 0x21, 0x21),
    .field = QColor(0x16, 0x1D, 0x1D),
    .error = QColor(0xFF, 0xB4, 0xAB),
    .success = QColor(0x81, 0xC7, 0x84),
    .queueBadge = QColor(0xEF, 0x6C, 0x00),
    .tooltipBase = QColor(0xDD, 0xE4, 0xE3),
    .tooltipText = QColor(0x2B, 0x32, 0x31),
    .inverseSurface = QColor(0xDD, 0xE4, 0xE3),
    .inverseOnSurface = QColor(0x2B, 0x32, 0x31),
    .inversePrimary = QColor(0x00, 0x6A, 0x6A),
    .frozenText = QColor(0xF0, 0xB4, 0x50),
};

// Returned by reference so that apply can assign to it. The static is created on the first call
// and stays light until apply says otherwise.
Scheme& currentScheme() {
  static Scheme s = Scheme::light;
  return s;
}

// Turns an sRGB component from 0 to 1 into linear light, as the WCAG contrast formula does: a
// straight line near black, a power curve above. 0.5 becomes about 0.214.
double channel(double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }

double luminance(const QColor& c) {
  return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

}  // namespace

const Colors& colors(Scheme scheme) { return scheme == Scheme::dark ? kDark : kLight; }
Scheme scheme() { return currentScheme(); }
const Colors& current() { return colors(currentScheme()); }

QPalette palette(Scheme scheme) {
  const Colors& c = colors(scheme);
  QPalette p;
  p.setColor(QPalette::Window, c.surface);
  p.setColor(QPalette::WindowText, c.onSurface);
  p.setColor(QPalette::Base, c.field);
  p.setColor(QPalette::AlternateBase, c.surfaceContainer);
  p.setColor(QPalette::Text, c.onSurface);
  p.setColor(QPalette::Button, c.surfaceContainer);
  p.setColor(QPalette::ButtonText, c.onSurface);
  p.setColor(QPalette::BrightText, c.onPrimary);
  p.setColor(QPalette::Highlight, c.primary);
  p.setColor(QPalette::HighlightedText, c.onPrimary);
  p.setColor(QPalette::ToolTipBase, c.tooltipBase);
  p.setColor(QPalette::ToolTipText, c.tooltipText);
  p.setColor(QPalette::PlaceholderText, c.mutedText);
  p.setColor(QPalette::Link, c.primary);
  p.setColor(QPalette::Light, c.surfaceContainerHigh);
  p.setColor(QPalette::Midlight, c.surfaceContainer);
  p.setColor(QPalette::Mid, c.outlineVariant);
  p.setColor(QPalette::Dark, c.outline);
  p.setColor(QPalette::Shadow, QColor(0, 0, 0));
  // Flattened over the window colour into an opaque one. It is set after the calls above because
  // setColor without a group writes all groups and would overwrite it.
  const QColor disabled = blend(withAlpha(c.onSurface, 0.38), c.surface);
  for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    p.setColor(QPalette::Disabled, role, disabled);
  return p;
}

void apply(Scheme scheme) {
  const bool changed = scheme != currentScheme();
  // Stored before the palettes are set and the signal goes out, so code reacting to either reads
  // the new colours through current.
  currentScheme() = scheme;
  const QPalette p = palette(scheme);
  QApplication::setPalette(p);
  QToolTip::setPalette(p);
  // Applying the scheme already in use sets the palettes again but does not signal; a first apply
  // of light is silent too.
  if (changed) Q_EMIT notifier().changed();
}

Notifier& notifier() {
  // Created on first use and not freed here, so it is still there while other statics are
  // destroyed at exit.
  static Notifier* n = new Notifier;
  return *n;
}

// Uses the alpha of top alone; bottom counts as opaque and so is the result. With a top alpha of
// 0.38, red 22 over 244 gives 22 * 0.38 + 244 * 0.62, about 160.
QColor blend(const QColor& top, const QColor& bottom) {
  const double a = top.alphaF();
  return QColor::fromRgbF(float(top.redF() * a + bottom.redF() * (1 - a)),
                          float(top.greenF() * a + bottom.greenF() * (1 - a)),
                          float(top.blueF() * a + bottom.blueF() * (1 - a)));
}

// Translucent text is blended first, as luminance ignores alpha; the background must already be
// opaque. Putting the larger luminance on top keeps the ratio at 1 or more: equal colours give 1,
// black on white 1.05 / 0.05 = 21.
double contrastRatio(const QColor& text, const QColor& background) {
  const double a = luminance(blend(text, background));
  const double b = luminance(background);
  return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

QList<TextPair> textPairs(Scheme scheme) {
  const Colors& c = colors(scheme);
  // Row tints are flattened because contrastRatio does not blend the background. In the light set
  // the selected row's red is 0 * 0.15 + 244 * 0.85, about 207. The sun text entries can keep
  // their alpha, since text is blended there.
  const QColor selectedRow = blend(withAlpha(c.primary, 0.15), c.surface);
  const QColor hoveredRow = blend(withAlpha(c.primary, 0.08), c.surface);
  return {
      {QStringLiteral("text"), c.onSurface, c.surface},
      {QStringLiteral("secondary text"), c.onSurfaceVariant, c.surface},
      {QStringLiteral("muted text"), c.mutedText, c.surface},
      {QStringLiteral("placeholder"), c.mutedText, c.field},
      {QStringLiteral("accent text"), c.primary, c.surface},
      {QStringLiteral("selected row"), c.primary, selectedRow},
      {QStringLiteral("hovered row"), c.onSurface, hoveredRow},
      {QStringLiteral("filled button"), c.onPrimary, c.primary},
      {QStringLiteral("selected chip"), c.onSecondaryContainer, c.secondaryContainer},
      {QStringLiteral("chip"), c.onSurfaceVariant, c.surface},
      {QStringLiteral("tab"), c.onSurface, c.surfaceContainer},
      {QStringLiteral("tooltip"), c.tooltipText, c.tooltipBase},
      {QStringLiteral("card text"), c.onSurface, c.surfaceContainerHigh},
      {QStringLiteral("card description"), c.onSurfaceVariant, c.surfaceContainerHigh},
      {QStringLiteral("field caption"), c.primary, c.surfaceContainerHigh},
      {QStringLiteral("success"), c.success, blend(withAlpha(c.success, 0.12), c.surfaceContainerHigh)},
      {QStringLiteral("failure"), c.error, blend(withAlpha(c.error, 0.12), c.surfaceContainerHigh)},
      {QStringLiteral("error in a dialog"), c.error, c.surface},
      {QStringLiteral("error on a field"), c.error, c.field},
      {QStringLiteral("toast text"), c.inverseOnSurface, c.inverseSurface},
      {QStringLiteral("toast action"), c.inversePrimary, c.inverseSurface},
      {QStringLiteral("row's sun text"), withAlpha(c.onSurface, kSunTextAlpha), c.surface},
      {QStringLiteral("selected row's sun text"), withAlpha(c.onSurface, kSunTextAlpha), selectedRow},
      {QStringLiteral("frozen notice"), c.frozenText, c.surface},
      {QStringLiteral("frozen notice, hovered"), c.frozenText, hoveredRow},
      {QStringLiteral("failed row"), c.mutedText, hoveredRow},
      {QStringLiteral("list message"), c.mutedText, c.surface},
      {QStringLiteral("link"), c.primary, c.surfaceContainerHigh},
  };
}

QString slimScrollBars() {
  const QColor h = current().onSurfaceVariant;
  // The arg calls fill %1 to %3 with red, green and blue wherever they occur, so their order
  // matters. Only the alpha tells the states apart: 90 at rest, 150 when hovered or pressed.
  return QStringLiteral(
             "QScrollBar:vertical { background: transparent; width: 10px; margin: 2px 2px 2px 0px; }"
             "QScrollBar:horizontal { background: transparent; height: 10px; margin: 0px 2px 2px 2px; }"
             "QScrollBar::handle { background: rgba(%1, %2, %3, 90); border-radius: 4px; }"
             "QScrollBar::handle:hover, QScrollBar::handle:pressed { background: rgba(%1, %2, %3, 150); }"
             "QScrollBar::handle:vertical { min-height: 32px; }"
             "QScrollBar::handle:horizontal { min-width: 32px; }"
             "QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; }"
             "QScrollBar::add-page, QScrollBar::sub-page { background: none; }")
      .arg(h.red())
      .arg(h.green())
      .arg(h.blue());
}

QString iconButtonStyle() {
  const Colors& c = current();
  const QColor hover = withAlpha(c.onSurface, 0.08);
  // The border is 2 pixels wide even when transparent, so focus only colours it and the icon does
  // not shift. A hover alpha of 0.08 is about 20 of 255 and the pressed one twice that; a hover
  // alpha above 0.5 would push the doubled value past 255.
  return QStringLiteral(
             "QToolButton { border: 2px solid transparent; border-radius: 8px; background: transparent; }"
             "QToolButton:hover { background: rgba(%1, %2, %3, %4); }"
             "QToolButton:pressed { background: rgba(%1, %2, %3, %5); }"
             "QToolButton:focus { border-color: %6; }")
      .arg(hover.red())
      .arg(hover.green())
      .arg(hover.blue())
      .arg(hover.alpha())
      .arg(hover.alpha() * 2)
      .arg(c.primary.name());
}

}  // namespace quorvel::theme
