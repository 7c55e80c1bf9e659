#pragma once
// A text opened by a tap: unlike a hover tooltip it stays while the pointer moves on, until
// its time is up, the next click or key, or its owner hides it. Its text can be selected and
// copied.
#include <QLabel>
#include <QTimer>

namespace quorvel {

class StickyTip final : public QLabel {
 public:
  StickyTip();
  // Shows `text` below `globalPos` (above when it would leave the screen) for `ms`.
  void showAt(const QPoint& globalPos, const QString& text, int ms);

 protected:
  void hideEvent(QHideEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  QTimer timer_;
};

}  // namespace quorvel
