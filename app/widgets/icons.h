#pragma once
// The app's icon artwork, drawn as vector paths so it stays crisp at every size and pixel
// ratio and needs no icon theme on the machine.
#include <QColor>
#include <QIcon>

namespace quorvel::icons {

enum class Glyph {
  menu,
  menuOpen,
  settings,  // gear
  locationPin,
  chevronRight,
  arrowDropDown,
  arrowDropUp,
  close,
  search,
  flag,
  coffee,
  tune,   // sliders
  error,  // red disc with an exclamation mark (keeps its own colours)
  // Line icons of the settings screen.
  back,
  sparkle,
  server,
  network,
  check,
  errorOutline,  // circle with an exclamation mark, in the given colour
  map,
  key,
  save,
  moreVert,  // three dots, one above the other: the app menu
};

// The glyph in `color` (the palette's icon colour when invalid); disabled icons are greyed.
QIcon icon(Glyph glyph, const QColor& color = QColor());

// The colour of icons on the window background.
QColor defaultIconColor();

}  // namespace quorvel::icons
