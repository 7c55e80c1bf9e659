/*
 * Builds the pane from three parts: a bar of buttons, a stack that holds either the list or a
 * message, and a section of unusable entries below. The favourites filter lives in the model: the
 * button writes it there, and sync() reads it back to set the button, its text and the page of the
 * stack. A model reset calls sync() too, so a change made elsewhere reaches this pane.
 * setUnusable() works apart from that and rebuilds its rows only when the entries differ. Presses
 * on Add, Edit and Remove go out through callbacks, which may be left unset.
 */
#include "app/widgets/list_pane.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/providers/app_state.h"
#include "app/widgets/rotation_menu.h"
#include "app/widgets/theme.h"
#include "app/widgets/webcam_tile.h"

namespace quorvel {

QHash<QString, PlaceMarks> placeMarks(const AppState& state) {
  QHash<QString, PlaceMarks> marks;
  // One reading of the clock serves all places, so their frozen notices are judged at the same
  // moment.
  const WallTime now = Clock::instance().now();
  for (const Webcam& w : state.webcams()) {
    PlaceMarks m;
    m.favourite = state.isFavourite(w.uri);
    m.failure = state.placeHealth().failureText(w.uri);
    m.frozen = state.placeHealth().frozenText(w.uri, now);
    // A place with nothing to mark is left out, so a uri that is not in the hash means no star, no
    // failure and no frozen notice.
    if (m.favourite || !m.failure.isEmpty() || !m.frozen.isEmpty()) marks.insert(w.uri, m);
  }
  return marks;
}

ListPane::ListPane(WebcamListModel* model, const QString& name, QWidget* parent) : QWidget(parent), model_(model) {
  setObjectName(name);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* bar = new QWidget(this);
  bar->setObjectName(QStringLiteral("placesBar"));
  auto* bl = new QHBoxLayout(bar);
  bl->setContentsMargins(12, 4, 12, 4);
  bl->setSpacing(6);
  add_ = new QToolButton(bar);
  add_->setObjectName(QStringLiteral("addWebcam"));
  add_->setText(QStringLiteral("Add webcam…"));
  add_->setAutoRaise(true);
  add_->setCursor(Qt::PointingHandCursor);
  favourites_ = new QToolButton(bar);
  favourites_->setObjectName(QStringLiteral("favouritesFilter"));
  favourites_->setText(QStringLiteral("Favourites"));
  favourites_->setCheckable(true);
  favourites_->setAutoRaise(true);
  favourites_->setCursor(Qt::PointingHandCursor);
  favourites_->setToolTip(QStringLiteral("Show only your favourite places"));
  // On, it is a filled chip with a star; off, a plain text button.
  {
    const theme::Colors& c = theme::current();
    // The unchecked button has a border too, only transparent, so the chip keeps its size when it
    // is switched on and its outline appears. The colours are read once, when the pane is built.
    favourites_->setStyleSheet(
        QStringLiteral("QToolButton#favouritesFilter { border: 1px solid transparent; border-radius: 13px;"
                       " padding: 2px 5px; }"
                       "QToolButton#favouritesFilter:checked { background: %1; color: %2; border-color: %3; }")
            .arg(c.secondaryContainer.name(), c.onSecondaryContainer.name(), c.outline.name()));
  }
  favourites_->setAccessibleName(QStringLiteral("Favourites"));
  // How often the desktop moves on through the favourites, beside the filter that shows them.
  rotation_ = new RotationMenu(bar);
  bl->addWidget(add_);
  bl->addStretch(1);
  bl->addWidget(rotation_);
  bl->addWidget(favourites_);
  layout->addWidget(bar);
  // The callback is looked up at the click, so the owner may set or change onAddWebcam after
  // building the pane.
  connect(add_, &QToolButton::clicked, this, [this] {
    if (onAddWebcam) onAddWebcam();
  });
  // Both panes share the model: the filter is the model's, each button shows it.
  connect(favourites_, &QToolButton::toggled, this, [this](bool on) {
    model_->setFavouritesOnly(on);
    sync();
  });

  stack_ = new QStackedWidget(this);
  view_ = new WebcamListView(model, stack_);
  view_->setObjectName(QStringLiteral("listView"));
  view_->setAccessibleName(QStringLiteral("Locations"));
  message_ = new QLabel(stack_);
  message_->setObjectName(QStringLiteral("listMessage"));
  message_->setAlignment(Qt::AlignCenter);
  message_->setWordWrap(true);
  message_->setMargin(16);
  // The first page added becomes the current one, so the pane shows the list until sync() calls
  // for a message.
  stack_->addWidget(view_);
  stack_->addWidget(message_);
  layout->addWidget(stack_, 1);
  unusable_ = new QWidget(this);
  unusable_->setObjectName(QStringLiteral("unusableEntries"));
  auto* ul = new QVBoxLayout(unusable_);
  ul->setContentsMargins(12, 4, 12, 6);
  ul->setSpacing(2);
  unusable_->hide();
  layout->addWidget(unusable_);
  connect(model_, &QAbstractItemModel::modelReset, this, &ListPane::sync);
}

void ListPane::setUnusable(const QList<UnusableEntry>& entries) {
  // Called at every notification (each countdown second): the list the state holds is shared
  // with the one shown until the state replaces it.
  if (entries.isSharedWith(unusableShown_)) return;
  const bool same = entries == unusableShown_;
  // A new list with equal content is kept as well, though the rows stay: later calls with it then
  // end at the quick sharing test instead of comparing every entry again.
  unusableShown_ = entries;
  if (same) return;
  auto* layout = static_cast<QVBoxLayout*>(unusable_->layout());
  // takeAt() hands the layout item over but does not delete the widget in it, so both are deleted
  // here, widget first, while the item can still name it.
  while (QLayoutItem* item = layout->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  int listed = 0;
  int more = 0;
  for (int i = 0; i < entries.size(); ++i) {
    const UnusableEntry& e = entries[i];
    // Duplicates are passed over but `i` still counts them, because the callbacks take an index
    // into `entries` and not a row number. With a duplicate first and an unusable entry second,
    // the first row reports 1.
    if (e.duplicate) continue;
    // Entries beyond the limit are only counted: five that are not duplicates give three rows and
    // "and 2 more".
    if (listed == kUnusableRowsShown) {
      ++more;
      continue;
    }
    ++listed;
    auto* row = new QWidget(unusable_);
    row->setObjectName(QStringLiteral("unusableEntry"));
    auto* rl = new QHBoxLayout(row);
    rl->setContentsMargins(0, 0, 0, 0);
    rl->setSpacing(4);
    // What the user wrote names the entry: its name, else its address, else its text.
    const QString name = !e.location.isEmpty() ? e.location
                         : !e.uri.isEmpty()    ? e.uri
                                               : QString::fromUtf8(e.text.left(kShownNameLength * 4));
    auto* text = new QLabel(row);
    text->setObjectName(QStringLiteral("unusableText"));
    // The text comes from the user's file; left to guess the format, the label could take an entry
    // with tags for markup instead of showing it as written.
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setText(shownName(name) + QStringLiteral(" \u2014 not usable: ") + e.why);
    QPalette p = text->palette();
    p.setColor(QPalette::WindowText, theme::onSurfaceVariant());
    text->setPalette(p);
    auto* editButton = new QToolButton(row);
    editButton->setObjectName(QStringLiteral("editUnusable"));
    editButton->setText(QStringLiteral("Edit…"));
    editButton->setAutoRaise(true);
    auto* removeButton = new QToolButton(row);
    removeButton->setObjectName(QStringLiteral("removeUnusable"));
    removeButton->setText(QStringLiteral("Remove"));
    removeButton->setAutoRaise(true);
    // The index is captured by value. It stays right because any change in the entries rebuilds
    // all rows.
    connect(editButton, &QToolButton::clicked, this, [this, i] {
      if (onEditUnusable) onEditUnusable(i);
    });
    connect(removeButton, &QToolButton::clicked, this, [this, i] {
      if (onRemoveUnusable) onRemoveUnusable(i);
    });
    rl->addWidget(text, 1);
    rl->addWidget(editButton);
    rl->addWidget(removeButton);
    layout->addWidget(row);
  }
  if (more > 0) {
    auto* rest = new QLabel(unusable_);
    rest->setObjectName(QStringLiteral("unusableMore"));
    rest->setText(QStringLiteral("and %1 more entries that are not usable").arg(more));
    layout->addWidget(rest);
  }
  // With no entries, or nothing but duplicates, the section takes no space.
  unusable_->setVisible(listed > 0);
}

void ListPane::sync() {
  if (favourites_->isChecked() != model_->favouritesOnly()) {
    // Without the blocker, setChecked() would emit toggled, which sets the filter again and calls
    // sync() from within itself.
    const QSignalBlocker quiet(favourites_);
    favourites_->setChecked(model_->favouritesOnly());
  }
  const QString filterText =
      favourites_->isChecked() ? QStringLiteral("\u2605 Favourites") : QStringLiteral("Favourites");
  // Texts, palette and page are set only when they differ, so a call that changes nothing causes
  // no new layout or repaint.
  if (favourites_->text() != filterText) favourites_->setText(filterText);
  QString message;
  bool muted = false;
  // The order of the cases matters. An empty catalogue comes first, since it leaves no rows under
  // any filter. The favourites hint needs an empty query: with the filter on and "oslo" typed, the
  // message names the query instead.
  if (model_->webcams().isEmpty()) {
    message = QStringLiteral("No webcams configured");
  } else if (model_->rowCount() == 0 && model_->favouritesOnly() && model_->query().isEmpty()) {
    message = QStringLiteral("No favourites yet: star a place to keep it here");
    muted = true;
  } else if (model_->rowCount() == 0) {
    message = QStringLiteral("No locations match \"") + model_->query() + QLatin1Char('"');
    muted = true;
  }
  // No message means there are rows to show. The label keeps its old text, which is out of sight
  // on the other page.
  if (message.isEmpty()) {
    if (stack_->currentWidget() != view_) stack_->setCurrentWidget(view_);
    return;
  }
  if (message_->text() != message) message_->setText(message);
  QPalette p = message_->palette();
  const QColor c = muted ? theme::mutedText() : theme::onSurfaceVariant();
  if (p.color(QPalette::WindowText) != c) {
    p.setColor(QPalette::WindowText, c);
    message_->setPalette(p);
  }
  if (stack_->currentWidget() != message_) stack_->setCurrentWidget(message_);
}

}  // namespace quorvel
