#pragma once
// The settings screen: ComfyUI server URL, maps API key, run at startup.
#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>
#include <optional>

class QAbstractButton;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

namespace quorvel {

class AppState;

class SettingsScreen : public QWidget {
  Q_OBJECT
 public:
  explicit SettingsScreen(AppState& state, QWidget* parent = nullptr);
  ~SettingsScreen() override;

  // What the screen shows (read by tests and by nothing else).
  bool testing() const { return testing_; }
  bool saving() const { return saving_; }
  std::optional<QString> testMessage() const { return testMessage_; }
  std::optional<QString> testError() const { return testError_; }

 Q_SIGNALS:
  // "Close", Back or Escape: the home layout returns.
  void closeRequested();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void handleClose();
  void testComfyConnection();
  void saveSettings();
  void refresh();
  // Style sheet and icons of the current colour scheme.
  void restyle();
  static QCoro::Task<> testFlow(QPointer<SettingsScreen> self, QString url);
  static QCoro::Task<> saveFlow(QPointer<SettingsScreen> self, AppState* state, QString url, QString key);
  static QCoro::Task<> runAtStartupFlow(QPointer<SettingsScreen> self, AppState* state, bool on);

  AppState& state_;
  int listenerId_ = 0;
  bool closed_ = false;
  bool testing_ = false;
  bool saving_ = false;
  std::optional<QString> testMessage_;
  std::optional<QString> testError_;

  QAbstractButton* backButton_ = nullptr;
  QLineEdit* comfyUrlField_ = nullptr;
  QLineEdit* mapsKeyField_ = nullptr;
  QPushButton* testButton_ = nullptr;
  QFrame* testMessageBox_ = nullptr;
  QLabel* testMessageLabel_ = nullptr;
  QFrame* testErrorBox_ = nullptr;
  QLabel* testErrorLabel_ = nullptr;
  QAbstractButton* runAtStartupSwitch_ = nullptr;
  QAbstractButton* usageCountsSwitch_ = nullptr;
  // The busy button that had the focus, and where the focus went when it was disabled.
  struct FocusReturn {
    QPointer<QPushButton> button;
    QPointer<QWidget> movedTo;
  };
  FocusReturn focusReturn_;
  QPushButton* saveButton_ = nullptr;
  QObject* testSpinner_ = nullptr;
  QObject* saveSpinner_ = nullptr;
};

}  // namespace quorvel
