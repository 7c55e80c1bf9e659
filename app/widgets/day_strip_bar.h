#pragma once
// The strip of a place's day: a band of the last 24 hours with a tick at each kept picture,
// under the sun's light there (day, twilight, night) drawn along it,
// which the user scrubs with the mouse, the wheel and the arrow keys (Home: the first picture,
// End: back to live), and Play (the button at its left, or Space), which runs the day at ten
// pictures a second, looping, until any input. It paints and handles input; the pictures are the store's
// (day_strip_store.h).
#include <QString>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

#include "app/models/day_strip.h"
#include "app/models/sun_band.h"
#include "app/platform/clock.h"

namespace quorvel {

class DayStripBar : public QWidget {
  Q_OBJECT
 public:
  static constexpr std::chrono::milliseconds kPlayStep{100};

  explicit DayStripBar(QWidget* parent = nullptr);
  ~DayStripBar() override;

  // The frames (oldest first) and their files; the band ends at `end`. A chosen frame stays
  // chosen when it is still there, else the strip goes back to live.
  void setFrames(std::vector<DayFrame> frames, std::vector<QString> files, WallTime end);
  // The place whose sun is drawn along the band (latitude, longitude); none draws no light.
  void setSunPlace(std::optional<std::pair<double, double>> latLng);
  // The band's light, oldest first (recomputed when the place changes or the band's end moves
  // into the next five minutes).
  const std::vector<sun::LightSpan>& light() const { return light_; }
  // The chosen frame's index; none while the live picture is shown.
  std::optional<int> chosen() const { return chosen_; }
  std::optional<DayFrame> chosenFrame() const {
    return chosen_ ? std::optional<DayFrame>(frames_[size_t(*chosen_)]) : std::nullopt;
  }
  int frameCount() const { return int(frames_.size()); }
  bool playing() const { return playTimer_ != nullptr; }
  void play();
  void pause();
  // Back to the live picture (as End does).
  void showLive();
  // Where frame `index` stands on the band, in the widget's coordinates.
  int xOf(int index) const;

  QSize sizeHint() const override;

 Q_SIGNALS:
  // A past picture was chosen (its file), or the live one (an empty path).
  void frameChosen(const QString& file);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  void choose(std::optional<int> index);
  // One step to the past (-1) or towards live (+1).
  void step(int by);
  int nearestTo(int x) const;
  int xAt(WallTime t) const;
  void syncLight();

  std::vector<DayFrame> frames_;
  std::vector<QString> files_;
  WallTime end_{};
  std::optional<int> chosen_;
  std::unique_ptr<Timer> playTimer_;
  std::optional<std::pair<double, double>> sunPlace_;
  std::vector<sun::LightSpan> light_;
  std::optional<std::pair<std::pair<double, double>, WallTime>> lightFor_;  // the place and end it was made for
};

}  // namespace quorvel
