#pragma once
// What to write and hand to the desktop for one picture: a pure decision over the screens, the
// way the desktop takes pictures and the picture's size. AppState reads the picture's size,
// asks this for the plan and carries it out (crops, composition, then the desktop).
#include <QList>
#include <QPointF>
#include <QRect>
#include <QSizeF>
#include <QString>
#include <optional>

#include "app/services/wallpaper_service.h"
#include "imaging/crop_service.h"
#include "imaging/display_types.h"
#include "imaging/image_compose.h"

namespace quorvel {

// One monitor as the planner sees it. Units are named: the shape comes from the logical size,
// places in the virtual desktop are device pixels (what the desktop and the composition use).
struct PlanScreen {
  // The platform listed this screen: its name and place below come from it.
  bool listed = false;
  QString name;                  // the platform's name of the screen
  QSizeF logicalSize;            // logical pixels: the screen's shape, and so its crop's
  QRect deviceGeometry;          // device pixels: its place in the virtual desktop; empty when unknown
  QPointF cropCenter{0.5, 0.5};  // fractions of the picture's width and height
  // Device pixels per logical pixel, when the place is known.
  std::optional<double> scale() const;
};

struct WallpaperPlanInput {
  // Every monitor in the platform's order. The desktop's way (below) counts only when the
  // platform listed each of them, as the desktop then hears about each.
  QList<PlanScreen> screens;
  // How the desktop takes pictures; none when it only takes one picture for everything.
  std::optional<DesktopLayout> layout;
  int selected = 0;         // the chosen monitor: its crop is the one picture where one is shown
  QString source;           // the picture
  DisplaySize pictureSize;  // its upright size
  QString slotDir;          // where crops and the composition are written
  // The desktop shows a single picture on each screen scaled to cover it, cut evenly from
  // both sides; and the source shows upright as stored. A screen whose crop is the centred one
  // then gets the source itself: the desktop shows the same rectangle of it.
  bool desktopFillsCentred = false;
  bool sourceUpright = true;
};

struct WallpaperPlan {
  struct Crop {
    int monitor = 0;
    CropRect rect;
    QString file;  // written from the source
    bool operator==(const Crop&) const = default;
  };
  struct Composition {
    QList<ComposePart> parts;
    QString file;
  };
  // Cut first, in this order.
  QList<Crop> crops;
  // Then composed into one picture of the whole virtual desktop.
  std::optional<Composition> composition;
  // Then handed over: each screen its picture, or (without screens) one picture for all.
  QList<ScreenPicture> screens;
  QString single;
  bool perScreen() const { return !screens.isEmpty(); }
};

class WallpaperPlanner {
 public:
  // The monitor shape used when the list has none for a monitor.
  static constexpr double kFallbackWidth = 1600;
  static constexpr double kFallbackHeight = 900;

  // Whether the desktop's way of taking pictures matters (and is worth asking for): more than
  // one monitor, each of them listed by the platform.
  static bool needsDesktopLayout(const QList<PlanScreen>& screens);
  // The piece of the picture a screen shows (its shape, its crop centre).
  static CropRect cropRect(const PlanScreen& screen, const DisplaySize& pictureSize);
  // Slot files: the chosen monitor's crop, another monitor's crop, the composition.
  static QString croppedFile(const QString& dir);
  static QString croppedFile(const QString& dir, int monitor);
  static QString composedFile(const QString& dir);
  // The crop file for `monitor` when `selected` is the chosen one.
  static QString cropSlot(const QString& dir, int monitor, int selected);

  // Throws ArgumentError for a picture under one pixel either way.
  static WallpaperPlan plan(const WallpaperPlanInput& input);
};

}  // namespace quorvel
