/*
 * Shows a short message in a bar near the bottom of its parent, with a button to copy related text
 * and one to close it. showMessage() fills the labels, shows and places the bar, then starts or
 * drops the hide timer. The owner calls place() again when the parent's size or the bottom margin
 * changes.
 */
#include "app/widgets/toast.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

#include "app/platform/clock.h"
#include "app/widgets/controls.h"
#include "app/widgets/icons.h"
#include "app/widgets/theme.h"

namespace quorvel {

Toast::Toast(QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("toast"));
  setAttribute(Qt::WA_StyledBackground);
  const theme::Colors& c = theme::current();
  setStyleSheet(QStringLiteral("QFrame#toast { background: %1; border-radius: 8px; }"
                               "QFrame#toast QLabel { color: %2; background: transparent; }"
                               "QFrame#toast QPushButton { color: %3; background: transparent; border: none;"
                               " font-weight: 600; padding: 4px 8px; }")
                    .arg(c.inverseSurface.name(), c.inverseOnSurface.name(), c.inversePrimary.name()));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(14, 8, 8, 8);
  row->setSpacing(8);
  text_ = new QLabel(this);
  text_->setObjectName(QStringLiteral("toastText"));
  text_->setWordWrap(true);
  // Plain text keeps a message containing angle brackets from being read as markup.
  text_->setTextFormat(Qt::PlainText);
  text_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  auto* copy = new QPushButton(QStringLiteral("Copy"), this);
  copy->setObjectName(QStringLiteral("toastCopy"));
  copy->setCursor(Qt::PointingHandCursor);
  connect(copy, &QPushButton::clicked, this, [this] { QApplication::clipboard()->setText(copyable_); });
  copy_ = copy;
  auto* close = iconButton(icons::Glyph::close, QStringLiteral("Close"), QStringLiteral("toastClose"), this, 28, 16);
  close->setIcon(icons::icon(icons::Glyph::close, c.inverseOnSurface));
  // onClosed runs only for this button, not when the timer hides the toast.
  connect(close, &QAbstractButton::clicked, this, [this] {
    hide();
    if (onClosed) onClosed();
  });
  row->addWidget(text_, 1);
  row->addWidget(copy);
  row->addWidget(close);
  hide();
}

Toast::~Toast() = default;

void Toast::showMessage(const QString& message, const QString& copyable, bool sticky) {
  text_->setText(message);
  copyable_ = copyable;
  copy_->setVisible(!copyable.isEmpty());
  show();
  raise();
  // Comes after the text and the Copy button are set, as both affect the height needed. A new
  // timer replaces the old one, so a second message gets its full time.
  place(bottomMargin_);
  if (sticky)
    hideTimer_.reset();
  else
    hideTimer_ = Clock::instance().singleShot(kShownFor, [this] { hide(); });
}

QString Toast::message() const { return text_->text(); }

void Toast::place(int bottomMargin) {
  bottomMargin_ = bottomMargin;
  if (!parentWidget()) return;
  // A parent 400 wide gives 376, one 1000 wide the cap of 560. If the layout reports no height for
  // that width, the size hint serves instead.
  const int w = std::min(parentWidget()->width() - 24, 560);
  const int h = heightForWidth(w) > 0 ? heightForWidth(w) : sizeHint().height();
  setGeometry((parentWidget()->width() - w) / 2, parentWidget()->height() - bottomMargin - h - 8, w, h);
}

}  // namespace quorvel
