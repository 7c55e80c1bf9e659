#pragma once
// The page the window shows over everything on the very first start: what the app does, where
// it lives, whether to send the anonymous usage counts, and where to begin. Nothing is counted
// until one of its two buttons answers it.
#include <QFrame>
#include <functional>

class QCheckBox;
class QLabel;
class QPushButton;

namespace quorvel {

class WelcomePage final : public QFrame {
  Q_OBJECT
 public:
  enum class Start { search, map };
  struct Answer {
    bool usageCounts = false;
    Start start = Start::search;
  };

  // `usageCountsPreset`: the box's state as it opens (off when the environment asks not to be
  // tracked); `inTray`: a tray host shows the app's icon; `collector`: where counts would go.
  WelcomePage(QWidget* parent, bool usageCountsPreset, bool inTray, const QString& collector);

  // Runs once, when a button answers the page; the page hides itself first.
  std::function<void(const Answer&)> onAnswered;

  // Where the app lives, as the page says it.
  static QString whereItLives(bool inTray);

 protected:
  // Follows the window's size: the page covers all of it.
  bool eventFilter(QObject* watched, QEvent* event) override;
  // Tab goes round the page's own controls, never to the window's behind it.
  bool focusNextPrevChild(bool next) override;

 private:
  void answer(Start start);
  void restyle();
  void place();

  QCheckBox* usage_ = nullptr;
  QPushButton* search_ = nullptr;
  QPushButton* map_ = nullptr;
};

}  // namespace quorvel
