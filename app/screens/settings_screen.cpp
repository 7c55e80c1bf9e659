/*
 * Builds the settings form and carries its values to the app state when the user saves. Until then
 * typed values wait in the widgets and flipped switches in the pending optionals, and
 * hasUnsavedChanges() compares both with the state. refresh() and refreshWorkflow() repaint from
 * the members, so code that changes a member such as testing_ or readiness_ calls them afterwards.
 * The server test and the save are coroutines that may outlast the screen, so they hold it through
 * a QPointer. handleClose() chooses between closing, asking and waiting for a running save;
 * closeNow() ends the screen with closeRequested().
 */
#include "app/screens/settings_screen.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QSpinBox>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/ai/ai.h"
#include "app/providers/app_state.h"
#include "app/utils/async.h"
#include "app/utils/build_config.h"
#include "app/widgets/icons.h"
#include "app/widgets/theme.h"
#include "imaging/errors.h"

namespace quorvel {

namespace {

using icons::Glyph;

// The default colour is asked for at each call, since a default argument is evaluated anew every
// time, so an icon made after a change of colour scheme gets the colour of that moment.
QIcon glyphIcon(Glyph glyph, QColor color = icons::defaultIconColor()) { return icons::icon(glyph, color); }

// Turns a button's icon into a turning progress arc while it exists; restores nothing (the
// owner sets the icon again).
class ButtonSpinner final : public QObject {
 public:
  // The spinner is a child of the button and goes with it at the latest. Deleting it earlier stops
  // the animation, because the timer is a member; the last frame then stays on the button until
  // refresh() sets the normal icon and icon size.
  ButtonSpinner(QAbstractButton* button, int size, QColor colour)
      : QObject(button), button_(button), size_(size), colour_(colour) {
    setObjectName(QStringLiteral("spinner"));
    button_->setIconSize(QSize(size, size));
    connect(&frames_, &QTimer::timeout, this, [this]() {
      // 30 degrees every 80 ms makes 12 frames a turn, so one turn takes 960 ms. The modulo keeps
      // the angle in 0 to 330.
      angle_ = (angle_ + 30) % 360;
      paint();
    });
    frames_.start(80);
    // The first frame is painted here, as the timer would leave the old icon up for another 80 ms.
    paint();
  }

 private:
  void paint() {
    // Drawn at twice the logical size so the arc stays sharp on dense screens: a size of 14 gives
    // a pixmap of 28 by 28 pixels that still counts as 14 by 14.
    const qreal dpr = 2;
    QPixmap pm(int(size_ * dpr), int(size_ * dpr));
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(colour_, 2, Qt::SolidLine, Qt::RoundCap));
    // Qt measures arcs in sixteenths of a degree, counter-clockwise. The negative start angle
    // therefore turns the arc clockwise, and 270 * 16 draws three quarters of a circle. The inset
    // of 1.5 leaves room for half the pen's width of 2, so the stroke ends 0.5 inside the edge and
    // is not cut off.
    p.drawArc(QRectF(1.5, 1.5, size_ - 3, size_ - 3), -angle_ * 16, 270 * 16);
    button_->setIcon(QIcon(pm));
  }
  QAbstractButton* button_;
  int size_;
  QColor colour_;
  int angle_ = 0;
  QTimer frames_;
};

// The on/off switch: a track with a round thumb.
class Switch final : public QAbstractButton {
 public:
  explicit Switch(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
  }
  QSize sizeHint() const override { return {52, 32}; }

 protected:
  // The geometry follows the widget's size. At the hinted 52 x 32 the track is 48 x 24 at (2, 4).
  // Switched on, the thumb is 24 - 8 = 16 wide and starts at 50 - 4 - 16 = 30; switched off, it is
  // 24 - 12 = 12 wide and starts at 2 + 6 = 8. The colours are read from the theme at each paint,
  // so a new scheme needs a repaint and no stored state.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track(2, 4, width() - 4, height() - 8);
    const theme::Colors& c = theme::current();
    p.setPen(isChecked() ? Qt::NoPen : QPen(c.outline, 2));
    p.setBrush(isChecked() ? c.primary : c.surfaceContainer);
    p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    const qreal d = isChecked() ? track.height() - 8 : track.height() - 12;
    const qreal x = isChecked() ? track.right() - 4 - d : track.left() + 6;
    p.setPen(Qt::NoPen);
    p.setBrush(isChecked() ? c.onPrimary : c.outline);
    p.drawEllipse(QRectF(x, track.center().y() - d / 2, d, d));
    // The button paints itself entirely, so the keyboard focus would not show without this ring.
    if (hasFocus()) {
      p.setPen(QPen(theme::focusRing(), 2));
      p.setBrush(Qt::NoBrush);
      p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), height() / 2.0, height() / 2.0);
    }
  }
};

// A message at the bottom of the window that goes away by itself.
class Snackbar final : public QLabel {
 public:
  // The parent is the window and not the settings screen, so "Settings saved" stays readable after
  // the screen has closed. No layout manages the label; it places itself on top of the window's
  // content.
  Snackbar(QWidget* window, const QString& text, std::chrono::milliseconds shownFor) : QLabel(text, window) {
    setObjectName(QStringLiteral("snackbar"));
    setStyleSheet(QStringLiteral("background: %1; color: %2; padding: 12px 16px; border-radius: 4px;")
                      .arg(theme::current().tooltipBase.name(), theme::current().tooltipText.name()));
    // The size has to be settled between the style sheet and the move: the padding counts towards
    // it, and the position is computed from it. In an 800 x 600 window a label of 200 x 40 lands
    // at (300, 544).
    adjustSize();
    move((window->width() - width()) / 2, window->height() - height() - 16);
    raise();
    show();
    // The callback runs from the timer that this label owns, so the label hides at once and leaves
    // its deletion to the event loop instead of deleting itself, and the timer with it, in the
    // middle of the call.
    timer_ = Clock::instance().singleShot(shownFor, [this]() {
      hide();
      deleteLater();
    });
  }

 private:
  std::unique_ptr<Timer> timer_;
};

// Returns the card's frame and hands its layout back through `body`; callers reach the frame again
// with body->parentWidget(). Without a glyph there is no header row and the title is not used, as
// for the card with the refresh interval and the switches.
QFrame* card(QWidget* parent, std::optional<Glyph> glyph, const QString& title, QVBoxLayout*& body) {
  auto* frame = new QFrame(parent);
  frame->setObjectName(QStringLiteral("card"));
  body = new QVBoxLayout(frame);
  body->setContentsMargins(20, 16, 20, 16);
  body->setSpacing(10);
  if (glyph) {
    auto* header = new QHBoxLayout;
    auto* icon = new QLabel(frame);
    icon->setObjectName(QStringLiteral("cardIcon"));
    // The label gets no picture here. restyle() finds it by its object name, reads the glyph from
    // this property and paints it in the current scheme's primary colour, so a new scheme needs no
    // new widgets.
    icon->setProperty("glyph", int(*glyph));
    header->addWidget(icon);
    auto* heading = new QLabel(title, frame);
    QFont f = heading->font();
    f.setBold(true);
    f.setPointSizeF(f.pointSizeF() * 1.15);
    heading->setFont(f);
    header->addWidget(heading, 1);
    body->addLayout(header);
  }
  return frame;
}

QLabel* description(QWidget* parent, const QString& text) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  // The style sheet in restyle() picks labels by this property, so the value must match its
  // selector there.
  label->setProperty("role", QStringLiteral("description"));
  return label;
}

// A labelled text field with an icon in front and a "Clear" button behind.
QLineEdit* field(QWidget* parent, QVBoxLayout* into, const QString& label, const QString& hint, Glyph glyph,
                 const QString& objectName) {
  auto* caption = new QLabel(label, parent);
  caption->setProperty("role", QStringLiteral("caption"));
  into->addWidget(caption);
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(objectName);
  edit->setPlaceholderText(hint);
  edit->setAccessibleName(label);
  edit->setMinimumHeight(36);
  // The order of the two actions matters: restyle() takes the first as the leading icon, with the
  // glyph stored on it, and the second as the clear button.
  QAction* lead = edit->addAction(glyphIcon(glyph), QLineEdit::LeadingPosition);
  lead->setProperty("glyph", int(glyph));
  QAction* clear = edit->addAction(glyphIcon(Glyph::close), QLineEdit::TrailingPosition);
  clear->setToolTip(QStringLiteral("Clear"));
  clear->setObjectName(objectName + QStringLiteral("Clear"));
  QObject::connect(clear, &QAction::triggered, edit, [edit]() { edit->clear(); });
  // The field's icon buttons are named for screen readers after what they do.
  for (QToolButton* b : edit->findChildren<QToolButton*>())
    b->setAccessibleName(b->defaultAction() == clear ? QStringLiteral("Clear ") + label : label);
  into->addWidget(edit);
  return edit;
}

// The tinted result box under the test button.
QFrame* resultBox(QWidget* parent, const QString& objectName, QLabel*& text) {
  // The text label comes back through `text`, while the icon label is looked up by its name
  // "resultIcon" whenever it is tinted. The box starts hidden and shows once refresh() or
  // refreshWorkflow() finds a result for it.
  auto* box = new QFrame(parent);
  box->setObjectName(objectName);
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(12, 10, 12, 10);
  auto* icon = new QLabel(box);
  icon->setObjectName(QStringLiteral("resultIcon"));
  row->addWidget(icon);
  text = new QLabel(box);
  text->setObjectName(QStringLiteral("resultText"));
  text->setWordWrap(true);
  text->setTextInteractionFlags(Qt::TextSelectableByMouse);
  row->addWidget(text, 1);
  box->hide();
  return box;
}

// A button of the home screen's kinds: "filled" (the main action), "outlined" or "text".
QPushButton* pillButton(const QString& text, const QString& kind, const QString& objectName, QWidget* parent) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(objectName);
  // `kind` selects the matching rules of the style sheet in restyle(); a value without rules there
  // would leave the button with the general QPushButton look.
  b->setProperty("kind", kind);
  b->setCursor(Qt::PointingHandCursor);
  b->setMinimumHeight(36);
  return b;
}

// Writes a colour for a style sheet with its opacity on a scale of 0 to 255, rounded down: an
// alpha of 0.12 gives int(30.6) = 30. Expects alpha between 0 and 1.
QString rgba(const QColor& c, double alpha) {
  return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(int(alpha * 255));
}

}  // namespace

// Builds the whole form first, fills in the stored values, and connects the signals that mark
// changes after that, so that loading a value does not count as an edit. The switches get their
// values at the end, through restyle() and refresh(), which need the widgets to exist; the state
// listener is added last for the same reason.
SettingsScreen::SettingsScreen(AppState& state, QWidget* parent) : QWidget(parent), state_(state) {
  setObjectName(QStringLiteral("settingsScreen"));
  setFocusPolicy(Qt::StrongFocus);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  // Title bar.
  auto* titleBar = new QWidget(this);
  auto* titleRow = new QHBoxLayout(titleBar);
  titleRow->setContentsMargins(8, 8, 16, 8);
  auto* back = new QToolButton(titleBar);
  back->setObjectName(QStringLiteral("backButton"));
  back->setIconSize(QSize(22, 22));
  back->setToolTip(QStringLiteral("Back"));
  back->setAccessibleName(QStringLiteral("Back"));
  back->setAutoRaise(true);
  back->setFixedSize(40, 40);
  back->setCursor(Qt::PointingHandCursor);
  backButton_ = back;
  connect(back, &QToolButton::clicked, this, &SettingsScreen::handleClose);
  titleRow->addWidget(back);
  auto* title = new QLabel(QStringLiteral("Settings"), titleBar);
  QFont tf = title->font();
  tf.setPointSizeF(tf.pointSizeF() * 1.4);
  title->setFont(tf);
  titleRow->addWidget(title, 1);
  outer->addWidget(titleBar);

  // A centred column, at most 680 wide, that scrolls.
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* content = new QWidget(scroll);
  auto* centre = new QHBoxLayout(content);
  auto* column = new QWidget(content);
  column->setMaximumWidth(680);
  centre->addStretch(1);
  // With stretches of 1, 100 and 1 the column takes nearly the full width of a narrow window. Once
  // it reaches its maximum of 680 the two side stretches share what is left, which keeps it in the
  // middle.
  centre->addWidget(column, 100);
  centre->addStretch(1);
  auto* col = new QVBoxLayout(column);
  col->setContentsMargins(16, 8, 16, 24);
  col->setSpacing(16);
  scroll->setWidget(content);
  outer->addWidget(scroll, 1);

  // 1. ComfyUI server.
  QVBoxLayout* body = nullptr;
  col->addWidget(card(column, Glyph::sparkle, QStringLiteral("ComfyUI Server"), body));
  // Later widgets of this section are created as children of the card, which card() did not hand
  // out under a name of its own but which owns the layout. The variable is set again for each
  // following card.
  QWidget* cardWidget = body->parentWidget();
  comfyDescription_ = description(cardWidget, QString());
  comfyDescription_->setObjectName(QStringLiteral("comfyDescription"));
  body->addWidget(comfyDescription_);
  comfyUrlField_ = field(cardWidget, body, QStringLiteral("Server URL"), AppSettings::defaultServerUrl(), Glyph::server,
                         QStringLiteral("comfyUrlField"));
  comfyUrlField_->setText(state_.settings().comfyUiServerUrl);
  auto* testRow = new QHBoxLayout;
  testButton_ = pillButton(QString(), QStringLiteral("outlined"), QStringLiteral("testButton"), cardWidget);
  connect(testButton_, &QPushButton::clicked, this, &SettingsScreen::testComfyConnection);
  testRow->addWidget(testButton_);
  auto* resetUrl = pillButton(QStringLiteral("Reset to default"), QStringLiteral("text"),
                              QStringLiteral("resetUrlButton"), cardWidget);
  // Just the field changes; the stored address stays until Save. The change of text runs the same
  // handlers as typing, so an old test result is cleared and the unsaved note is worked out again.
  connect(resetUrl, &QPushButton::clicked, this,
          [this]() { comfyUrlField_->setText(AppSettings::defaultServerUrl()); });
  testRow->addWidget(resetUrl);
  testRow->addStretch(1);
  body->addLayout(testRow);
  testMessageBox_ = resultBox(cardWidget, QStringLiteral("testMessageBox"), testMessageLabel_);
  body->addWidget(testMessageBox_);
  testErrorBox_ = resultBox(cardWidget, QStringLiteral("testErrorBox"), testErrorLabel_);
  body->addWidget(testErrorBox_);
  readinessBox_ = resultBox(cardWidget, QStringLiteral("readinessBox"), readinessLabel_);
  body->addWidget(readinessBox_);
  // Has to come after comfyDescription_ and readinessBox_ are made: the section ends with
  // refreshWorkflow(), which writes to both.
  buildWorkflowSection(cardWidget, body);

  // 2. Maps API key.
  col->addWidget(card(column, Glyph::map, QStringLiteral("Google Maps API Key"), body));
  cardWidget = body->parentWidget();
  body->addWidget(description(
      cardWidget, QStringLiteral("Google Maps JavaScript API key used for rendering the 3D photorealistic map view.")));
  mapsKeyField_ = field(cardWidget, body, QStringLiteral("Maps API Key"), build_config::defaultMapsApiKey(), Glyph::key,
                        QStringLiteral("mapsKeyField"));
  mapsKeyField_->setText(state_.mapsApiKey());
  // A key is a secret: masked unless the user asks to see it (someone may watch the screen).
  mapsKeyField_->setEchoMode(QLineEdit::Password);
  auto* showKey =
      pillButton(QStringLiteral("Show key"), QStringLiteral("text"), QStringLiteral("showKeyButton"), cardWidget);
  showKey->setCheckable(true);
  // Switches the display and leaves the text alone, so showing or hiding the key is not an unsaved
  // change.
  connect(showKey, &QPushButton::toggled, this, [this, showKey](bool shown) {
    mapsKeyField_->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
    showKey->setText(shown ? QStringLiteral("Hide key") : QStringLiteral("Show key"));
  });
  auto* resetKey = pillButton(QStringLiteral("Reset to default"), QStringLiteral("text"),
                              QStringLiteral("resetKeyButton"), cardWidget);
  connect(resetKey, &QPushButton::clicked, this,
          [this]() { mapsKeyField_->setText(build_config::defaultMapsApiKey()); });
  auto* keyRow = new QHBoxLayout;
  keyRow->addWidget(showKey);
  keyRow->addWidget(resetKey);
  keyRow->addStretch(1);
  body->addLayout(keyRow);

  // 3. The refresh interval, run at startup and usage counts.
  col->addWidget(card(column, std::nullopt, QString(), body));
  cardWidget = body->parentWidget();
  auto* refreshRow = new QHBoxLayout;
  auto* refreshText = new QVBoxLayout;
  auto* refreshTitle = new QLabel(QStringLiteral("New picture every"), cardWidget);
  QFont rf = refreshTitle->font();
  rf.setBold(true);
  refreshTitle->setFont(rf);
  refreshText->addWidget(refreshTitle);
  refreshText->addWidget(description(
      cardWidget, QStringLiteral("How often the webcam's picture is fetched again, from 1 to 60 minutes.")));
  refreshRow->addLayout(refreshText, 1);
  refreshMinutesField_ = new QSpinBox(cardWidget);
  refreshMinutesField_->setObjectName(QStringLiteral("refreshMinutesField"));
  refreshMinutesField_->setAccessibleName(QStringLiteral("New picture every (minutes)"));
  // The range is set before the value because a spin box forces a value into the range it has at
  // that moment, and its default range ends at 99. The signal is connected after setValue(), so
  // loading the stored minutes does not reach refreshDirty().
  refreshMinutesField_->setRange(AppState::kMinRefreshMinutes, AppState::kMaxRefreshMinutes);
  refreshMinutesField_->setSuffix(QStringLiteral(" min"));
  refreshMinutesField_->setMinimumHeight(36);
  refreshMinutesField_->setValue(state_.refreshMinutes());
  connect(refreshMinutesField_, &QSpinBox::valueChanged, this, &SettingsScreen::refreshDirty);
  refreshRow->addWidget(refreshMinutesField_);
  body->addLayout(refreshRow);

  auto* switchRow = new QHBoxLayout;
  auto* switchText = new QVBoxLayout;
  auto* switchTitle = new QLabel(QStringLiteral("Run at startup"), cardWidget);
  QFont sf = switchTitle->font();
  sf.setBold(true);
  switchTitle->setFont(sf);
  switchText->addWidget(switchTitle);
  switchText->addWidget(
      description(cardWidget, QStringLiteral("Launch Quorvel Wallpaper automatically when logging in.")));
  switchRow->addLayout(switchText, 1);
  runAtStartupSwitch_ = new Switch(cardWidget);
  runAtStartupSwitch_->setObjectName(QStringLiteral("runAtStartupSwitch"));
  runAtStartupSwitch_->setAccessibleName(QStringLiteral("Run at startup"));
  // Like every field here, a switch applies with Save.
  connect(runAtStartupSwitch_, &QAbstractButton::toggled, this, [this](bool on) {
    // A choice is pending while it differs from the state. With the state on, switching off stores
    // false; switching on again matches the state and empties the optional, so the change is no
    // longer counted as unsaved. The three switches below work the same way.
    pendingRunAtStartup_ = on == state_.runAtStartup() ? std::nullopt : std::optional<bool>(on);
    refreshDirty();
  });
  switchRow->addWidget(runAtStartupSwitch_);
  body->addLayout(switchRow);

  // Usage counts: what is sent, said in one sentence, and the choice to send nothing.
  auto* usageRow = new QHBoxLayout;
  auto* usageText = new QVBoxLayout;
  auto* usageTitle = new QLabel(QStringLiteral("Send anonymous usage counts"), cardWidget);
  usageTitle->setFont(sf);
  usageText->addWidget(usageTitle);
  usageText->addWidget(description(
      cardWidget,
      QStringLiteral("One count per start and per AI run goes to the project's counter, with no identifier; "
                     "the counter sees your network address and the time.")));
  usageRow->addLayout(usageText, 1);
  usageCountsSwitch_ = new Switch(cardWidget);
  usageCountsSwitch_->setObjectName(QStringLiteral("usageCountsSwitch"));
  usageCountsSwitch_->setAccessibleName(QStringLiteral("Send anonymous usage counts"));
  connect(usageCountsSwitch_, &QAbstractButton::toggled, this, [this](bool on) {
    pendingUsageCounts_ = on == state_.usageCountsOn() ? std::nullopt : std::optional<bool>(on);
    refreshDirty();
  });
  usageRow->addWidget(usageCountsSwitch_);
  body->addLayout(usageRow);

  // Framing by content for the places the rotation or the daylight brings up.
  auto* frameRow = new QHBoxLayout;
  auto* frameText = new QVBoxLayout;
  auto* frameTitle = new QLabel(QStringLiteral("Frame other places by what is in them"), cardWidget);
  frameTitle->setFont(sf);
  frameText->addWidget(frameTitle);
  frameText->addWidget(description(
      cardWidget, QStringLiteral("In rotation and when following the daylight, a place you never framed yourself is "
                                 "centred on the most interesting part of its picture instead of its middle.")));
  frameRow->addLayout(frameText, 1);
  autoFrameSwitch_ = new Switch(cardWidget);
  autoFrameSwitch_->setObjectName(QStringLiteral("autoFrameSwitch"));
  autoFrameSwitch_->setAccessibleName(QStringLiteral("Frame other places by what is in them"));
  connect(autoFrameSwitch_, &QAbstractButton::toggled, this, [this](bool on) {
    pendingAutoFrame_ = on == state_.autoFrameOthers() ? std::nullopt : std::optional<bool>(on);
    refreshDirty();
  });
  frameRow->addWidget(autoFrameSwitch_);
  body->addLayout(frameRow);

  // The lock screen: offered only where the desktop has a lock screen picture of its own.
  lockScreenRow_ = new QWidget(cardWidget);
  auto* lockRow = new QHBoxLayout(lockScreenRow_);
  lockRow->setContentsMargins(0, 0, 0, 0);
  auto* lockText = new QVBoxLayout;
  auto* lockTitle = new QLabel(QStringLiteral("The lock screen too"), lockScreenRow_);
  lockTitle->setFont(sf);
  lockText->addWidget(lockTitle);
  lockText->addWidget(
      description(lockScreenRow_, QStringLiteral("The lock screen shows the same picture as the desktop.")));
  lockRow->addLayout(lockText, 1);
  lockScreenSwitch_ = new Switch(lockScreenRow_);
  lockScreenSwitch_->setObjectName(QStringLiteral("lockScreenSwitch"));
  lockScreenSwitch_->setAccessibleName(QStringLiteral("The lock screen too"));
  connect(lockScreenSwitch_, &QAbstractButton::toggled, this, [this](bool on) {
    pendingLockScreen_ = on == state_.lockScreenOn() ? std::nullopt : std::optional<bool>(on);
    refreshDirty();
  });
  lockRow->addWidget(lockScreenSwitch_);
  // The answer is an optional: empty means it is not known yet, and the row stays hidden then just
  // as it does for false. refresh() reads it again later and shows the row if the answer has
  // become true.
  lockScreenRow_->setVisible(state_.lockScreenOffered().value_or(false));
  body->addWidget(lockScreenRow_);
  // Tests for an empty answer, not for false: a desktop already known to offer no lock screen
  // picture is not asked again.
  if (!state_.lockScreenOffered()) startDetached(state_.learnLockScreenOffered());

  col->addStretch(1);

  // 4. Close and save, in a bar under the scrolling column: on screen at every window size.
  auto* saveBar = new QFrame(this);
  saveBar->setObjectName(QStringLiteral("saveBar"));
  auto* buttons = new QHBoxLayout(saveBar);
  buttons->setContentsMargins(16, 8, 16, 8);
  unsavedNote_ = new QLabel(QStringLiteral("Unsaved changes"), saveBar);
  unsavedNote_->setObjectName(QStringLiteral("unsavedNote"));
  unsavedNote_->setVisible(false);
  // The hidden note keeps its place in the bar, so nothing shifts when it appears or goes while
  // the user types.
  QSizePolicy keepRoom = unsavedNote_->sizePolicy();
  keepRoom.setRetainSizeWhenHidden(true);
  unsavedNote_->setSizePolicy(keepRoom);
  buttons->addWidget(unsavedNote_);
  buttons->addStretch(1);
  auto* close = pillButton(QStringLiteral("Close"), QStringLiteral("outlined"), QStringLiteral("closeButton"), saveBar);
  connect(close, &QPushButton::clicked, this, &SettingsScreen::handleClose);
  buttons->addWidget(close);
  saveButton_ =
      pillButton(QStringLiteral("Save Settings"), QStringLiteral("filled"), QStringLiteral("saveButton"), saveBar);
  connect(saveButton_, &QPushButton::clicked, this, &SettingsScreen::saveSettings);
  buttons->addWidget(saveButton_);
  outer->addWidget(saveBar);

  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  // The shortcut fires while the focus is on this screen or inside it, so Escape in another part
  // of the window does not close the settings. showEvent() brings the focus in when it is not
  // there yet.
  escape->setContext(Qt::WidgetWithChildrenShortcut);
  connect(escape, &QShortcut::activated, this, &SettingsScreen::handleClose);

  // Connected after the stored texts are in place. The workflow fields exist by now, since
  // buildWorkflowSection() made them above.
  for (QLineEdit* f : {comfyUrlField_, mapsKeyField_, workflowFileField_})
    connect(f, &QLineEdit::textChanged, this, &SettingsScreen::refreshDirty);
  connect(workflowBox_, &QComboBox::currentIndexChanged, this, &SettingsScreen::refreshDirty);
  connect(checkpointBox_, &QComboBox::currentTextChanged, this, &SettingsScreen::refreshDirty);

  // A result is about the address it was tested with: editing the address clears it.
  connect(comfyUrlField_, &QLineEdit::textChanged, this, [this] {
    // Readiness needs no test of its own here, because testFlow() sets it just together with
    // testMessage_. After the first edit both results are empty, so further typing ends at this
    // line.
    if (!testMessage_ && !testError_) return;
    // The result goes, its room stays: nothing below moves under the pointer while typing.
    keepResultRoom(true);
    testMessage_.reset();
    testError_.reset();
    readiness_.reset();
    refresh();
    refreshWorkflow();
  });

  // Queued, so the restyle runs from the event loop once the code that announced the new scheme
  // has returned, and is dropped if the screen has been destroyed by then.
  connect(&theme::notifier(), &theme::Notifier::changed, this, &SettingsScreen::restyle, Qt::QueuedConnection);
  restyle();
  // Remembered before the user can change anything here; closeNow() hands it back to the state.
  statusAtOpen_ = state_.status();
  listenerId_ = state_.addListener([this]() { refresh(); });
  refresh();
}

// Applies the current colour scheme to the style sheet and to the icons, which carry their colour
// in their pixels and do not follow a style sheet. Called once from the constructor and again at
// each scheme change. It ends with refresh() and refreshWorkflow(), because they set the icons and
// tints that depend on the form's state.
void SettingsScreen::restyle() {
  const theme::Colors& c = theme::current();
  // Each literal is filled in before the parts are joined, so the second one starts again at %1.
  // In the first, the call with nine values fills %1 to %9, and the next call takes the lowest
  // markers left, %10 to %12. A new colour has to be added with this order in mind, or the later
  // ones move along by one.
  setStyleSheet(theme::iconButtonStyle() +
                QStringLiteral(
                    "QFrame#card { background: %1; border: 1px solid %2; border-radius: 12px; }"
                    "QFrame#saveBar { border: none; border-top: 1px solid %2; }"
                    "QLabel[role=\"description\"] { color: %3; }"
                    "QLabel[role=\"caption\"] { color: %4; font-size: 11px; }"
                    "QLineEdit { border: 1px solid %5; border-radius: 8px; padding: 0 4px; background: %6; color: %7; }"
                    "QLineEdit:focus { border: 2px solid %4; }"
                    "QPushButton { border-radius: 18px; padding: 0 20px; border: 2px solid transparent; }"
                    "QPushButton[kind=\"filled\"] { background: %4; color: %8; font-weight: 600; }"
                    "QPushButton[kind=\"filled\"]:hover { background: %9; }"
                    "QPushButton[kind=\"filled\"]:focus { border-color: %7; }"
                    "QPushButton[kind=\"outlined\"] { background: transparent; color: %4; border: 1px solid %5; }"
                    "QPushButton[kind=\"outlined\"]:hover, QPushButton[kind=\"text\"]:hover { background: %10; }"
                    "QPushButton[kind=\"outlined\"]:focus, QPushButton[kind=\"text\"]:focus { border: 2px solid %4; }"
                    "QPushButton[kind=\"text\"] { background: transparent; color: %4; padding: 0 12px; }"
                    "QPushButton:disabled { background: %11; color: %12; border-color: transparent; }")
                    .arg(c.surfaceContainerHigh.name(), c.outlineVariant.name(), c.onSurfaceVariant.name(),
                         c.primary.name(), c.outline.name(), c.field.name(), c.onSurface.name(), c.onPrimary.name(),
                         c.primary.lighter(112).name())
                    .arg(rgba(c.primary, 0.08), rgba(c.onSurface, 0.12), rgba(c.onSurface, 0.38)) +
                QStringLiteral("QFrame#testMessageBox { background: %1; border: 1px solid %2; border-radius: 8px; }"
                               "QFrame#testMessageBox QLabel { color: %3; }"
                               "QFrame#testErrorBox { background: %4; border: 1px solid %5; border-radius: 8px; }"
                               "QFrame#testErrorBox QLabel { color: %6; }")
                    .arg(rgba(c.success, 0.12), rgba(c.success, 0.4), c.success.name(), rgba(c.error, 0.12),
                         rgba(c.error, 0.4), c.error.name()));
  backButton_->setIcon(glyphIcon(Glyph::back, c.onSurface));
  for (QLabel* icon : findChildren<QLabel*>(QStringLiteral("cardIcon")))
    icon->setPixmap(glyphIcon(Glyph(icon->property("glyph").toInt()), c.primary).pixmap(20, 20));
  testMessageBox_->findChild<QLabel*>(QStringLiteral("resultIcon"))
      ->setPixmap(glyphIcon(Glyph::check, c.success).pixmap(18, 18));
  testErrorBox_->findChild<QLabel*>(QStringLiteral("resultIcon"))
      ->setPixmap(glyphIcon(Glyph::errorOutline, c.error).pixmap(18, 18));
  for (QLineEdit* edit : findChildren<QLineEdit*>()) {
    const QList<QAction*> actions = edit->actions();
    // The search also finds line edits without the two actions of field(), such as the workflow
    // file field and the ones inside the spin box and the editable checkpoint box. They are passed
    // over, as indexing their actions would run past the end.
    if (actions.size() >= 2) {
      actions[0]->setIcon(glyphIcon(Glyph(actions[0]->property("glyph").toInt()), c.onSurfaceVariant));
      actions[1]->setIcon(glyphIcon(Glyph::close, c.onSurfaceVariant));
    }
  }
  // The test button keeps one width for "Test connection" and "Testing…".
  testButton_->ensurePolished();
  // Measured after ensurePolished(), so the font is the one the style gives the button. The sum
  // includes the idle icon's 18 and the style sheet's padding of 20 on both sides: a longest text
  // of 100 gives a minimum of 170.
  const QFontMetrics fm(testButton_->font());
  const int text = std::max(fm.horizontalAdvance(QStringLiteral("Test connection")),
                            fm.horizontalAdvance(QStringLiteral("Testing…")));
  testButton_->setMinimumWidth(text + 18 + 8 + 2 * 20 + 4);
  saveButton_->ensurePolished();
  refresh();
  refreshWorkflow();
}

// The listener calls refresh() on a plain `this`, so it is removed before the widgets go. closed_
// tells a flow that still holds the screen to leave it alone.
SettingsScreen::~SettingsScreen() {
  closed_ = true;
  state_.removeListener(listenerId_);
}

void SettingsScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Escape works at once.
  if (!focusWidget() || !isAncestorOf(focusWidget())) setFocus(Qt::OtherFocusReason);
}

// Compares what Save would store with what is stored. An empty address stands for the default one,
// and the address is normalised first, so another spelling of the stored address is not a change.
// An empty key is not a change either, because saveFlow() does not store it. Surrounding spaces do
// not count in either field.
bool SettingsScreen::hasUnsavedChanges() const {
  const QString url = comfyUrlField_->text().trimmed();
  const QString normalised = ai::normalizedUrl(url.isEmpty() ? AppSettings::defaultServerUrl() : url);
  const QString key = mapsKeyField_->text().trimmed();
  return normalised != state_.settings().comfyUiServerUrl || (!key.isEmpty() && key != state_.mapsApiKey()) ||
         chosenWorkflow() != state_.settings().workflow || refreshMinutesField_->value() != state_.refreshMinutes() ||
         pendingRunAtStartup_.has_value() || pendingUsageCounts_.has_value() || pendingAutoFrame_.has_value() ||
         pendingLockScreen_.has_value();
}

// Runs at each edit, and repeats the description too, because that names the chosen checkpoint or
// file.
void SettingsScreen::refreshDirty() {
  if (!unsavedNote_) return;  // still being built
  unsavedNote_->setVisible(hasUnsavedChanges());
  refreshDescription();
}

// Reached from the back button, the Close button and Escape. A running save only gets a note to
// close afterwards; saveFlow() acts on it when it succeeds and drops it when it fails. Without
// changes the screen closes at once, otherwise the user is asked.
void SettingsScreen::handleClose() {
  if (saving_) {
    // The save under way finishes on its own; the screen goes when it is done.
    closeAfterSave_ = true;
    return;
  }
  if (!hasUnsavedChanges()) {
    closeNow();
    return;
  }
  // The question is already open: a second call must not stack another dialog on it.
  if (askBox_) return;
  // Window-modal and opened, not exec'd: the refresh cycle goes on meanwhile.
  auto* ask = new QMessageBox(QMessageBox::Question, QStringLiteral("Unsaved changes"),
                              QStringLiteral("Save the changes to the settings before going back?"),
                              QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, this);
  ask->setObjectName(QStringLiteral("unsavedDialog"));
  ask->setDefaultButton(QMessageBox::Save);
  ask->setAttribute(Qt::WA_DeleteOnClose);
  ask->setWindowModality(Qt::WindowModal);
  askBox_ = ask;
  connect(ask, &QMessageBox::finished, this, [this, ask] {
    // Forgotten before the answer is acted on: a save refused for its workflow file returns here
    // with the screen still open, and the next attempt to close must be able to ask again. Cancel
    // matches neither branch below and leaves the form as it was.
    askBox_.clear();
    const QMessageBox::StandardButton answer = ask->standardButton(ask->clickedButton());
    if (answer == QMessageBox::Save) {
      closeAfterSave_ = true;
      saveSettings();
    } else if (answer == QMessageBox::Discard) {
      closeNow();
    }
  });
  ask->open();
}

// The one way out of the screen, for an unchanged form, for Discard and after a successful save.
// Callers must not touch the screen after it. With closed_ set, a test that comes back late ends
// without showing its result, even if the object has not been deleted yet.
void SettingsScreen::closeNow() {
  // What the screen's own changes said ("Run at startup on") gives way to the wallpaper's
  // status again once the home layout is back.
  state_.statusBack(statusAtOpen_);
  // Set before the signal: the receiver may delete this screen.
  closed_ = true;
  Q_EMIT closeRequested();
}

// Brings the switches, the two busy buttons and the test results in line with the members and the
// app state. It can run at any time and any number of times, as it does at every notification of
// the state. It leaves the text fields alone, so a notification does not overwrite what the user
// is typing.
void SettingsScreen::refresh() {
  // A switch the user has not touched shows the state as it is now (it may change elsewhere).
  const bool runAtStartup = pendingRunAtStartup_.value_or(state_.runAtStartup());
  if (runAtStartupSwitch_->isChecked() != runAtStartup) {
    // Signals are blocked because this is a stored value being shown and not a choice by the user,
    // which is what the toggled handler is there to record.
    const QSignalBlocker block(runAtStartupSwitch_);
    runAtStartupSwitch_->setChecked(runAtStartup);
    runAtStartupSwitch_->update();
  }
  lockScreenRow_->setVisible(state_.lockScreenOffered().value_or(false));
  const bool lockScreen = pendingLockScreen_.value_or(state_.lockScreenOn());
  if (lockScreenSwitch_->isChecked() != lockScreen) {
    const QSignalBlocker block(lockScreenSwitch_);
    lockScreenSwitch_->setChecked(lockScreen);
    lockScreenSwitch_->update();
  }
  const bool autoFrame = pendingAutoFrame_.value_or(state_.autoFrameOthers());
  if (autoFrameSwitch_->isChecked() != autoFrame) {
    const QSignalBlocker block(autoFrameSwitch_);
    autoFrameSwitch_->setChecked(autoFrame);
    autoFrameSwitch_->update();
  }
  const bool usageCounts = pendingUsageCounts_.value_or(state_.usageCountsOn());
  if (usageCountsSwitch_->isChecked() != usageCounts) {
    const QSignalBlocker block(usageCountsSwitch_);
    usageCountsSwitch_->setChecked(usageCounts);
    usageCountsSwitch_->update();
  }

  // A button that is disabled while it works loses the focus to the next control; once it
  // works again the focus goes back to it, unless the user has put it elsewhere meanwhile.
  for (QPushButton* button : {testButton_, saveButton_}) {
    const bool busy = button == testButton_ ? testing_ : saving_;
    if (busy && button->isEnabled() && button->hasFocus()) {
      button->setEnabled(false);
      // Read after the button was disabled, because that is the moment Qt passes the focus on;
      // movedTo is then the control that got it. If the focus is still there when the work ends,
      // the user has not moved it, and the button takes it back. A button that goes busy without
      // the focus records nothing and gets none back.
      focusReturn_ = {button, QApplication::focusWidget()};
    } else if (!busy && !button->isEnabled()) {
      button->setEnabled(true);
      if (focusReturn_.button == button && QApplication::focusWidget() == focusReturn_.movedTo)
        button->setFocus(Qt::OtherFocusReason);
      if (focusReturn_.button == button) focusReturn_ = {};
    }
  }
  testButton_->setEnabled(!testing_);
  if (testing_) {
    testButton_->setText(QStringLiteral("Testing…"));
    // Created once and kept through repeated refreshes, so a notification during the test does not
    // restart the turning.
    if (!testSpinner_) testSpinner_ = new ButtonSpinner(testButton_, 14, theme::primary());
  } else {
    // Deleting a null pointer does nothing, so this branch also serves the ordinary refresh with
    // no spinner. The size and icon are set again because the spinner has replaced both.
    delete testSpinner_;
    testSpinner_ = nullptr;
    testButton_->setText(QStringLiteral("Test connection"));
    testButton_->setIconSize(QSize(18, 18));
    testButton_->setIcon(glyphIcon(Glyph::network, theme::primary()));
  }
  testMessageBox_->setVisible(testMessage_.has_value());
  testMessageLabel_->setText(testMessage_.value_or(QString()));
  testErrorBox_->setVisible(testError_.has_value());
  testErrorLabel_->setText(testError_.value_or(QString()));

  saveButton_->setEnabled(!saving_);
  if (saving_) {
    if (!saveSpinner_) saveSpinner_ = new ButtonSpinner(saveButton_, 16, theme::onPrimary());
  } else {
    delete saveSpinner_;
    saveSpinner_ = nullptr;
    saveButton_->setIconSize(QSize(18, 18));
    saveButton_->setIcon(glyphIcon(Glyph::save, theme::onPrimary()));
  }
}

// With `keep` true, the boxes visible now go on taking up their space once hidden; boxes that are
// not showing are skipped, so no gap opens for a result that was not there. With false the
// reservation is lifted from the three boxes. It has to be called before refresh() hides them, or
// it would find none visible.
void SettingsScreen::keepResultRoom(bool keep) {
  for (QWidget* box : {static_cast<QWidget*>(testMessageBox_), static_cast<QWidget*>(testErrorBox_),
                       static_cast<QWidget*>(readinessBox_)}) {
    if (!box || (keep && !box->isVisible())) continue;
    QSizePolicy policy = box->sizePolicy();
    policy.setRetainSizeWhenHidden(keep);
    box->setSizePolicy(policy);
  }
}

// Clears the previous result and shows the busy state before the flow starts. testing_ disables
// the button through refresh(), so a second click cannot start another test meanwhile.
void SettingsScreen::testComfyConnection() {
  keepResultRoom(false);  // the new result takes the room it needs
  testing_ = true;
  testMessage_.reset();
  testError_.reset();
  refresh();
  readiness_.reset();
  readinessOk_ = false;
  refreshWorkflow();
  startDetached(testFlow(QPointer<SettingsScreen>(this), comfyUrlField_->text().trimmed()));
}

// Checks the server with the workflow chosen at the start of the test. The address and the screen
// pointer are taken by value, so they live as long as the coroutine does.
QCoro::Task<> SettingsScreen::testFlow(QPointer<SettingsScreen> self, QString url) {
  const WorkflowChoice workflow = self->chosenWorkflow();
  auto checking = ai::checkServer(url, workflow);
  const ServerCheck check = co_await checking;
  // The user may have left during the wait. The pointer is null once the screen is destroyed, and
  // closed_ covers the time between closing and destruction.
  if (!self || self->closed_) co_return;
  self->testing_ = false;
  if (check.connection)
    self->testMessage_ = *check.connection;
  else if (check.notComfyUi)
    self->testError_ = QStringLiteral("This address answers, but it is not a ComfyUI server. Check the URL and port.");
  else
    self->testError_ = QStringLiteral("Could not connect to ComfyUI. Check URL and ensure server is running.");
  if (check.connection) {
    // The checkpoints the server offers, for the core-node workflow.
    const QString current = self->checkpointBox_->currentText();
    {
      // Emptying and refilling the box changes its text several times. With signals on, the steps
      // in between would reach the handlers as if the user had picked another checkpoint.
      const QSignalBlocker block(self->checkpointBox_);
      self->checkpointBox_->clear();
      self->checkpointBox_->addItems(check.checkpoints);
      // The user's choice survives even if the server does not list it. With "a" chosen and "b"
      // and "c" offered, the list becomes b, c, a and "a" stays chosen. With nothing chosen, "b"
      // is taken; with nothing offered either, the text stays empty.
      if (!current.isEmpty() && !check.checkpoints.contains(current)) self->checkpointBox_->addItem(current);
      self->checkpointBox_->setCurrentText(current.isEmpty() && !check.checkpoints.isEmpty() ? check.checkpoints.front()
                                                                                             : current);
    }
    // Gaps take precedence over a note. A note means no verdict on the workflow, so it is shown in
    // the error colour like a workflow that is not ready.
    if (check.gaps) {
      self->readiness_ = check.gaps->fullText();
      self->readinessOk_ = check.gaps->ready();
    } else if (check.note) {
      self->readiness_ = *check.note;
      self->readinessOk_ = false;
    }
  }
  self->refresh();
  self->refreshWorkflow();
}

// ---- Workflow ----------------------------------------------------------------------------

void SettingsScreen::buildWorkflowSection(QWidget* cardWidget, QVBoxLayout* body) {
  auto* caption = new QLabel(QStringLiteral("Workflow"), cardWidget);
  caption->setProperty("role", QStringLiteral("caption"));
  body->addWidget(caption);
  workflowBox_ = new QComboBox(cardWidget);
  workflowBox_->setObjectName(QStringLiteral("workflowBox"));
  workflowBox_->setAccessibleName(QStringLiteral("Workflow"));
  workflowBox_->setMinimumHeight(36);
  // The order of the items is a contract with WorkflowChoice::Kind: the enum value is used as the
  // index here and in chosenWorkflow(). A new kind needs its item at the same position, and the
  // clamp there raised.
  workflowBox_->addItem(QStringLiteral("Built-in (Qwen Image 2.1)"));
  workflowBox_->addItem(QStringLiteral("Core nodes with a checkpoint"));
  workflowBox_->addItem(QStringLiteral("My workflow file (Export (API) JSON)"));
  body->addWidget(workflowBox_);

  checkpointRow_ = new QWidget(cardWidget);
  auto* cpRow = new QHBoxLayout(checkpointRow_);
  cpRow->setContentsMargins(0, 0, 0, 0);
  auto* cpLabel = new QLabel(QStringLiteral("Checkpoint"), checkpointRow_);
  cpRow->addWidget(cpLabel);
  checkpointBox_ = new QComboBox(checkpointRow_);
  checkpointBox_->setObjectName(QStringLiteral("checkpointBox"));
  checkpointBox_->setAccessibleName(QStringLiteral("Checkpoint"));
  checkpointBox_->setEditable(true);
  checkpointBox_->setMinimumHeight(36);
  checkpointBox_->setToolTip(
      QStringLiteral("The server's checkpoints are listed once \"Test connection\" has reached it"));
  cpRow->addWidget(checkpointBox_, 1);
  body->addWidget(checkpointRow_);

  fileRow_ = new QWidget(cardWidget);
  auto* fRow = new QHBoxLayout(fileRow_);
  fRow->setContentsMargins(0, 0, 0, 0);
  workflowFileField_ = new QLineEdit(fileRow_);
  workflowFileField_->setObjectName(QStringLiteral("workflowFileField"));
  workflowFileField_->setAccessibleName(QStringLiteral("Workflow file"));
  workflowFileField_->setPlaceholderText(QStringLiteral("/path/to/workflow_api.json"));
  workflowFileField_->setMinimumHeight(36);
  fRow->addWidget(workflowFileField_, 1);
  auto* choose =
      pillButton(QStringLiteral("Choose…"), QStringLiteral("text"), QStringLiteral("chooseWorkflowButton"), fileRow_);
  fRow->addWidget(choose);
  body->addWidget(fileRow_);

  workflowErrorLabel_ = new QLabel(cardWidget);
  workflowErrorLabel_->setObjectName(QStringLiteral("workflowError"));
  workflowErrorLabel_->setWordWrap(true);
  workflowErrorLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  workflowErrorLabel_->setProperty("role", QStringLiteral("error"));
  body->addWidget(workflowErrorLabel_);

  // The stored choice.
  const WorkflowChoice& stored = state_.settings().workflow;
  workflowBox_->setCurrentIndex(int(stored.kind));
  // The list is empty until a test has reached the server, so the stored checkpoint is put in as
  // an item of its own.
  if (!stored.checkpoint.isEmpty()) {
    checkpointBox_->addItem(stored.checkpoint);
    checkpointBox_->setCurrentText(stored.checkpoint);
  }
  workflowFileField_->setText(stored.path);

  // Connected after the stored choice is restored, so opening the screen does not read the
  // workflow file. Earlier verdicts belong to the workflow they were made for and are dropped. A
  // path already filled in is checked at once; an empty one is not complained about yet, as the
  // user has only just switched to it.
  connect(workflowBox_, &QComboBox::currentIndexChanged, this, [this] {
    workflowError_.reset();
    readiness_.reset();
    if (workflowBox_->currentIndex() == int(WorkflowChoice::Kind::file) && !workflowFileField_->text().isEmpty())
      checkWorkflowFile();
    refreshWorkflow();
  });
  // Waits for Enter or the loss of focus, so the file is not read for every letter of a half-typed
  // path.
  connect(workflowFileField_, &QLineEdit::editingFinished, this, [this] {
    readiness_.reset();
    checkWorkflowFile();
    refreshWorkflow();
  });
  connect(checkpointBox_, &QComboBox::currentTextChanged, this, [this] {
    if (!readiness_) return;
    readiness_.reset();
    refreshWorkflow();
  });
  connect(choose, &QPushButton::clicked, this, &SettingsScreen::chooseWorkflowFile);
  refreshWorkflow();
}

// Turns the widgets into the choice to store. Just the field of the selected kind is filled in, so
// a checkpoint typed before switching to another kind neither counts as a change nor gets saved.
// The clamp turns the index -1 of a box without a selection into 0.
WorkflowChoice SettingsScreen::chosenWorkflow() const {
  WorkflowChoice choice;
  choice.kind = WorkflowChoice::Kind(std::clamp(workflowBox_->currentIndex(), 0, 2));
  if (choice.kind == WorkflowChoice::Kind::core) choice.checkpoint = checkpointBox_->currentText().trimmed();
  if (choice.kind == WorkflowChoice::Kind::file) choice.path = workflowFileField_->text().trimmed();
  return choice;
}

// Tries to read the file and keeps the reason in workflowError_ if that fails; what was read is
// not kept. Returns true when there is no error. The label is not updated here, so callers follow
// up with refreshWorkflow().
bool SettingsScreen::checkWorkflowFile() {
  workflowError_.reset();
  const QString path = workflowFileField_->text().trimmed();
  if (path.isEmpty()) {
    workflowError_ = QStringLiteral("Choose the workflow file (ComfyUI's \"Export (API)\" JSON)");
    return false;
  }
  try {
    readWorkflowFile(path);
  } catch (const FormatError& e) {
    workflowError_ = e.message();
  } catch (const std::exception& e) {
    workflowError_ = errorText(e);
  }
  return !workflowError_;
}

void SettingsScreen::chooseWorkflowFile() {
  const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Workflow file"), workflowFileField_->text(),
                                                    QStringLiteral("ComfyUI API workflow (*.json);;All files (*)"));
  if (path.isEmpty()) return;
  // Setting the text in code does not emit editingFinished, so the check that follows typing has
  // to be made here as well. A cancelled dialog gives an empty path and has returned above with
  // the field unchanged.
  workflowFileField_->setText(path);
  readiness_.reset();
  checkWorkflowFile();
  refreshWorkflow();
}

// Names the workflow as chosen on screen, saved or not. With the file /home/me/fill.json the
// sentence says "your workflow fill.json".
void SettingsScreen::refreshDescription() {
  const WorkflowChoice chosen = chosenWorkflow();
  QString running;
  if (chosen.kind == WorkflowChoice::Kind::core)
    running = chosen.checkpoint.isEmpty()
                  ? QStringLiteral("ComfyUI's core nodes with the checkpoint you choose below")
                  : QStringLiteral("ComfyUI's core nodes with the checkpoint ") + chosen.checkpoint;
  else if (chosen.kind == WorkflowChoice::Kind::file)
    running = chosen.path.isEmpty() ? QStringLiteral("your own workflow file")
                                    : QStringLiteral("your workflow ") + QFileInfo(chosen.path).fileName();
  else
    running = QStringLiteral("the built-in Qwen Image Edit 2.1 workflow");
  const QString text = QStringLiteral("URL of the ComfyUI server running ") + running +
                       QStringLiteral(", for AI upsampling and aspect-ratio fill.");
  // Runs at each keystroke, so an unchanged sentence is not set again and costs no new layout.
  if (comfyDescription_->text() != text) comfyDescription_->setText(text);
}

// Shows the row that belongs to the chosen kind, then the file error and the readiness verdict. It
// complements refresh(), which does not touch these widgets: after changing workflowError_,
// readiness_ or readinessOk_, this is the method to call.
void SettingsScreen::refreshWorkflow() {
  refreshDescription();
  const int kind = workflowBox_->currentIndex();
  checkpointRow_->setVisible(kind == int(WorkflowChoice::Kind::core));
  fileRow_->setVisible(kind == int(WorkflowChoice::Kind::file));
  workflowErrorLabel_->setVisible(workflowError_.has_value());
  workflowErrorLabel_->setText(workflowError_.value_or(QString()));
  workflowErrorLabel_->setStyleSheet(QStringLiteral("color: %1;").arg(theme::current().error.name()));
  readinessBox_->setVisible(readiness_.has_value());
  readinessLabel_->setText(readiness_.value_or(QString()));
  // Green when the workflow can run there, red when it cannot or was not checked.
  const theme::Colors& c = theme::current();
  const QColor tint = readinessOk_ ? c.success : c.error;
  readinessBox_->setStyleSheet(QStringLiteral("QFrame#readinessBox { background: %1; border: 1px solid %2; "
                                              "border-radius: 8px; } QFrame#readinessBox QLabel { color: %3; }")
                                   .arg(rgba(tint, 0.12), rgba(tint, 0.4), tint.name()));
  readinessBox_->findChild<QLabel*>(QStringLiteral("resultIcon"))
      ->setPixmap(glyphIcon(readinessOk_ ? Glyph::check : Glyph::errorOutline, tint).pixmap(18, 18));
}

void SettingsScreen::saveSettings() {
  // A workflow file that cannot be used is not stored, and neither is anything else: the
  // user sees why and keeps every field as typed.
  if (workflowBox_->currentIndex() == int(WorkflowChoice::Kind::file) && !checkWorkflowFile()) {
    refreshWorkflow();
    // The save may have come from the question at closing. Without this reset the wish to close
    // would linger, and a later successful save would close the screen unasked.
    closeAfterSave_ = false;
    new Snackbar(window(), QStringLiteral("Could not save settings: ") + *workflowError_, std::chrono::seconds(4));
    return;
  }
  const WorkflowChoice workflow = chosenWorkflow();
  // Set before refresh(), which disables the Save button on it, so a second save cannot start from
  // the button while this one runs.
  saving_ = true;
  refresh();
  // Filled by position, with four optional switches in a row: swapping two of them would still
  // compile and store one switch's value as another's. It is a copy, so edits made during the save
  // do not slip into it.
  Pending pending{refreshMinutesField_->value(), pendingRunAtStartup_, pendingUsageCounts_, pendingAutoFrame_,
                  pendingLockScreen_};
  startDetached(saveFlow(QPointer<SettingsScreen>(this), &state_, comfyUrlField_->text().trimmed(),
                         mapsKeyField_->text().trimmed(), workflow, pending));
}

// Stores the form step by step. The state is passed apart from the screen because the save goes on
// without it: `self` is used just for display, and `alive` tells after a wait whether the state
// still exists. The steps are not undone together: if the address fails, the minutes and switches
// stay stored, while the key and the workflow are not tried.
QCoro::Task<> SettingsScreen::saveFlow(QPointer<SettingsScreen> self, AppState* state, QString url, QString key,
                                       WorkflowChoice workflow, Pending pending) {
  auto alive = state->aliveFlag();
  std::exception_ptr failure;
  // The choices kept in the state file first: they cannot fail the way a settings file can.
  state->setRefreshMinutes(pending.refreshMinutes);
  if (pending.usageCounts) state->setUsageCounts(*pending.usageCounts);
  if (pending.autoFrame) state->setAutoFrameOthers(*pending.autoFrame);
  if (pending.lockScreen) state->setLockScreenOn(*pending.lockScreen);
  // The state has these values now, so they are no longer pending. This happens before the first
  // wait, so no click of the user can come in between and be wiped out.
  if (self) {
    self->pendingUsageCounts_.reset();
    self->pendingAutoFrame_.reset();
    self->pendingLockScreen_.reset();
  }
  if (pending.runAtStartup) {
    auto setting = state->setRunAtStartup(*pending.runAtStartup);
    co_await setting;
    // The state may have been destroyed during the wait; touching it through the plain pointer
    // would then be invalid. The same test follows the other waits before the next use.
    if (!*alive) co_return;
    // A refused change shows as the switch flipping back.
    if (self) self->pendingRunAtStartup_.reset();
  }
  try {
    auto storingUrl = state->setComfyUiServerUrl(url);
    co_await storingUrl;
    if (!*alive) co_return;
    // An empty field keeps the stored key instead of erasing it, in step with hasUnsavedChanges().
    if (!key.isEmpty()) {
      auto storingKey = state->setMapsApiKey(key);
      co_await storingKey;
    }
    if (*alive) {
      auto storingWorkflow = state->setAiWorkflow(workflow);
      co_await storingWorkflow;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self || self->closed_) co_return;
  self->saving_ = false;
  self->refresh();
  // Compares again instead of hiding the note: a field edited while the save ran is unsaved and
  // has to say so.
  self->refreshDirty();
  QWidget* window = self->window();
  if (failure) {
    // The screen stays open after a failure, so the user can read the reason and try again with
    // the fields as typed.
    self->closeAfterSave_ = false;
    new Snackbar(window, QStringLiteral("Could not save settings: ") + errorText(failure), std::chrono::seconds(4));
    co_return;
  }
  new Snackbar(window, QStringLiteral("Settings saved"), std::chrono::seconds(2));
  // Comes last because closing may delete the screen. The message above belongs to the window and
  // stays up for its two seconds.
  if (self->closeAfterSave_) self->closeNow();
}

}  // namespace quorvel
