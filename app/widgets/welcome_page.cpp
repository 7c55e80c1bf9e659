#include "app/widgets/welcome_page.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/widgets/theme.h"

namespace quorvel {

namespace {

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
  const theme::Colors& c = theme::current();
  setStyleSheet(QStringLiteral("QFrame#welcomePage { background: %1; }"
                               "QFrame#welcomePage QLabel { color: %2; background: transparent; }"
                               "QFrame#welcomePage QLabel#welcomeSmall { color: %3; }"
                               "QFrame#welcomePage QCheckBox { color: %2; spacing: 10px; }"
                               "QFrame#welcomePage QScrollArea, QFrame#welcomePage #welcomeColumn "
                               "{ background: transparent; border: none; }"
                               "QPushButton { border-radius: 18px; padding: 8px 18px; border: 1px solid %4; "
                               "color: %5; background: transparent; }"
                               "QPushButton:default { background: %5; color: %6; border: none; }"
                               "QPushButton:focus { border: 2px solid %7; }")
                    .arg(c.surface.name(), c.onSurface.name(), c.onSurfaceVariant.name(), c.outline.name(),
                         c.primary.name(), c.onPrimary.name(), c.onSurface.name()));

  // A column of readable width in the middle; in a small window it scrolls.
  auto* scroll = new QScrollArea(this);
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
  centre->addWidget(body, 100);
  centre->addStretch(1);

  auto* title = paragraph(QStringLiteral("Welcome to Quorvel Wallpaper"), QStringLiteral("welcomeTitle"), holder);
  QFont tf = title->font();
  tf.setPointSizeF(tf.pointSizeF() * 1.5);
  tf.setWeight(QFont::Bold);
  title->setFont(tf);
  column->addStretch(1);
  column->addWidget(title);
  column->addWidget(paragraph(QStringLiteral("Your desktop shows a fresh photo from a public webcam at a place you "
                                             "pick.\nEvery two minutes a new still comes, cropped to your screen."),
                              QStringLiteral("welcomeWhat"), holder));
  column->addWidget(paragraph(whereItLives(inTray), QStringLiteral("welcomeWhere"), holder));

  column->addSpacing(6);
  usage_ = new QCheckBox(QStringLiteral("&Send anonymous usage counts"), holder);
  usage_->setObjectName(QStringLiteral("welcomeUsageCounts"));
  usage_->setAccessibleName(QStringLiteral("Send anonymous usage counts"));
  usage_->setChecked(usageCountsPreset);
  column->addWidget(usage_);
  QString what = QStringLiteral(
                     "One count per start and one per AI run go to %1, with no identifier; it sees your network "
                     "address and the time. Nothing has been sent yet. Settings can change this at any time.")
                     .arg(collector.isEmpty() ? QStringLiteral("the project's counter") : collector);
  if (!usageCountsPreset) what += QStringLiteral(" Off to begin with: your environment asks not to be tracked.");
  column->addWidget(paragraph(what, QStringLiteral("welcomeSmall"), holder));
  usage_->setAccessibleDescription(what);

  column->addSpacing(6);
  column->addWidget(
      paragraph(QStringLiteral("Where do you want to find your first place?"), QStringLiteral("welcomeStart"), holder));
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(10);
  search_ = new QPushButton(QStringLiteral("Search the &list"), holder);
  search_->setObjectName(QStringLiteral("welcomeSearch"));
  search_->setDefault(true);
  search_->setAutoDefault(true);
  auto* map = new QPushButton(QStringLiteral("Pick on the &map"), holder);
  map->setObjectName(QStringLiteral("welcomeMap"));
  map->setAutoDefault(true);
  for (QPushButton* b : {search_, map}) b->setCursor(Qt::PointingHandCursor);
  connect(search_, &QPushButton::clicked, this, [this] { answer(Start::search); });
  connect(map, &QPushButton::clicked, this, [this] { answer(Start::map); });
  buttons->addWidget(search_);
  buttons->addWidget(map);
  buttons->addStretch(1);
  column->addLayout(buttons);
  column->addStretch(1);

  if (parent) parent->installEventFilter(this);
  place();
  raise();
  search_->setFocus(Qt::OtherFocusReason);
}

void WelcomePage::answer(Start start) {
  Answer a{usage_->isChecked(), start};
  hide();
  if (auto done = std::exchange(onAnswered, nullptr)) done(a);
}

bool WelcomePage::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parent() && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) {
    place();
    raise();
  }
  return QFrame::eventFilter(watched, event);
}

void WelcomePage::place() {
  if (parentWidget()) setGeometry(parentWidget()->rect());
}

}  // namespace quorvel
