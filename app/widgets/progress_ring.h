#pragma once
// A circular progress indicator: filled to a fraction, or spinning when the amount is
// unknown. It animates only while it is visible.
#include <QColor>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <optional>

namespace quorvel {

class ProgressRing : public QWidget {
  Q_OBJECT
 public:
  explicit ProgressRing(int diameter, double strokeWidth, QWidget* parent = nullptr);

  // A fraction 0..1, or none for the spinning ring.
  void setProgress(std::optional<double> progress);
  std::optional<double> progress() const { return progress_; }
  bool isSpinning() const { return spinTimer_.isActive(); }
  void setColor(const QColor& color);

  QSize sizeHint() const override { return QSize(diameter_, diameter_); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void updateAnimation();

  int diameter_;
  double strokeWidth_;
  QColor color_;
  std::optional<double> progress_;
  QTimer spinTimer_;
  QElapsedTimer clock_;
};

}  // namespace quorvel
