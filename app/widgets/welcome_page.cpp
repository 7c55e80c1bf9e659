/*
 * Lays a welcome page over its parent that explains the app, asks whether usage counts may be sent
 * and offers two ways to find a first place. The constructor builds it all, and an event filter on
 * the parent keeps the page at the parent's size and on top. Both buttons lead to the same step,
 * which hides the page and hands the check box's state and the chosen way to onAnswered. Nothing
 * is stored or sent here; acting on the answer is up to the receiver. The colours come from the
 * current theme and are set again when it changes.
 */
#include "app/widgets/welcome_page.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/widgets/checkbox.h"
#include "app/widgets/theme.h"

namespace quorvel {

namespace {

// The check box in the app's own look (the accent box with a white tick), legible in both
// schemes, and its whole row a target.
class ConsentBox final : public QCheckBox {
 public:
  ConsentBox(const QString& text, QWidget* parent) : QCheckBox(text, parent) {
    setCursor(Qt::PointingHandCursor);
    // Has the box repainted when the pointer enters or leaves, which the hover tint in paintEvent
    // relies on.
    setAttribute(Qt::WA_Hover);
  }
  QSize sizeHint() const override {
    // Measured with the mnemonic flag, so the ampersand in the text adds no width. A text of 200
    // by 17 gives 236 by 32, the minimum height winning over 25.
    const QSize text = fontMetrics().size(Qt::TextShowMnemonic, this->text());
    return {kText + text.width() + 4, std::max(kHeight, text.height() + 8)};
  }
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The box's left edge on the column's, like the text above it.
    const QPointF c(11.0, height() / 2.0);
    // The box runs from x 3 to 19. The halo below is 3 wider on each side, from 0 to 22, so it is
    // not cut off at the left and stays clear of the text at 32.
    const QRectF box(c.x() - 8, c.y() - 8, 16, 16);
    if (underMouse() || hasFocus()) {
      // Focus wins over hover: it adds the ring and the stronger tint, while the pointer alone
      // gives a fainter tint without an outline.
      p.setPen(hasFocus() ? QPen(theme::focusRing(), 2) : Qt::NoPen);
      p.setBrush(theme::withAlpha(isChecked() ? theme::primary() : theme::onSurface(), hasFocus() ? 0.12 : 0.08));
      p.drawRoundedRect(box.adjusted(-3, -3, 3, 3), 5, 5);
    }
    drawCheckBox(p, c, isChecked());
    p.setPen(theme::onSurface());
    p.drawText(QRect(kText, 0, width() - kText, height()), Qt::AlignVCenter | Qt::TextShowMnemonic, text());
  }

 private:
  static constexpr int kHeight = 32;
  static constexpr int kText = 32;  // where the text starts
};

// The name ties a label to its rule in restyle, such as the one for welcomeSmall. Plain text is
// set because a label otherwise guesses the format, and text passed in, like the collector's name,
// could be taken for markup.
QLabel* paragraph(const QString& text, const QString& name, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(name);
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  return label;
}

}  // namespace

QString WelcomePage::whereItLives(bool inTray) {
  if (inTray)
    return QStringLiteral(
        "It lives in the tray: closing the window keeps it running, and its tray icon brings the window back.");
  return QStringLiteral("Closing the window keeps it running; start it again to bring it back. Ctrl+Q quits.");
}

WelcomePage::WelcomePage(QWidget* parent, bool usageCountsPreset, bool inTray, const QString& collector)
    : QFrame(parent) {
  setObjectName(QStringLiteral("welcomePage"));
  setAttribute(Qt::WA_StyledBackground);
  setAccessibleName(QStringLiteral("Welcome to Quorvel Wallpaper"));
  restyle();
  // The desktop may switch between light and dark while the page is open.
  connect(&theme::notifier(), &theme::Notifier::changed, this, [this] {
    restyle();
    update();
  });

  // A column of readable width in the middle; in a small window it scrolls.
  auto* scroll = new QScrollArea(this);
  // The column follows the width of the scroll area, so that text wraps instead of running off to
  // a side that has no scroll bar.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(scroll);
  auto* holder = new QWidget(scroll);
  holder->setObjectName(QStringLiteral("welcomeColumn"));
  scroll->setWidget(holder);
  auto* centre = new QHBoxLayout(holder);
  centre->setContentsMargins(24, 24, 24, 24);
  auto* body = new QWidget(holder);
  body->setMaximumWidth(560);
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  centre->addStretch(1);
  // The large stretch gives the body nearly all the width until it reaches its maximum of 560; the
  // rest is shared by the two sides. A window 1048 wide has 1000 inside the margins, so 220 stay
  // free on each side.
  centre->addWidget(body, 100);
  centre->addStretch(1);

  auto* title = paragraph(QStringLiteral("Welcome to Quorvel Wallpaper"), QStringLiteral("welcomeTitle"), holder);
  QFont tf = title->font();
  tf.setPointSizeF(tf.pointSizeF() * 1.5);
  tf.setWeight(QFont::Bold);
  title->setFont(tf);
  // Together with the stretch at the end of the column, this centres the content vertically when
  // there is room to spare.
  column->addStretch(1);
  column->addWidget(title);
  column->addWidget(paragraph(QStringLiteral("Your desktop shows a fresh photo from a public webcam at a place you "
                                             "pick.\nEvery two minutes a new still comes, cropped to your screen."),
                              QStringLiteral("welcomeWhat"), holder));
  column->addWidget(paragraph(whereItLives(inTray), QStringLiteral("welcomeWhere"), holder));

  column->addSpacing(6);
  usage_ = new ConsentBox(QStringLiteral("&Send anonymous usage counts"), holder);
  usage_->setObjectName(QStringLiteral("welcomeUsageCounts"));
  // Set separately because the visible text has an ampersand to mark its shortcut letter.
  usage_->setAccessibleName(QStringLiteral("Send anonymous usage counts"));
  usage_->setChecked(usageCountsPreset);
  column->addWidget(usage_);
  QString what = QStringLiteral(
                     "One count per start and one per AI run go to %1, with no identifier; it sees your network "
                     "address and the time. Nothing has been sent yet. Settings can change this at any time.")
                     .arg(collector.isEmpty() ? QStringLiteral("the project's counter") : collector);
  if (!usageCountsPreset) what += QStringLiteral(" Off to begin with: your environment asks not to be tracked.");
  column->addWidget(paragraph(what, QStringLiteral("welcomeSmall"), holder));
  // Gives the box the small print below it as its description, so a screen reader can offer it
  // along with the choice. It has to come after the last addition to the text.
  usage_->setAccessibleDescription(what);

  column->addSpacing(6);
  column->addWidget(
      paragraph(QStringLiteral("Where do you want to find your first place?"), QStringLiteral("welcomeStart"), holder));
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(10);
  search_ = new QPushButton(QStringLiteral("Search the &list"), holder);
  search_->setObjectName(QStringLiteral("welcomeSearch"));
  // The default flag is what the QPushButton:default rule in restyle matches, so this button
  // starts out filled and the other outlined.
  search_->setDefault(true);
  search_->setAutoDefault(true);
  map_ = new QPushButton(QStringLiteral("Pick on the &map"), holder);
  map_->setObjectName(QStringLiteral("welcomeMap"));
  map_->setAutoDefault(true);
  for (QPushButton* b : {search_, map_}) b->setCursor(Qt::PointingHandCursor);
  connect(search_, &QPushButton::clicked, this, [this] { answer(Start::search); });
  connect(map_, &QPushButton::clicked, this, [this] { answer(Start::map); });
  buttons->addWidget(search_);
  buttons->addWidget(map_);
  buttons->addStretch(1);
  column->addLayout(buttons);
  column->addStretch(1);

  // A child is not told when its parent is resized, so the page watches the parent's events.
  // Without a parent there is nothing to watch, and place does nothing.
  if (parent) parent->installEventFilter(this);
  place();
  raise();
  // Focus starts on the search button rather than on the check box, which comes first in the Tab
  // order.
  search_->setFocus(Qt::OtherFocusReason);
}

// The selectors match the object names given in the constructor, so a name must be changed in both
// places. The focus rule stands last because it has to override the default rule's missing border
// when the default button has the focus.
void WelcomePage::restyle() {
  const theme::Colors& c = theme::current();
  setStyleSheet(
      QStringLiteral("QFrame#welcomePage { background: %1; }"
                     "QFrame#welcomePage QLabel { color: %2; background: transparent; }"
                     "QFrame#welcomePage QLabel#welcomeSmall { color: %3; }"
                     "QFrame#welcomePage QScrollArea, QFrame#welcomePage #welcomeColumn "
                     "{ background: transparent; border: none; }"
                     "QPushButton { border-radius: 16px; padding: 7px 18px; min-height: 18px; border: 1px solid %4; "
                     "color: %5; background: transparent; }"
                     "QPushButton:default { background: %5; color: %6; border: none; }"
                     "QPushButton:focus { border: 2px solid %7; }")
          .arg(c.surface.name(), c.onSurface.name(), c.onSurfaceVariant.name(), c.outline.name(), c.primary.name(),
               c.onPrimary.name(), c.onSurface.name()));
}

void WelcomePage::answer(Start start) {
  // The state is read first, and the callback is taken out of onAnswered before it is called, so a
  // second click finds nothing left to call.
  Answer a{usage_->isChecked(), start};
  hide();
  if (auto done = std::exchange(onAnswered, nullptr)) done(a);
}

bool WelcomePage::eventFilter(QObject* watched, QEvent* event) {
  // Raised as well as resized, so that it stays above its siblings. The event itself is not held
  // back; the parent still handles it.
  if (watched == parent() && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) {
    place();
    raise();
  }
  return QFrame::eventFilter(watched, event);
}

// Keeps Tab and Shift+Tab going round the page's three controls, so the focus cannot move to
// widgets the page covers. Returning true tells Qt that the move has been made.
bool WelcomePage::focusNextPrevChild(bool next) {
  const QList<QWidget*> chain = {usage_, search_, map_};
  const qsizetype at = chain.indexOf(focusWidget());
  const qsizetype n = chain.size();
  // Adding n - 1 steps back without a negative remainder: from the check box at 0, (0 + 2) % 3 is
  // 2, the map button, and forward from there (2 + 1) % 3 is 0. If the focus is on none of the
  // three, it goes to the check box.
  chain[at < 0 ? 0 : (at + (next ? 1 : n - 1)) % n]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  return true;
}

void WelcomePage::place() {
  if (parentWidget()) setGeometry(parentWidget()->rect());
}

}  // namespace quorvel
