#pragma once
// The 2-D location map: OpenStreetMap tiles with one marker per location. It reads the
// locations, the selection and the hover from the app state and follows them: the map opens
// on the selected location (39, -98 when there is none) at zoom 4 and centres on the
// selection whenever it changes (from the list, the search, the tray, or the catalogue
// arriving), unless the user has moved the map in the last 30 s.
#include <QColor>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <QWindow>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "app/models/webcam.h"
#include "app/widgets/tile_map_view.h"

class QLabel;

namespace quorvel {

class AppState;
class Timer;

// The looks of one location's dot.
struct MarkerDotLook {
  bool isSelected = false;
  bool isHovered = false;
  double scale = 1.0;      // the current scale, pulse or hover animation included
  bool isOwn = false;      // one of the user's own places: a colour of its own
  bool hasFailed = false;  // the last download failed: a hollow ring
};
// Paints a dot centred on `centre`.
void paintMarkerDot(QPainter& painter, QPointF centre, const MarkerDotLook& look);
// Diameter before scaling: 24 for a hovered dot that is not selected, else 18.
double markerDotDiameter(const MarkerDotLook& look);

// The location nearest to `point` by plain degree distance (no date-line wrap, the earlier
// location wins a tie), or none for an empty list.
std::optional<int> nearestWebcam(const QList<Webcam>& webcams, GeoPoint point);
// The dot nearest to `click` on screen when it lies within `reach` pixels (the earlier one
// wins a tie), else none: a click far from every dot picks nothing.
std::optional<int> nearestDotWithin(const QList<QPointF>& dots, QPointF click, double reach);

class WebcamMap : public QWidget, private MarkerLayer {
  Q_OBJECT
 public:
  static constexpr double kInitialZoom = 4.0;
  static constexpr double kMinZoom = 2.0;
  static constexpr double kMaxZoom = 12.0;
  static constexpr GeoPoint kDefaultCenter{39.0, -98.0};
  static constexpr std::chrono::milliseconds kPulseHalfCycle{2000};
  // The chosen dot pulses three times when it is chosen or the map comes into view, then
  // rests: a pulse for ever kept a shown, untouched window at a few % of a core.
  static constexpr int kPulseHalfCycles = 6;
  static constexpr std::chrono::milliseconds kHoverAnimation{120};
  static constexpr double kMarkerBox = 44.0;
  // A move of the user's own keeps the map where they put it for this long.
  static constexpr std::chrono::seconds kUserMoveHold{30};
  // A click on empty map picks a place only when its dot is this close to the click.
  static constexpr double kClickReach = 24.0;
  // The empty map's colour in the light and the dark scheme.
  static inline const QColor kLightBackground{224, 224, 224};
  static inline const QColor kDarkBackground{46, 49, 52};
  static inline const QColor kDarkTileVeil{0, 0, 0, 110};

  explicit WebcamMap(AppState& state, QWidget* parent = nullptr);
  ~WebcamMap() override;

  // The action of a picked location; `AppState::select` unless the owner sets another (the
  // compact home layout also closes its popover).
  void setOnSelect(std::function<void(int)> onSelect);
  // The action of a hovered dot (none when the pointer leaves it); `setHoveredIndex` unless set.
  void setOnHover(std::function<void(std::optional<int>)> onHover);

  TileMapView* mapView() const { return map_; }
  // The next click on the map (or on a dot) goes to `pick` instead of choosing a place.
  void pickNextClick(std::function<void(GeoPoint)> pick);
  // A pin at the point "Pick on map" took (none: no pin).
  void showPickedPoint(std::optional<GeoPoint> point);
  std::optional<GeoPoint> pickedPoint() const { return picked_; }
  QWidget* pickedPin() const { return pickedPin_; }
  // The tile address template: the tile host and "/{z}/{x}/{y}.png".
  static QString tileUrlTemplate();
  // The current looks of dot `index` (for the view and for tests).
  MarkerDotLook dotLook(int index) const;
  // The pulse of the selected dot, 0..1.
  double pulse() const;
  // The places whose dots are in view, nearest the middle first and at most `most`; none
  // while the map is out of sight.
  QList<int> indicesInView(int most) const;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void placeTilesNotice();
  bool eventFilter(QObject* watched, QEvent* event) override;
  // The map on the selection, unless the user moved it within kUserMoveHold.
  void followSelection();

 private:
  // MarkerLayer
  int markerCount() const override;
  GeoPoint markerPoint(int index) const override;
  QSizeF markerBox(int index) const override;
  void paintMarker(QPainter& painter, int index, QPointF centre) const override;
  bool hitMarker(int index, QPointF offset) const override;
  // The selected dot is drawn above the others.
  int topMarker() const override;

  // The name of the dot under the pointer, just above it.
  void showHoverName(int index);
  void placeHoverName();

  void stateChanged();
  void selectNearest(GeoPoint point);
  void startPulse();
  void stopPulse();
  void updateFrames();
  bool inSight() const;
  void watchWindow();
  void frame();
  double hoverScale(int index) const;

  struct HoverAnimation {
    double from = 1.0;
    double to = 1.0;
    std::chrono::steady_clock::time_point start;
  };

  AppState& state_;
  std::function<void(GeoPoint)> pick_;
  // Failed places, as last drawn: a change repaints the dots.
  QList<bool> failed_;
  int listenerId_ = 0;
  TileMapView* map_ = nullptr;
  QLabel* attribution_ = nullptr;
  QLabel* tilesNotice_ = nullptr;  // "Map tiles could not be loaded"
  QWidget* nightShade_ = nullptr;
  QLabel* hoverName_ = nullptr;
  int hoverNameIndex_ = -1;
  std::optional<GeoPoint> picked_;
  QWidget* pickedPin_ = nullptr;
  void placePickedPin();
  std::function<void(int)> onSelect_;
  std::function<void(std::optional<int>)> onHover_;

  // What the dots show, copied from the state at each change.
  QList<Webcam> webcams_;
  int selectedIndex_ = 0;
  std::optional<int> hoveredIndex_;

  // The pulse runs from pulseFrom_ upwards since pulseStart_ while pulsing_.
  bool pulsing_ = false;
  double pulseFrom_ = 0.0;
  std::chrono::steady_clock::time_point pulseStart_;
  // When the user last dragged, zoomed or panned the map with keys.
  std::optional<std::chrono::steady_clock::time_point> userMovedAt_;
  bool pickingOnMap_ = false;
  void selectFromMap(int index);
  QList<HoverAnimation> hover_;  // one per location
  std::unique_ptr<Timer> frames_;
  // The window whose state and exposure decide whether the dots animate.
  QPointer<QWidget> watchedWindow_;
  QPointer<QWindow> watchedHandle_;
};

}  // namespace quorvel
