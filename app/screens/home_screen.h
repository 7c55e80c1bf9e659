#pragma once
// The home screen.
#include <QLabel>
#include <QWidget>

namespace quorvel {

class AppState;
namespace app {
class AppStateHolder;
}

class HomeScreen : public QWidget {
  Q_OBJECT
 public:
  HomeScreen(app::AppStateHolder& holder, QWidget* parent = nullptr);
  ~HomeScreen() override;

 private:
  void rebuild();
  AppState& state_;
  int listenerId_ = 0;
  QLabel* statusLabel_ = nullptr;
};

}  // namespace quorvel
