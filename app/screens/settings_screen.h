#pragma once
// The settings screen: ComfyUI server URL, maps API key, run at startup.
#include <QWidget>

namespace quorvel {

class AppState;

class SettingsScreen : public QWidget {
  Q_OBJECT
 public:
  explicit SettingsScreen(AppState& state, QWidget* parent = nullptr);
  ~SettingsScreen() override;

 Q_SIGNALS:
  // "Close", Back or Escape: the home layout returns.
  void closeRequested();

 private:
  AppState& state_;
};

}  // namespace quorvel
