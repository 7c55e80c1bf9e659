#include "app/screens/settings_screen.h"

#include "app/providers/app_state.h"

namespace quorvel {

// Seam: the settings screen's content arrives with the AI work.
SettingsScreen::SettingsScreen(AppState& state, QWidget* parent) : QWidget(parent), state_(state) {}
SettingsScreen::~SettingsScreen() = default;

}  // namespace quorvel
