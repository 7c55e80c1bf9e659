#pragma once
// The 2-D location map: OpenStreetMap tiles with one marker per location.
#include <QWidget>

namespace quorvel {

class AppState;

class WebcamMap : public QWidget {
  Q_OBJECT
 public:
  explicit WebcamMap(AppState& state, QWidget* parent = nullptr);
  ~WebcamMap() override;

 private:
  AppState& state_;
};

}  // namespace quorvel
