#include "app/widgets/webcam_map.h"

namespace quorvel {

// Seam: the tile map arrives with the maps work; until then the area stays empty.
WebcamMap::WebcamMap(AppState& state, QWidget* parent) : QWidget(parent), state_(state) {}
WebcamMap::~WebcamMap() = default;

}  // namespace quorvel
