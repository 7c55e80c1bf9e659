// The settings screen: fields, reset and clear, the connection test against a fake ComfyUI
// server, saving with its transient message, the run-at-startup switch and every way out.
#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>

#include "app/platform/login_items.h"
#include "app/platform/services.h"
#include "app/providers/app_state.h"
#include "app/screens/settings_screen.h"
#include "app/services/plausible_analytics.h"
#include "app/utils/app_paths.h"
#include "app/utils/build_config.h"
#include "tests/fixtures/fake_comfyui_server.h"
#include "tests/fixtures/http_test_server.h"
#include "tests/support/app_state_access.h"
#include "tests/support/manual_clock.h"
#include "tests/support/test_support.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing::runTask;
using testing::spinUntil;

class SettingsScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::fieldsOf(state).settings =
        AppSettings(QStringLiteral("http://gpu-box:8188"), QStringLiteral("stored-key"), 60);
    testing::fieldsOf(state).mapsApiKey = QStringLiteral("stored-key");
    window.resize(900, 700);
    open();
  }
  void TearDown() override { delete screen; }
  void open() {
    delete screen;
    screen = new SettingsScreen(state, &window);
    closed = std::make_unique<QSignalSpy>(screen, &SettingsScreen::closeRequested);
    window.show();
    screen->resize(window.size());
    screen->show();
  }
  template <typename T>
  T* find(const char* name) const {
    T* w = window.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  QLineEdit* url() const { return find<QLineEdit>("comfyUrlField"); }
  QLineEdit* key() const { return find<QLineEdit>("mapsKeyField"); }
  QPushButton* testButton() const { return find<QPushButton>("testButton"); }
  QPushButton* saveButton() const { return find<QPushButton>("saveButton"); }
  bool boxShown(const char* name) const { return find<QFrame>(name)->isVisibleTo(screen); }
  QString boxText(const char* name) const {
    const auto labels = find<QFrame>(name)->findChildren<QLabel*>();
    for (QLabel* l : labels)
      if (!l->text().isEmpty()) return l->text();
    return {};
  }
  // Back with unsaved changes asks first; answers it.
  bool answerUnsaved(QMessageBox::StandardButton answer) {
    QMessageBox* ask = nullptr;
    for (QMessageBox* m : window.findChildren<QMessageBox*>(QStringLiteral("unsavedDialog")))
      if (m->isVisible()) ask = m;
    if (!ask) return false;
    ask->button(answer)->click();
    return true;
  }
  // The message on show now (an earlier one may wait for its deletion, hidden).
  QLabel* snackbar() const {
    QLabel* shown = nullptr;
    for (QLabel* l : window.findChildren<QLabel*>(QStringLiteral("snackbar")))
      if (l->isVisible()) shown = l;
    return shown;
  }

  testing::TempHome home;
  testing::ScopedManualClock clock;
  AppState state;
  QWidget window;
  SettingsScreen* screen = nullptr;
  std::unique_ptr<QSignalSpy> closed;
};

TEST_F(SettingsScreenTest, ShowsTheStoredValuesAndEditsStayUntilSaved) {
  EXPECT_EQ(url()->text(), QStringLiteral("http://gpu-box:8188"));
  EXPECT_EQ(url()->placeholderText(), QStringLiteral("http://localhost:8189"));
  EXPECT_EQ(key()->text(), QStringLiteral("stored-key"));
  EXPECT_EQ(key()->placeholderText(), build_config::defaultMapsApiKey());
  // The key is masked until the user asks to see it.
  EXPECT_EQ(key()->echoMode(), QLineEdit::Password);
  auto* showKey = find<QPushButton>("showKeyButton");
  EXPECT_EQ(showKey->text(), QStringLiteral("Show key"));
  showKey->click();
  EXPECT_EQ(key()->echoMode(), QLineEdit::Normal);
  EXPECT_EQ(showKey->text(), QStringLiteral("Hide key"));
  showKey->click();
  EXPECT_EQ(key()->echoMode(), QLineEdit::Password);
  EXPECT_EQ(testButton()->text(), QStringLiteral("Test connection"));
  EXPECT_FALSE(boxShown("testMessageBox") || boxShown("testErrorBox"));

  // Reset puts the default in the field only; Clear empties a field.
  find<QPushButton>("resetUrlButton")->click();
  EXPECT_EQ(url()->text(), QStringLiteral("http://localhost:8189"));
  find<QAction>("mapsKeyFieldClear")->trigger();
  EXPECT_EQ(key()->text(), QString());
  EXPECT_EQ(find<QAction>("mapsKeyFieldClear")->toolTip(), QStringLiteral("Clear"));
  find<QPushButton>("resetKeyButton")->click();
  EXPECT_EQ(key()->text(), build_config::defaultMapsApiKey());
  find<QAction>("comfyUrlFieldClear")->trigger();
  EXPECT_EQ(url()->text(), QString());
  EXPECT_FALSE(QFile::exists(AppPaths::settingsFile()));

  // Closing with edits asks; Cancel stays, Discard closes and the screen opens again with the
  // stored values.
  EXPECT_TRUE(find<QLabel>("unsavedNote")->isVisible());
  find<QPushButton>("closeButton")->click();
  EXPECT_EQ(closed->count(), 0);
  ASSERT_TRUE(answerUnsaved(QMessageBox::Cancel));
  EXPECT_EQ(closed->count(), 0);
  EXPECT_EQ(url()->text(), QString());
  find<QToolButton>("backButton")->click();
  ASSERT_TRUE(answerUnsaved(QMessageBox::Discard));
  EXPECT_EQ(closed->count(), 1);
  EXPECT_FALSE(QFile::exists(AppPaths::settingsFile()));
  open();
  EXPECT_EQ(url()->text(), QStringLiteral("http://gpu-box:8188"));
  EXPECT_EQ(key()->text(), QStringLiteral("stored-key"));
}

TEST_F(SettingsScreenTest, BackAndEscapeCloseToo) {
  QToolButton* back = find<QToolButton>("backButton");
  EXPECT_EQ(back->toolTip(), QStringLiteral("Back"));
  back->click();
  EXPECT_EQ(closed->count(), 1);
  // Escape works at once, and from inside a field.
  QApplication::setActiveWindow(&window);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  EXPECT_TRUE(screen->hasFocus() || screen->isAncestorOf(QApplication::focusWidget()));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  EXPECT_EQ(closed->count(), 2);
  url()->setFocus();
  QTest::keyClick(url(), Qt::Key_Escape);
  EXPECT_EQ(closed->count(), 3);
}

TEST_F(SettingsScreenTest, AServerThatAnswersButIsNotComfyUiIsToldApart) {
  // A web server that answers every path with a page, and one that answers 404 everywhere.
  struct Case {
    const char* name;
    int status;
  } cases[] = {{"a page everywhere", 200}, {"404 everywhere", 404}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::HttpTestServer other;
    const int status = c.status;
    other.fallback([status](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content("<html><body>Router login</body></html>", "text/html");
    });
    url()->setText(other.url(""));
    testButton()->click();
    ASSERT_TRUE(spinUntil([&] { return !screen->testing(); }));
    ASSERT_TRUE(screen->testError().has_value());
    EXPECT_TRUE(screen->testError()->startsWith(QStringLiteral("This address answers, but it is not a ComfyUI server")))
        << screen->testError()->toStdString();
  }
}

TEST_F(SettingsScreenTest, TestsTheEditedUrlAndShowsTheAnswer) {
  testing::FakeComfyUiServer server;
  url()->setText(QStringLiteral("  127.0.0.1:%1/ ").arg(server.port()));  // edited, not saved
  testButton()->click();
  EXPECT_TRUE(screen->testing());
  EXPECT_EQ(testButton()->text(), QStringLiteral("Testing…"));
  EXPECT_FALSE(testButton()->isEnabled());
  ASSERT_TRUE(spinUntil([&] { return !screen->testing(); }));
  EXPECT_TRUE(testButton()->isEnabled());
  EXPECT_EQ(testButton()->text(), QStringLiteral("Test connection"));
  EXPECT_TRUE(boxShown("testMessageBox"));
  EXPECT_FALSE(boxShown("testErrorBox"));
  EXPECT_EQ(boxText("testMessageBox"), QStringLiteral("Connected (v0.3.40 - cuda)"));
  EXPECT_EQ(state.settings().comfyUiServerUrl, QStringLiteral("http://gpu-box:8188"));  // the setting is untouched

  // Nothing answers: the red box, and the green one goes.
  server.stop();
  testButton()->click();
  EXPECT_FALSE(boxShown("testMessageBox"));
  ASSERT_TRUE(spinUntil([&] { return !screen->testing(); }));
  EXPECT_TRUE(boxShown("testErrorBox"));
  EXPECT_EQ(boxText("testErrorBox"),
            QStringLiteral("Could not connect to ComfyUI. Check URL and ensure server is running."));
  // An empty field tests as a failure without a request.
  url()->clear();
  testButton()->click();
  ASSERT_TRUE(spinUntil([&] { return !screen->testing(); }));
  EXPECT_EQ(screen->testError(),
            QStringLiteral("Could not connect to ComfyUI. Check URL and ensure server is running."));
}

// The keyboard stays where it was: a test started from the keyboard hands the focus back to
// its button when it ends, unless the user moved it meanwhile.
TEST_F(SettingsScreenTest, ATestStartedFromTheKeyboardKeepsTheFocus) {
  testing::FakeComfyUiServer server;
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  url()->setText(server.url());
  testButton()->setFocus(Qt::TabFocusReason);
  QTest::keyClick(testButton(), Qt::Key_Space);
  ASSERT_TRUE(screen->testing());
  EXPECT_FALSE(testButton()->hasFocus());  // disabled meanwhile
  ASSERT_TRUE(spinUntil([&] { return !screen->testing(); }));
  EXPECT_TRUE(testButton()->hasFocus());

  // Moved by the user while the test ran: the focus stays where they put it.
  QTest::keyClick(testButton(), Qt::Key_Space);
  ASSERT_TRUE(screen->testing());
  key()->setFocus(Qt::MouseFocusReason);
  ASSERT_TRUE(spinUntil([&] { return !screen->testing(); }));
  EXPECT_TRUE(key()->hasFocus());
}

TEST_F(SettingsScreenTest, ClosingDuringATestShowsNoResult) {
  testing::FakeComfyUiServer server;
  url()->setText(server.url());
  testButton()->click();
  find<QPushButton>("closeButton")->click();
  ASSERT_TRUE(answerUnsaved(QMessageBox::Discard));
  spinUntil([] { return false; }, 300ms);
  EXPECT_EQ(screen->testMessage(), std::nullopt);
  EXPECT_EQ(screen->testError(), std::nullopt);
  EXPECT_EQ(server.count("/system_stats"), 1);
}

TEST_F(SettingsScreenTest, SavingStoresBothValuesAndSaysSoForTwoSeconds) {
  int notified = 0;
  state.addListener([&] { ++notified; });
  url()->setText(QStringLiteral("  localhost:8188/ "));
  key()->setText(QStringLiteral(" new-key "));
  saveButton()->click();
  ASSERT_TRUE(spinUntil([&] { return !screen->saving(); }));
  EXPECT_TRUE(saveButton()->isEnabled());
  EXPECT_EQ(state.settings().comfyUiServerUrl, QStringLiteral("http://localhost:8188"));
  EXPECT_EQ(state.settings().mapsApiKey, QStringLiteral("new-key"));
  EXPECT_EQ(state.mapsApiKey(), QStringLiteral("new-key"));
  EXPECT_EQ(state.aiPipeline().serverUrl(), QStringLiteral("http://localhost:8188"));
  EXPECT_EQ(notified, 2);
  const QByteArray file = testing::readFileBytes(AppPaths::settingsFile());
  EXPECT_TRUE(file.contains("server_url = \"http://localhost:8188\"\n")) << file.toStdString();
  EXPECT_TRUE(file.contains("api_key = \"new-key\"\n"));
  // The field keeps what was typed.
  EXPECT_EQ(url()->text(), QStringLiteral("  localhost:8188/ "));

  ASSERT_NE(snackbar(), nullptr);
  EXPECT_EQ(snackbar()->text(), QStringLiteral("Settings saved"));
  EXPECT_TRUE(snackbar()->isVisible());
  clock.clock.advance(1999ms);
  EXPECT_TRUE(snackbar() && snackbar()->isVisible());
  clock.clock.advance(1ms);
  EXPECT_EQ(snackbar(), nullptr);

  // Saving unchanged values, with the key field empty, writes nothing and still says so.
  QFile::remove(AppPaths::settingsFile());
  key()->clear();
  url()->setText(QStringLiteral("http://localhost:8188"));
  saveButton()->click();
  ASSERT_TRUE(spinUntil([&] { return !screen->saving(); }));
  EXPECT_FALSE(QFile::exists(AppPaths::settingsFile()));
  EXPECT_EQ(state.settings().mapsApiKey, QStringLiteral("new-key"));
  ASSERT_NE(snackbar(), nullptr);
  EXPECT_EQ(snackbar()->text(), QStringLiteral("Settings saved"));
}

TEST_F(SettingsScreenTest, AnEmptyUrlSavesTheDefaultAndAFailedSaveCanBeRepeated) {
  // A file where the configuration directory belongs: the settings cannot be written.
  QDir().mkpath(home.path() + QStringLiteral("/.config"));
  QFile blocker(home.path() + QStringLiteral("/.config/quorvel-wallpaper"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  url()->clear();
  saveButton()->click();
  ASSERT_TRUE(spinUntil([&] { return !screen->saving(); }));
  EXPECT_TRUE(saveButton()->isEnabled());
  ASSERT_NE(snackbar(), nullptr);
  EXPECT_TRUE(snackbar()->text().startsWith(QStringLiteral("Could not save settings: ")))
      << snackbar()->text().toStdString();
  EXPECT_EQ(state.settings().comfyUiServerUrl, QStringLiteral("http://gpu-box:8188"));  // not taken over

  // Once the directory can be written, the same save goes through.
  QFile::remove(home.path() + QStringLiteral("/.config/quorvel-wallpaper"));
  clock.clock.advance(5s);
  saveButton()->click();
  ASSERT_TRUE(spinUntil([&] { return !screen->saving(); }));
  EXPECT_EQ(state.settings().comfyUiServerUrl, QStringLiteral("http://localhost:8189"));
  EXPECT_TRUE(testing::readFileBytes(AppPaths::settingsFile()).contains("server_url = \"http://localhost:8189\"\n"));
}

TEST_F(SettingsScreenTest, ClosingDuringASaveStillStoresTheValues) {
  url()->setText(QStringLiteral("http://other:1"));
  saveButton()->click();
  find<QPushButton>("closeButton")->click();
  delete screen;
  screen = nullptr;
  spinUntil([&] { return state.settings().comfyUiServerUrl == QStringLiteral("http://other:1"); });
  EXPECT_EQ(state.settings().comfyUiServerUrl, QStringLiteral("http://other:1"));
}

// The login items as the system keeps them, refusing on demand.
class LoginItems final : public LoginItemService {
 public:
  void setup(const QString& name, const QString& path) override { real.setup(name, path); }
  bool isEnabled() override { return real.isEnabled(); }
  bool enable() override { return !refuse && real.enable(); }
  bool disable() override { return !refuse && real.disable(); }
  XdgAutostartService real;
  bool refuse = false;
};

TEST_F(SettingsScreenTest, TheRunAtStartupSwitchShowsTheStateAndAppliesWithSave) {
  auto items = std::make_shared<LoginItems>();
  platformServices().loginItems = items;
  auto* sw = find<QAbstractButton>("runAtStartupSwitch");
  EXPECT_FALSE(sw->isChecked());
  testing::fieldsOf(state).status = QStringLiteral("Wallpaper active: Zermatt");
  open();
  sw = find<QAbstractButton>("runAtStartupSwitch");
  sw->click();  // like every field, it waits for Save
  EXPECT_FALSE(state.runAtStartup());
  EXPECT_TRUE(find<QLabel>("unsavedNote")->isVisible());
  saveButton()->click();
  ASSERT_TRUE(spinUntil([&] { return state.runAtStartup() && !screen->saving(); }));
  EXPECT_TRUE(sw->isChecked());
  EXPECT_TRUE(QFile::exists(items->real.entryFile()));
  EXPECT_EQ(state.status(), QStringLiteral("Run at startup on"));
  EXPECT_FALSE(find<QLabel>("unsavedNote")->isVisible());

  // A refusal leaves the state, and so the switch, as it was.
  items->refuse = true;
  sw->click();
  saveButton()->click();
  ASSERT_TRUE(spinUntil([&] { return !screen->saving(); }));
  EXPECT_TRUE(state.runAtStartup());
  EXPECT_TRUE(sw->isChecked());

  // A change made elsewhere shows at the next notification.
  items->refuse = false;
  runTask(state.setRunAtStartup(false));
  EXPECT_FALSE(sw->isChecked());

  // Back: the line tells of the wallpaper again, not of the setting just changed.
  find<QToolButton>("backButton")->click();
  EXPECT_EQ(closed->count(), 1);
  EXPECT_EQ(state.status(), QStringLiteral("Wallpaper active: Zermatt"));
  platformServices().loginItems.reset();
}

TEST_F(SettingsScreenTest, TheUsageCountsSwitchShowsTheChoiceAndKeepsItWithSave) {
  qunsetenv("DO_NOT_TRACK");
  QDir().mkpath(AppPaths::configDir());
  auto* sw = find<QAbstractButton>("usageCountsSwitch");
  EXPECT_EQ(sw->accessibleName(), QStringLiteral("Send anonymous usage counts"));
  // Not answered yet: off, nothing is sent before the user says yes; like every field, the
  // switch applies with Save.
  EXPECT_FALSE(sw->isChecked());
  sw->click();
  EXPECT_FALSE(state.usageCountsOn());
  saveButton()->click();
  ASSERT_TRUE(spinUntil([&] { return !screen->saving(); }));
  EXPECT_TRUE(state.usageCountsOn());
  EXPECT_TRUE(PlausibleAnalytics::instance().enabled());
  EXPECT_TRUE(testing::readFileBytes(AppState::stateFile()).contains("\"usage_counts\":true"));
  sw->click();
  saveButton()->click();
  ASSERT_TRUE(spinUntil([&] { return !screen->saving(); }));
  EXPECT_FALSE(state.usageCountsOn());
  EXPECT_FALSE(PlausibleAnalytics::instance().enabled());
  EXPECT_TRUE(testing::readFileBytes(AppState::stateFile()).contains("\"usage_counts\":false"));
  sw->click();
  saveButton()->click();
  ASSERT_TRUE(spinUntil([&] { return !screen->saving(); }));
  EXPECT_TRUE(state.usageCountsOn());
  EXPECT_TRUE(PlausibleAnalytics::instance().enabled());

  // A choice made elsewhere (the welcome) shows at the next notification.
  state.answerWelcome(false);
  EXPECT_FALSE(sw->isChecked());
  EXPECT_FALSE(PlausibleAnalytics::instance().enabled());
  PlausibleAnalytics::instance().setEnabled(true);
}

TEST_F(SettingsScreenTest, TheRefreshIntervalAppliesWithSaveAndBackAsksBeforeLosingIt) {
  QDir().mkpath(AppPaths::configDir());
  auto* minutes = find<QSpinBox>("refreshMinutesField");
  EXPECT_EQ(minutes->value(), 2);
  EXPECT_EQ(minutes->minimum(), 1);
  EXPECT_EQ(minutes->maximum(), 60);
  minutes->setValue(10);
  EXPECT_EQ(state.refreshMinutes(), 2);
  // Back asks; Save there stores the change and then goes back.
  find<QToolButton>("backButton")->click();
  ASSERT_TRUE(answerUnsaved(QMessageBox::Save));
  ASSERT_TRUE(spinUntil([&] { return closed->count() == 1; }));
  EXPECT_EQ(state.refreshMinutes(), 10);
  EXPECT_TRUE(testing::readFileBytes(AppState::stateFile()).contains("\"refresh_minutes\":10"));
}

TEST_F(SettingsScreenTest, TheSaveBarStaysOnScreenAtTheSmallestWindow) {
  window.resize(450, 500);
  screen->resize(450, 500);
  QApplication::processEvents();
  QWidget* bar = find<QWidget>("saveBar");
  const QRect inWindow(saveButton()->mapTo(&window, QPoint(0, 0)), saveButton()->size());
  EXPECT_TRUE(saveButton()->isVisible());
  EXPECT_TRUE(window.rect().contains(inWindow)) << inWindow.y() << " " << window.height();
  EXPECT_FALSE(bar->parentWidget()->inherits("QScrollArea"));
}

TEST_F(SettingsScreenTest, TheServerCardNamesTheChosenWorkflow) {
  auto* text = find<QLabel>("comfyDescription");
  EXPECT_TRUE(text->text().contains(QStringLiteral("Qwen Image Edit 2.1"))) << text->text().toStdString();
  auto* box = find<QComboBox>("workflowBox");
  box->setCurrentIndex(int(WorkflowChoice::Kind::core));
  find<QComboBox>("checkpointBox")->setCurrentText(QStringLiteral("sd_xl_base_1.0.safetensors"));
  EXPECT_TRUE(text->text().contains(QStringLiteral("checkpoint sd_xl_base_1.0.safetensors")))
      << text->text().toStdString();
  EXPECT_FALSE(text->text().contains(QStringLiteral("Qwen")));
}

// The lock screen switch is offered only once the host said its desktop has a lock screen
// picture; the switch for framing other places is always there. Both off by default, kept at once.
TEST_F(SettingsScreenTest, TheLockScreenSwitchIsOfferedOnlyWhereTheDesktopHasOne) {
  QDir().mkpath(AppPaths::configDir());
  auto* lock = find<QAbstractButton>("lockScreenSwitch");
  auto* frame = find<QAbstractButton>("autoFrameSwitch");
  EXPECT_FALSE(lock->isVisibleTo(screen));  // no host here to say so
  EXPECT_TRUE(frame->isVisibleTo(screen));
  EXPECT_FALSE(lock->isChecked());
  EXPECT_FALSE(frame->isChecked());
  testing::fieldsOf(state).lockScreenOffered = true;
  state.notifyListeners();
  EXPECT_TRUE(lock->isVisibleTo(screen));
  lock->click();
  frame->click();
  EXPECT_FALSE(state.lockScreenOn());  // like every switch here, they apply with Save
  saveButton()->click();
  ASSERT_TRUE(spinUntil([&] { return !screen->saving(); }));
  EXPECT_TRUE(state.lockScreenOn());
  EXPECT_TRUE(state.autoFrameOthers());
  const QByteArray saved = testing::readFileBytes(AppState::stateFile());
  EXPECT_TRUE(saved.contains("\"lock_screen\":true") && saved.contains("\"auto_frame_others\":true")) << saved.data();
}

TEST_F(SettingsScreenTest, EditingTheUrlClearsTheResultAndTheTestButtonKeepsItsWidth) {
  testing::FakeComfyUiServer server;
  url()->setText(server.url());
  const QRect idle = testButton()->geometry();
  const QRect reset = find<QPushButton>("resetUrlButton")->geometry();
  testButton()->click();
  EXPECT_EQ(testButton()->text(), QStringLiteral("Testing…"));
  EXPECT_EQ(testButton()->geometry(), idle) << "\"Testing…\" moves nothing";
  EXPECT_EQ(find<QPushButton>("resetUrlButton")->geometry(), reset);
  ASSERT_TRUE(spinUntil([&] { return !screen->testing(); }));
  ASSERT_TRUE(boxShown("testMessageBox"));
  // Once the result box has been laid out, the button keeps its place in its row and its
  // width (the card below it grows, which may move the row by a pixel or two).
  spinUntil([] { return false; }, 100ms);
  EXPECT_EQ(testButton()->x(), idle.x());
  EXPECT_EQ(testButton()->size(), idle.size());

  // The result was about the old address. It goes, and nothing below it moves under the
  // pointer while typing.
  auto* save = find<QPushButton>("saveButton");
  const QPoint saveAt = save->mapTo(screen, QPoint());
  QTest::keyClicks(url(), QStringLiteral("x"));
  EXPECT_FALSE(boxShown("testMessageBox"));
  EXPECT_EQ(screen->testMessage(), std::nullopt);
  QApplication::processEvents();
  EXPECT_EQ(save->mapTo(screen, QPoint()), saveAt);

  // Every button has a name for screen readers.
  for (QAbstractButton* b : screen->findChildren<QAbstractButton*>())
    EXPECT_FALSE(b->text().isEmpty() && b->accessibleName().isEmpty()) << b->objectName().toStdString();
}

// Saved for a person to look at when QUORVEL_SHOTS_DIR names a folder.
void saveShot(QWidget* w, const char* name) {
  const QString dir = qEnvironmentVariable("QUORVEL_SHOTS_DIR");
  if (dir.isEmpty()) return;
  QApplication::processEvents();
  w->grab().save(dir + QLatin1Char('/') + QString::fromLatin1(name));
}

TEST_F(SettingsScreenTest, TheTestSaysWhetherTheServerCanRunTheWorkflow) {
  testing::FakeComfyUiServer server;
  nlohmann::ordered_json lacking = testing::FakeComfyUiServer::defaultObjectInfo();
  lacking.erase("SaveImageAdvanced");
  lacking.erase("QwenImage21Cache");
  lacking["VAELoader"]["input"]["required"]["vae_name"] = nlohmann::ordered_json::parse("[[]]");
  server.setObjectInfo(200, lacking.dump());
  url()->setText(server.url());
  testButton()->click();
  ASSERT_TRUE(spinUntil([&] { return !screen->testing(); }));
  EXPECT_EQ(boxText("testMessageBox"), QStringLiteral("Connected (v0.3.40 - cuda)"));
  EXPECT_TRUE(boxShown("readinessBox"));
  EXPECT_FALSE(screen->readinessOk());
  EXPECT_EQ(boxText("readinessBox"),
            QStringLiteral("This server cannot run the AI workflow: missing nodes SaveImageAdvanced, QwenImage21Cache; "
                           "missing models qwen_image_2.1_vae_bf16.safetensors (VAELoader)"));
  window.resize(900, 900);
  screen->resize(window.size());
  saveShot(screen, "settings-readiness-failed.png");

  // The core-node workflow with the server's checkpoint runs there.
  find<QComboBox>("workflowBox")->setCurrentIndex(1);
  EXPECT_FALSE(boxShown("readinessBox"));  // the result was about the other workflow
  EXPECT_TRUE(find<QComboBox>("checkpointBox")->isVisibleTo(screen));
  testButton()->click();
  ASSERT_TRUE(spinUntil([&] { return !screen->testing(); }));
  EXPECT_EQ(find<QComboBox>("checkpointBox")->currentText(), QStringLiteral("sd15.safetensors"));
  EXPECT_TRUE(screen->readinessOk());
  EXPECT_EQ(boxText("readinessBox"), QStringLiteral("Ready for AI fill and upsample"));
  saveShot(screen, "settings-readiness-passed.png");

  saveButton()->click();
  ASSERT_TRUE(spinUntil([&] { return !screen->saving(); }));
  EXPECT_EQ(state.settings().workflow, (WorkflowChoice{WorkflowChoice::Kind::core, "sd15.safetensors", {}}));
  EXPECT_EQ(state.aiPipeline().workflow(), state.settings().workflow);
  QFile file(AppPaths::settingsFile());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_TRUE(file.readAll().contains("workflow = \"core\"\ncheckpoint = \"sd15.safetensors\""));
  // Reopened, the screen shows the stored choice.
  open();
  EXPECT_EQ(find<QComboBox>("workflowBox")->currentIndex(), 1);
  EXPECT_EQ(find<QComboBox>("checkpointBox")->currentText(), QStringLiteral("sd15.safetensors"));
}

TEST_F(SettingsScreenTest, AWorkflowFileThatCannotBeUsedIsRefusedInWordsAndNothingIsStored) {
  const QString bad = home.path() + QStringLiteral("/flow.json");
  testing::writeBytes(bad, R"({"3": {"inputs": {"image": "cat.png"}, "class_type": "LoadImage"},
                              "9": {"inputs": {"images": ["3", 0]}, "class_type": "SaveImage"}})");
  const AppSettings before = state.settings();
  url()->setText(QStringLiteral("http://elsewhere:8188"));
  find<QComboBox>("workflowBox")->setCurrentIndex(2);
  QLineEdit* path = find<QLineEdit>("workflowFileField");
  ASSERT_TRUE(path->isVisibleTo(screen));
  path->setText(bad);
  Q_EMIT path->editingFinished();
  const QString why =
      QStringLiteral("The workflow file has no {input_image} placeholder: put it as the image of its LoadImage node");
  EXPECT_EQ(screen->workflowError(), why);
  EXPECT_EQ(find<QLabel>("workflowError")->text(), why);
  saveButton()->click();
  ASSERT_NE(snackbar(), nullptr);
  EXPECT_EQ(snackbar()->text(), QStringLiteral("Could not save settings: ") + why);
  spinUntil([] { return false; }, 100ms);
  EXPECT_EQ(state.settings(), before);                                // not the URL either
  EXPECT_EQ(url()->text(), QStringLiteral("http://elsewhere:8188"));  // and every field as typed

  // Fixed, it is stored beside the URL.
  testing::writeBytes(bad, R"({"3": {"inputs": {"image": "{input_image}"}, "class_type": "LoadImage"},
                              "9": {"inputs": {"images": ["3", 0]}, "class_type": "SaveImage"}})");
  Q_EMIT path->editingFinished();
  EXPECT_EQ(screen->workflowError(), std::nullopt);
  saveButton()->click();
  ASSERT_TRUE(spinUntil([&] { return !screen->saving(); }));
  EXPECT_EQ(state.settings().workflow, (WorkflowChoice{WorkflowChoice::Kind::file, {}, bad}));
  EXPECT_EQ(state.settings().comfyUiServerUrl, QStringLiteral("http://elsewhere:8188"));
}

}  // namespace
}  // namespace quorvel
