#include "app/widgets/map3d_view.h"

namespace quorvel {

// Seam: the 3-D map arrives with the maps work; until then the area stays empty.
Map3DView::Map3DView(AppState& state, QWidget* parent) : QWidget(parent), state_(state) {}
Map3DView::~Map3DView() = default;

}  // namespace quorvel
