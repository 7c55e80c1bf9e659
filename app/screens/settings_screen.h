#pragma once
// The settings screen: ComfyUI server URL, maps API key, run at startup.
#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>
#include <optional>

#include "app/ai/ai.h"

class QAbstractButton;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QVBoxLayout;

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
  // After a connection test: whether the AI workflow can run on the server, in words.
  std::optional<QString> readiness() const { return readiness_; }
  bool readinessOk() const { return readinessOk_; }
  // The workflow the fields describe now (not yet stored), or the reason it cannot be used.
  WorkflowChoice chosenWorkflow() const;
  std::optional<QString> workflowError() const { return workflowError_; }

 Q_SIGNALS:
  // "Close", Back or Escape: the home layout returns.
  void closeRequested();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // Back, Close or Escape: with unsaved changes, asks first (Save / Discard / Cancel).
  void handleClose();
  void closeNow();
  bool hasUnsavedChanges() const;
  void refreshDirty();
  void testComfyConnection();
  // While the user edits the address after a test, the old result's boxes keep their room.
  void keepResultRoom(bool keep);
  void saveSettings();
  void refresh();
  // Style sheet and icons of the current colour scheme.
  void restyle();
  static QCoro::Task<> testFlow(QPointer<SettingsScreen> self, QString url);
  // The "Workflow" part of the ComfyUI card.
  void buildWorkflowSection(QWidget* card, QVBoxLayout* body);
  void refreshWorkflow();
  // The server card's first line names the workflow the fields choose.
  void refreshDescription();
  // Checks a chosen file at once; the error stays until the choice changes.
  bool checkWorkflowFile();
  void chooseWorkflowFile();

  // What Save applies besides the settings file's fields.
  struct Pending {
    int refreshMinutes;
    std::optional<bool> runAtStartup;
    std::optional<bool> usageCounts;
    std::optional<bool> autoFrame;
    std::optional<bool> lockScreen;
  };
  static QCoro::Task<> saveFlow(QPointer<SettingsScreen> self, AppState* state, QString url, QString key,
                                WorkflowChoice workflow, Pending pending);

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
  QSpinBox* refreshMinutesField_ = nullptr;
  QLabel* comfyDescription_ = nullptr;
  QLabel* unsavedNote_ = nullptr;
  QPointer<QWidget> askBox_;
  // Switches the user changed, until Save applies them.
  std::optional<bool> pendingRunAtStartup_;
  std::optional<bool> pendingUsageCounts_;
  std::optional<bool> pendingAutoFrame_;
  std::optional<bool> pendingLockScreen_;
  bool closeAfterSave_ = false;
  QString statusAtOpen_;
  QAbstractButton* autoFrameSwitch_ = nullptr;
  QWidget* lockScreenRow_ = nullptr;
  QAbstractButton* lockScreenSwitch_ = nullptr;
  // The busy button that had the focus, and where the focus went when it was disabled.
  struct FocusReturn {
    QPointer<QPushButton> button;
    QPointer<QWidget> movedTo;
  };
  FocusReturn focusReturn_;
  QPushButton* saveButton_ = nullptr;
  std::optional<QString> readiness_;
  bool readinessOk_ = false;
  std::optional<QString> workflowError_;
  QFrame* readinessBox_ = nullptr;
  QLabel* readinessLabel_ = nullptr;
  QComboBox* workflowBox_ = nullptr;
  QComboBox* checkpointBox_ = nullptr;
  QWidget* checkpointRow_ = nullptr;
  QWidget* fileRow_ = nullptr;
  QLineEdit* workflowFileField_ = nullptr;
  QLabel* workflowErrorLabel_ = nullptr;
  QObject* testSpinner_ = nullptr;
  QObject* saveSpinner_ = nullptr;
};

}  // namespace quorvel
