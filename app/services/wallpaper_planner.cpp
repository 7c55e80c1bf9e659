#include "app/services/wallpaper_planner.h"

#include <algorithm>

#include "app/utils/app_paths.h"

namespace quorvel {

std::optional<double> PlanScreen::scale() const {
  if (deviceGeometry.isEmpty() || !(logicalSize.width() > 0)) return std::nullopt;
  return deviceGeometry.width() / logicalSize.width();
}

bool WallpaperPlanner::needsDesktopLayout(const QList<PlanScreen>& screens) {
  return screens.size() > 1 &&
         std::all_of(screens.begin(), screens.end(), [](const PlanScreen& s) { return s.listed; });
}

CropRect WallpaperPlanner::cropRect(const PlanScreen& screen, const DisplaySize& pictureSize) {
  const QSizeF m = screen.logicalSize.width() > 0 && screen.logicalSize.height() > 0
                       ? screen.logicalSize
                       : QSizeF(kFallbackWidth, kFallbackHeight);
  const QPointF c = screen.cropCenter;
  return CropService::rect(m.width() / m.height(), c.x() * pictureSize.width, c.y() * pictureSize.height,
                           pictureSize.height, pictureSize.width);
}

QString WallpaperPlanner::croppedFile(const QString& dir) {
  return AppPaths::join(dir, QStringLiteral("quorvel-wallpaper-cropped.jpg"));
}

QString WallpaperPlanner::croppedFile(const QString& dir, int monitor) {
  return AppPaths::join(dir, QStringLiteral("quorvel-wallpaper-cropped-%1.jpg").arg(monitor));
}

QString WallpaperPlanner::composedFile(const QString& dir) {
  return AppPaths::join(dir, QStringLiteral("quorvel-wallpaper-composed.jpg"));
}

QString WallpaperPlanner::cropSlot(const QString& dir, int monitor, int selected) {
  return monitor == selected ? croppedFile(dir) : croppedFile(dir, monitor);
}

WallpaperPlan WallpaperPlanner::plan(const WallpaperPlanInput& in) {
  WallpaperPlan plan;
  const int count = int(in.screens.size());
  // A chosen monitor that is gone (the list was just reloaded) gives way to the first.
  const int selected = in.selected >= 0 && in.selected < count ? in.selected : 0;
  const PlanScreen fallback{false, QString(), QSizeF(kFallbackWidth, kFallbackHeight), QRect(), QPointF(0.5, 0.5)};
  const auto screen = [&](int i) -> const PlanScreen& { return i < count ? in.screens[i] : fallback; };
  // Whether every screen in `shownOn` would cut `r` from the source by itself: the desktop fills
  // centred, and `r` is each screen's centred piece.
  const auto desktopCuts = [&](const CropRect& r, const QList<int>& shownOn) {
    if (!in.desktopFillsCentred || !in.sourceUpright) return false;
    return std::all_of(shownOn.begin(), shownOn.end(), [&](int i) {
      PlanScreen centred = screen(i);
      centred.cropCenter = QPointF(0.5, 0.5);
      return cropRect(centred, in.pictureSize) == r;
    });
  };
  // The crop for a monitor, or the source itself when the monitor (and every other screen
  // shown the same file) shows all of it or cuts the same piece by itself.
  const auto cropFor = [&](int monitor, const QList<int>& shownOn) {
    const CropRect r = cropRect(screen(monitor), in.pictureSize);
    if (r.isFullFrame(in.pictureSize.width, in.pictureSize.height)) return in.source;
    if (desktopCuts(r, shownOn)) return in.source;
    QString file = cropSlot(in.slotDir, monitor, selected);
    plan.crops.append({monitor, r, file});
    return file;
  };

  const bool placesKnown = std::all_of(in.screens.begin(), in.screens.end(),
                                       [](const PlanScreen& s) { return !s.deviceGeometry.isEmpty(); });

  QList<int> every;
  for (int i = 0; i < std::max(count, 1); ++i) every.append(i);
  if (!needsDesktopLayout(in.screens) || !in.layout) {
    plan.single = cropFor(selected, every);
    return plan;
  }
  DesktopLayout layout = *in.layout;
  // Without every screen's place there is no desktop to compose.
  if (layout == DesktopLayout::spanned && !placesKnown) layout = DesktopLayout::single;
  if (layout == DesktopLayout::single) {
    // The chosen monitor's crop, shown on every screen.
    const QString file = cropFor(selected, every);
    for (const PlanScreen& s : in.screens) plan.screens.append({s.name, s.deviceGeometry, file});
    return plan;
  }
  if (layout == DesktopLayout::spanned) {
    // One picture for the whole desktop: each screen's piece cut and placed in one pass.
    WallpaperPlan::Composition composition;
    composition.file = composedFile(in.slotDir);
    for (int i = 0; i < count; ++i) {
      const CropRect r = cropRect(in.screens[i], in.pictureSize);
      composition.parts.append(
          {in.source, in.screens[i].deviceGeometry, QRect(int(r.x), int(r.y), int(r.width), int(r.height))});
      plan.screens.append({in.screens[i].name, in.screens[i].deviceGeometry, composition.file});
    }
    plan.composition = std::move(composition);
    return plan;
  }
  for (int i = 0; i < count; ++i)
    plan.screens.append({in.screens[i].name, in.screens[i].deviceGeometry, cropFor(i, {i})});
  return plan;
}

}  // namespace quorvel
