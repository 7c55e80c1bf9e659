#include "app/widgets/webcam_tile.h"

#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QToolTip>
#include <algorithm>

#include "app/models/sun_texts.h"
#include "app/widgets/controls.h"
#include "app/widgets/theme.h"

namespace quorvel {

// ---- WebcamListModel -----------------------------------------------------------------------

WebcamListModel::WebcamListModel(QObject* parent) : QAbstractListModel(parent) {}

QString WebcamListModel::normalizeQuery(const QString& raw) { return raw.trimmed().toLower(); }

QList<int> WebcamListModel::filter(const QList<Webcam>& webcams, const QString& normalizedQuery) {
  QList<int> kept;
  kept.reserve(webcams.size());
  for (int i = 0; i < webcams.size(); ++i) {
    if (normalizedQuery.isEmpty() || webcams[i].label().toLower().contains(normalizedQuery)) kept.append(i);
  }
  return kept;
}

void WebcamListModel::setWebcams(const QList<Webcam>& webcams) {
  if (webcams == webcams_) return;
  beginResetModel();
  webcams_ = webcams;
  refilter();
  endResetModel();
}

void WebcamListModel::setQuery(const QString& raw) {
  const QString q = normalizeQuery(raw);
  if (q == query_) return;
  beginResetModel();
  query_ = q;
  refilter();
  endResetModel();
}

void WebcamListModel::refilter() {
  rows_ = filter(webcams_, query_);
  rowOfIndex_ = QList<int>(webcams_.size(), -1);
  for (int r = 0; r < rows_.size(); ++r) rowOfIndex_[rows_[r]] = r;
}

void WebcamListModel::touchIndex(int index) {
  const int row = rowOf(index);
  if (row < 0) return;
  const QModelIndex mi = this->index(row);
  Q_EMIT dataChanged(mi, mi, {SelectedRole, HoveredRole});
}

void WebcamListModel::setSelectedIndex(int index) {
  if (index == selectedIndex_) return;
  const int old = selectedIndex_;
  selectedIndex_ = index;
  touchIndex(old);
  touchIndex(index);
}

void WebcamListModel::setHoveredIndex(std::optional<int> index) {
  if (index == hoveredIndex_) return;
  const auto old = hoveredIndex_;
  hoveredIndex_ = index;
  if (old) touchIndex(*old);
  if (index) touchIndex(*index);
}

int WebcamListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_.size(); }

QVariant WebcamListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rows_.size()) return {};
  const int i = rows_[index.row()];
  switch (role) {
    case Qt::DisplayRole:
      // The row shows the location text, not the label: an empty text gives an empty row.
      return webcams_[i].location;
    case Qt::ToolTipRole:
      return webcams_[i].label();
    case Qt::AccessibleTextRole:
      // Screen readers name a row without text by its label, and say which one is chosen.
      return i == selectedIndex_ ? webcams_[i].label() + QStringLiteral(", selected") : webcams_[i].label();
    case WebcamIndexRole:
      return i;
    case SunRole:
      return SunTexts::instance().textFor(webcams_[i]);
    case SelectedRole:
      return i == selectedIndex_;
    case HoveredRole:
      return hoveredIndex_ == i;
    default:
      return {};
  }
}

// ---- WebcamTile ----------------------------------------------------------------------------

void WebcamTile::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const bool selected = index.data(WebcamListModel::SelectedRole).toBool();
  const bool hovered = index.data(WebcamListModel::HoveredRole).toBool();
  const QColor accent = theme::primary();
  const QRectF pill = QRectF(option.rect).adjusted(8, 1.5, -8, -1.5);
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  if (selected || hovered) {
    painter->setPen(Qt::NoPen);
    painter->setBrush(theme::withAlpha(accent, selected ? 0.15 : 0.08));
    painter->drawRoundedRect(pill, 8, 8);
  }
  // The keyboard cursor shows whenever the list has the focus, not only after a Tab: the list
  // takes the focus at start, and arrow keys must show where they are.
  if (option.state & QStyle::State_HasFocus) {
    painter->setPen(QPen(theme::withAlpha(accent, 0.85), 1.5));
    painter->setBrush(Qt::NoBrush);
    painter->drawRoundedRect(pill.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
  }
  const QFont font = rowFont(option, selected);
  painter->setFont(font);
  painter->setPen(selected ? accent : option.palette.color(QPalette::Text));
  QRect area = textRect(option);
  // The place's sun at the row's right end, in the small muted type; the name takes the rest.
  if (const QString sunText = index.data(WebcamListModel::SunRole).toString(); !sunText.isEmpty() && area.width() > 160) {
    const QFont small = smallFont(font);
    const int sunWidth = std::min(QFontMetrics(small).horizontalAdvance(sunText), area.width() / 2);
    painter->setFont(small);
    painter->setPen(theme::withAlpha(option.palette.color(QPalette::Text), 0.6));
    painter->drawText(QRect(area.right() - sunWidth, area.top(), sunWidth, area.height()),
                      Qt::AlignVCenter | Qt::AlignRight | Qt::TextSingleLine,
                      QFontMetrics(small).elidedText(sunText, Qt::ElideRight, sunWidth));
    area.setRight(area.right() - sunWidth - 8);
    painter->setFont(font);
    painter->setPen(selected ? accent : option.palette.color(QPalette::Text));
  }
  const QString text =
      QFontMetrics(font).elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, area.width());
  painter->drawText(area, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, text);
  painter->restore();
}

QFont WebcamTile::rowFont(const QStyleOptionViewItem& option, bool selected) {
  QFont font = option.font;
  if (selected) font.setWeight(QFont::DemiBold);
  return font;
}

QRect WebcamTile::textRect(const QStyleOptionViewItem& option) { return option.rect.adjusted(20, 0, -20, 0); }

bool WebcamTile::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                           const QModelIndex& index) {
  if (event->type() != QEvent::ToolTip || !index.isValid())
    return QStyledItemDelegate::helpEvent(event, view, option, index);
  const QString text = index.data(Qt::DisplayRole).toString();
  const QFontMetrics fm(rowFont(option, index.data(WebcamListModel::SelectedRole).toBool()));
  // A row without location text is empty: its tooltip names it by its address.
  if (!text.isEmpty() && fm.horizontalAdvance(text) <= textRect(option).width()) {
    QToolTip::hideText();
    return true;
  }
  QToolTip::showText(event->globalPos(), index.data(Qt::ToolTipRole).toString(), view->viewport(),
                     view->visualRect(index));
  return true;
}

QSize WebcamTile::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
  return QSize(option.rect.width(), kRowHeight);
}

// ---- WebcamListView ------------------------------------------------------------------------

WebcamListView::WebcamListView(WebcamListModel* model, QWidget* parent) : QListView(parent), model_(model) {
  setModel(model);
  setItemDelegate(new WebcamTile(this));
  setUniformItemSizes(true);
  setMouseTracking(true);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setSelectionMode(QAbstractItemView::NoSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setTextElideMode(Qt::ElideRight);
  viewport()->setAutoFillBackground(false);
  setAutoFillBackground(false);
  setStyleSheet(QStringLiteral("QListView { background: transparent; }") + theme::slimScrollBars());
  // Rows that move under a resting pointer (scrolling, filtering) update the hover too.
  connect(model, &QAbstractItemModel::modelReset, this, [this] {
    hoveredRow_ = -1;
    pressedRow_ = -1;
  });
}

void WebcamListView::revealIndex(int index) {
  pendingReveal_ = index;
  tryReveal();
}

// Kept until the row is in view: a hidden or not yet laid out list cannot scroll.
void WebcamListView::tryReveal() {
  if (pendingReveal_ < 0 || !isVisible() || viewport()->height() <= 0) return;
  const int row = model_->rowOf(pendingReveal_);
  if (row < 0) {
    pendingReveal_ = -1;
    return;
  }
  const QModelIndex mi = model_->index(row);
  executeDelayedItemsLayout();
  scrollTo(mi, QAbstractItemView::EnsureVisible);
  const QRect r = visualRect(mi);
  if (r.isValid() && r.top() >= 0 && r.bottom() < viewport()->height()) pendingReveal_ = -1;
}

void WebcamListView::showEvent(QShowEvent* event) {
  QListView::showEvent(event);
  if (pendingReveal_ >= 0) QTimer::singleShot(0, this, &WebcamListView::tryReveal);
}

void WebcamListView::resizeEvent(QResizeEvent* event) {
  QListView::resizeEvent(event);
  if (pendingReveal_ >= 0) QTimer::singleShot(0, this, &WebcamListView::tryReveal);
}

void WebcamListView::hoverRow(int row) {
  if (row == hoveredRow_) return;
  hoveredRow_ = row;
  if (onHover) onHover(row >= 0 ? std::optional<int>(model_->webcamIndexAt(row)) : std::nullopt);
}

void WebcamListView::mouseMoveEvent(QMouseEvent* event) {
  const QModelIndex mi = indexAt(event->position().toPoint());
  hoverRow(mi.isValid() ? mi.row() : -1);
  QListView::mouseMoveEvent(event);
}

void WebcamListView::leaveEvent(QEvent* event) {
  hoverRow(-1);
  QListView::leaveEvent(event);
}

void WebcamListView::mousePressEvent(QMouseEvent* event) {
  const QModelIndex mi = indexAt(event->position().toPoint());
  pressedRow_ = event->button() == Qt::LeftButton && mi.isValid() ? mi.row() : -1;
  QListView::mousePressEvent(event);
}

void WebcamListView::mouseReleaseEvent(QMouseEvent* event) {
  const QModelIndex mi = indexAt(event->position().toPoint());
  const int pressed = pressedRow_;
  pressedRow_ = -1;
  QListView::mouseReleaseEvent(event);
  // A tap is a press and a release on the same row.
  if (event->button() == Qt::LeftButton && mi.isValid() && mi.row() == pressed && onTap)
    onTap(model_->webcamIndexAt(mi.row()));
}

void WebcamListView::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) &&
      currentIndex().isValid() && onTap) {
    onTap(model_->webcamIndexAt(currentIndex().row()));
    return;
  }
  const QString text = event->text();
  const bool plain = !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
  if (onTypedText && plain && !text.isEmpty() && text.at(0).isPrint() && !text.at(0).isSpace()) {
    onTypedText(text);
    return;
  }
  QListView::keyPressEvent(event);
}

void WebcamListView::focusInEvent(QFocusEvent* event) {
  // The cursor starts on the chosen place, not on the first row.
  if (!currentIndex().isValid()) {
    for (int row = 0; row < model_->rowCount(); ++row) {
      const QModelIndex mi = model_->index(row);
      if (mi.data(WebcamListModel::SelectedRole).toBool()) {
        setCurrentIndex(mi);
        break;
      }
    }
  }
  QListView::focusInEvent(event);
}

}  // namespace quorvel
