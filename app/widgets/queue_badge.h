#pragma once
// The job's position in the image server's queue: a small orange disc with the number.
#include <QWidget>

namespace quorvel {

class QueueBadge final : public QWidget {
 public:
  explicit QueueBadge(QWidget* parent);
  void setNumber(int n);
  int number() const { return number_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int number_ = -1;
};

}  // namespace quorvel
