#pragma once
// The turning photorealistic 3-D map of the selected place (a web view).
#include <QWidget>

namespace quorvel {

class AppState;

class Map3DView : public QWidget {
  Q_OBJECT
 public:
  explicit Map3DView(AppState& state, QWidget* parent = nullptr);
  ~Map3DView() override;

 private:
  AppState& state_;
};

}  // namespace quorvel
