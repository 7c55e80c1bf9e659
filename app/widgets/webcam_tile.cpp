/*
 * Shows the catalogue of webcams as a scrolling list: a model filters it, a delegate draws the
 * rows, and a view turns mouse and keyboard input into callbacks. Two numberings run through the
 * code: catalogue indices, which are positions in the whole list, and rows, which are positions
 * among the webcams the filter kept. The model maps both ways, and the view turns a row into a
 * catalogue index before it calls out. The view does not change the selection, the hover or the
 * stars itself. It reports them, and the rows change once the model's setters are called and
 * signal the change.
 */
#include "app/widgets/webcam_tile.h"

#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QTimer>
#include <QToolTip>
#include <algorithm>
#include <cmath>

#include "app/models/sun_texts.h"
#include "app/widgets/controls.h"
#include "app/widgets/theme.h"

namespace quorvel {

namespace {
// The star's gold reads on both schemes' surfaces.
QColor favouriteColour() { return QColor(0xE8, 0xA3, 0x00); }
}  // namespace

// ---- WebcamListModel -----------------------------------------------------------------------

WebcamListModel::WebcamListModel(QObject* parent) : QAbstractListModel(parent) {}

QString WebcamListModel::normalizeQuery(const QString& raw) { return raw.trimmed().toLower(); }

// An empty query keeps every webcam, and indices come out in ascending order, so the rows follow
// the catalogue. Only the label is lower-cased here, so the query must have been through
// normalizeQuery: "rome" finds Rome, while "Rome" finds nothing.
QList<int> WebcamListModel::filter(const QList<Webcam>& webcams, const QString& normalizedQuery) {
  QList<int> kept;
  kept.reserve(webcams.size());
  for (int i = 0; i < webcams.size(); ++i) {
    if (normalizedQuery.isEmpty() || webcams[i].label().toLower().contains(normalizedQuery)) kept.append(i);
  }
  return kept;
}

// An equal catalogue returns early, because a reset costs the view its current row. The selected
// and hovered indices are not touched: they are positions, and after a change they stand for
// whatever webcam is now at that position.
void WebcamListModel::setWebcams(const QList<Webcam>& webcams) {
  if (webcams == webcams_) return;
  beginResetModel();
  webcams_ = webcams;
  // rows_ holds positions in webcams_, so it has to be rebuilt before endResetModel lets the view
  // ask for data again.
  refilter();
  endResetModel();
}

void WebcamListModel::setQuery(const QString& raw) {
  const QString q = normalizeQuery(raw);
  // Compared after normalizing, so a space typed after "rome", or a change of case, gives the same
  // query and no reset.
  if (q == query_) return;
  beginResetModel();
  query_ = q;
  refilter();
  endResetModel();
}

void WebcamListModel::setMarks(const QHash<QString, PlaceMarks>& marks) {
  if (marks == marks_) return;
  // A changed star adds or removes rows only while the list shows favourites alone. In that case
  // the model must reset; in all others the same rows stay and are just announced as changed,
  // which keeps the current row.
  const bool favouritesChanged = favouritesOnly_ && [&] {
    // Goes through the whole catalogue, not just the rows shown, since a place that has no row yet
    // may have become a favourite. A uri without an entry yields default marks and so counts as
    // not starred.
    for (const Webcam& w : webcams_)
      if (marks.value(w.uri).favourite != marks_.value(w.uri).favourite) return true;
    return false;
  }();
  if (favouritesChanged) {
    beginResetModel();
    marks_ = marks;
    refilter();
    endResetModel();
    return;
  }
  marks_ = marks;
  // With no rows there is no first or last index to name, hence the guard.
  if (!rows_.isEmpty())
    Q_EMIT dataChanged(index(0), index(int(rows_.size()) - 1), {FavouriteRole, FailureRole, FrozenRole});
}

void WebcamListModel::setFavouritesOnly(bool on) {
  if (on == favouritesOnly_) return;
  beginResetModel();
  favouritesOnly_ = on;
  refilter();
  endResetModel();
}

// Rebuilds both directions of the mapping together, and is called only between beginResetModel and
// endResetModel, as it may change the number of rows. With five webcams of which 1 and 3 are kept,
// rows_ is {1, 3} and rowOfIndex_ is {-1, 0, -1, 1, -1}.
void WebcamListModel::refilter() {
  rows_ = filter(webcams_, query_);
  if (favouritesOnly_) rows_.removeIf([this](int i) { return !marks_.value(webcams_[i].uri).favourite; });
  rowOfIndex_ = QList<int>(webcams_.size(), -1);
  for (int r = 0; r < rows_.size(); ++r) rowOfIndex_[rows_[r]] = r;
}

// Announces a webcam's row as changed in selection and hover. A webcam that is filtered out, or an
// index outside the catalogue, has no row and is skipped.
void WebcamListModel::touchIndex(int index) {
  const int row = rowOf(index);
  if (row < 0) return;
  const QModelIndex mi = this->index(row);
  Q_EMIT dataChanged(mi, mi, {SelectedRole, HoveredRole});
}

// The index is kept even if its webcam is filtered out at the moment, so the row shows as selected
// when the filter lets it back in.
void WebcamListModel::setSelectedIndex(int index) {
  if (index == selectedIndex_) return;
  const int old = selectedIndex_;
  // Stored before either row is announced: a view may read the data during the signal and must
  // find the new value, for the old row as well as the new one.
  selectedIndex_ = index;
  touchIndex(old);
  touchIndex(index);
}

// Works like setSelectedIndex, except that an empty optional stands for no hover, and then only
// the row that was left is announced.
void WebcamListModel::setHoveredIndex(std::optional<int> index) {
  if (index == hoveredIndex_) return;
  const auto old = hoveredIndex_;
  hoveredIndex_ = index;
  if (old) touchIndex(*old);
  if (index) touchIndex(*index);
}

// A flat list: rows have no children, so a valid parent reports none.
int WebcamListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant WebcamListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rows_.size()) return {};
  // From here on i is the catalogue index, the numbering in which the selection and the hover are
  // kept.
  const int i = rows_[index.row()];
  switch (role) {
    case Qt::DisplayRole:
      // The row shows the location text, not the label: an empty text gives an empty row.
      return shownName(webcams_[i].location);
    case Qt::ToolTipRole: {
      // A dead or frozen camera says why in its tooltip, under its name.
      const PlaceMarks m = marks_.value(webcams_[i].uri);
      QString tip = webcams_[i].label();
      if (!m.failure.isEmpty()) tip += QLatin1Char('\n') + m.failure;
      if (!m.frozen.isEmpty()) tip += QLatin1Char('\n') + m.frozen;
      return tip;
    }
    case Qt::AccessibleTextRole:
      // Screen readers name a row without text by its label, and say which one is chosen.
      return i == selectedIndex_ ? webcams_[i].label() + QStringLiteral(", selected") : webcams_[i].label();
    case Qt::AccessibleDescriptionRole: {
      // What the row shows beside the name: the place's sun, and why a camera is dead or frozen.
      const PlaceMarks m = marks_.value(webcams_[i].uri);
      QStringList parts{SunTexts::instance().textFor(webcams_[i]), m.failure, m.frozen};
      // Drops the empty parts before joining. With only a failure text set, the result is that
      // text alone, without stray full stops around it.
      parts.removeAll(QString());
      return parts.join(QStringLiteral(". "));
    }
    case WebcamIndexRole:
      return i;
    case SunRole:
      return SunTexts::instance().textFor(webcams_[i]);
    case SelectedRole:
      return i == selectedIndex_;
    case HoveredRole:
      // An empty optional equals no number, so without a hover this is false for all rows.
      return hoveredIndex_ == i;
    case FavouriteRole:
      return marks_.value(webcams_[i].uri).favourite;
    case OwnRole:
      return webcams_[i].own;
    case FailureRole:
      return marks_.value(webcams_[i].uri).failure;
    case FrozenRole:
      return marks_.value(webcams_[i].uri).frozen;
    default:
      return {};
  }
}

// ---- WebcamTile ----------------------------------------------------------------------------

void WebcamTile::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  // Drawn back to front: the background, the focus ring, the star, the marks at the right edge,
  // then the text in the width that is left. The webcam's state comes in through the model's
  // roles, so a role missing from a dataChanged signal can leave a row looking out of date.
  const bool selected = index.data(WebcamListModel::SelectedRole).toBool();
  const bool hovered = index.data(WebcamListModel::HoveredRole).toBool();
  const QColor accent = theme::primary();
  // The inset of 1.5 pixels above and below leaves a gap of 3 between the backgrounds of
  // neighbouring rows.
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
  const bool favourite = index.data(WebcamListModel::FavouriteRole).toBool();
  const bool own = index.data(WebcamListModel::OwnRole).toBool();
  const bool failed = !index.data(WebcamListModel::FailureRole).toString().isEmpty();
  const QString frozen = index.data(WebcamListModel::FrozenRole).toString();
  // A camera whose last try failed is dimmed: still choosable, visibly not working (its text
  // in the muted colour, which still reads).
  const QColor text = selected ? accent : failed ? theme::mutedText() : option.palette.color(QPalette::Text);

  // The star: filled for a favourite, an outline otherwise.
  painter->setOpacity(failed ? 0.5 : 1.0);
  // The star is drawn 3 pixels inside its rectangle, 14 wide in a box of 20. The mouse handlers
  // test the full box, so the target is larger than the drawing.
  const QRectF star = QRectF(starRect(option.rect)).adjusted(3, 3, -3, -3);
  QPainterPath starPath;
  // Ten corners, 36 degrees apart, alternate between an outer radius of 7 and an inner one of
  // about 3.1. The first angle is -90 degrees, which points up because y grows downwards.
  for (int k = 0; k < 10; ++k) {
    const double r = (k % 2 == 0 ? 0.5 : 0.22) * star.width();
    const double a = -M_PI / 2 + k * M_PI / 5;
    const QPointF p = star.center() + QPointF(r * std::cos(a), r * std::sin(a));
    if (k == 0)
      starPath.moveTo(p);
    else
      starPath.lineTo(p);
  }
  starPath.closeSubpath();
  painter->setPen(QPen(favourite ? favouriteColour() : theme::outline(), 1.2));
  painter->setBrush(favourite ? QBrush(favouriteColour()) : Qt::NoBrush);
  painter->drawPath(starPath);

  QRect area = textRect(option);
  QFont small = option.font;
  // Eighty per cent of the row's font, but at least 6 points: 10 becomes 8, and 7 becomes 6
  // instead of 5.6. A font sized in pixels reports -1 here and also ends up at 6.
  small.setPointSizeF(std::max(6.0, small.pointSizeF() * 0.8));
  const QFontMetrics smallMetrics(small);
  // Right-hand marks, from the edge inwards: the failure mark, the own place's mark.
  int right = area.right();
  if (failed) {
    const QRectF mark(right - 14, area.center().y() - 7, 14, 14);
    painter->setPen(Qt::NoPen);
    painter->setBrush(theme::error());
    painter->drawEllipse(mark);
    painter->setPen(QPen(QColor(Qt::white), 1.6));
    // The exclamation mark is a stroke 5 pixels long with a dot below it, drawn by hand so that it
    // does not depend on a font's glyph.
    painter->drawLine(QPointF(mark.center().x(), mark.top() + 3.5), QPointF(mark.center().x(), mark.bottom() - 5.5));
    painter->drawPoint(QPointF(mark.center().x(), mark.bottom() - 3.2));
    // The mark's 14 pixels and a gap of 6. What follows is placed against the new right edge, so
    // the tag sits at the very edge when there is no failure.
    right -= 20;
  }
  // Only the star and the failure mark are faded; the tag and the text are drawn at full strength.
  painter->setOpacity(1.0);
  if (own) {
    const QString mine = QStringLiteral("yours");
    const int w = smallMetrics.horizontalAdvance(mine) + 10;
    const QRectF pill(right - w, area.center().y() - 8, w, 16);
    painter->setPen(QPen(theme::withAlpha(accent, 0.7), 1));
    painter->setBrush(Qt::NoBrush);
    painter->drawRoundedRect(pill, 8, 8);
    painter->setFont(small);
    painter->setPen(text);
    painter->drawText(pill, Qt::AlignCenter, mine);
    right -= w + 6;
  }
  // The name and the line below it are measured against this narrower area, so they never run
  // under the marks.
  area.setRight(right);

  // The name on up to two lines, then a line in the small type with the place's sun and,
  // for a frozen camera, since when; the block sits in the row's middle.
  const QFont font = rowFont(option, selected);
  const QFont sunFont = smallFont(font);
  const QFontMetrics sunMetrics(sunFont);
  // Broken with the same font it is drawn in, as the heavier type of a selected row is wider and
  // may break elsewhere. An empty name comes back as one empty line, so the sun text stays where
  // it would be under a short name.
  const QStringList lines = nameLines(index.data(Qt::DisplayRole).toString(), font, area.width());
  const QString sunText = index.data(WebcamListModel::SunRole).toString();
  const bool secondLine = !sunText.isEmpty() || !frozen.isEmpty();
  const int lineHeight = QFontMetrics(font).lineSpacing();
  // With a name line of 18 pixels and a small line of 14, a short name with sun text makes a block
  // of 32. In a row of 62 it starts 15 below the top; a name on two lines makes 50 and starts at
  // 6.
  const int block = int(lines.size()) * lineHeight + (secondLine ? sunMetrics.lineSpacing() : 0);
  int y = area.top() + (area.height() - block) / 2;
  painter->setFont(font);
  painter->setPen(text);
  for (const QString& line : lines) {
    painter->drawText(QRect(area.left(), y, area.width(), lineHeight),
                      Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, line);
    y += lineHeight;
  }
  if (secondLine) {
    const QRect sunLine(area.left(), y, area.width(), sunMetrics.lineSpacing());
    painter->setFont(sunFont);
    // The frozen notice is placed first, at the right, and may take the whole line; the sun text
    // gets what remains.
    int frozenWidth = 0;
    if (!frozen.isEmpty()) {
      const QString shown = sunMetrics.horizontalAdvance(frozen) <= sunLine.width()
                                ? frozen
                                : sunMetrics.elidedText(frozen, Qt::ElideRight, sunLine.width());
      frozenWidth = sunMetrics.horizontalAdvance(shown);
      painter->setPen(theme::current().frozenText);
      painter->drawText(sunLine, Qt::AlignVCenter | Qt::AlignRight | Qt::TextSingleLine, shown);
    }
    // The 8 pixels keep the two texts apart. On a line of 200, a notice of 110 leaves 82 for the
    // sun text, cut if need be; a notice of 155 leaves 37, too little, and the sun text is left
    // out.
    const int room = sunLine.width() - (frozenWidth > 0 ? frozenWidth + 8 : 0);
    if (!sunText.isEmpty() && room > 40) {
      painter->setPen(theme::withAlpha(option.palette.color(QPalette::Text), theme::kSunTextAlpha));
      painter->drawText(QRect(sunLine.left(), sunLine.top(), room, sunLine.height()),
                        Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                        sunMetrics.horizontalAdvance(sunText) <= room
                            ? sunText
                            : sunMetrics.elidedText(sunText, Qt::ElideRight, room));
    }
  }
  painter->restore();
}

QStringList WebcamTile::nameLines(const QString& name, const QFont& font, int width) {
  // Broken at spaces (or anywhere in a word too long for a line); what does not fit on the
  // second line ends in an ellipsis.
  const QFontMetrics fm(font);
  // The marks can use up all the width in a narrow list; then there are no lines at all.
  if (width <= 0) return {};
  if (fm.horizontalAdvance(name) <= width) return {name};
  QTextLayout layout(name, font);
  QTextOption wrap;
  wrap.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(wrap);
  layout.beginLayout();
  QStringList lines;
  while (lines.size() < kNameLines) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
    const int from = line.textStart();
    // The last line takes all the text from its start, not just what the layout fitted on it. That
    // way elidedText sees the overflow and adds the ellipsis, or returns the rest unchanged when
    // it fits.
    const bool last = lines.size() == kNameLines - 1;
    lines.append(last ? fm.elidedText(name.mid(from), Qt::ElideRight, width)
                      : name.mid(from, line.textLength()).trimmed());
  }
  layout.endLayout();
  return lines;
}

// Depends on the font alone, not on the row's text, so short and long names get rows of the same
// height. The 12 are spare pixels, split above and below the block when it is centred.
int WebcamTile::rowHeight(const QFont& font) {
  return kNameLines * QFontMetrics(font).lineSpacing() + QFontMetrics(smallFont(font)).lineSpacing() + 12;
}

QFont WebcamTile::rowFont(const QStyleOptionViewItem& option, bool selected) {
  QFont font = option.font;
  if (selected) font.setWeight(QFont::DemiBold);
  return font;
}

QRect WebcamTile::textRect(const QStyleOptionViewItem& option) { return option.rect.adjusted(40, 0, -20, 0); }

// Used by both the painter and the mouse handlers, so drawing and target move together. The star
// ends 34 pixels from the row's left edge, and textRect starts the text at 40; a wider star needs
// that changed too.
QRect WebcamTile::starRect(const QRect& row) { return QRect(row.left() + 14, row.center().y() - 10, 20, 20); }

bool WebcamTile::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                           const QModelIndex& index) {
  // Other help events go to the base class. For a tooltip the row's rectangle is passed along, so
  // the tip goes away when the pointer leaves the row.
  if (event->type() != QEvent::ToolTip || !index.isValid())
    return QStyledItemDelegate::helpEvent(event, view, option, index);
  // The whole name, always (a row without location text names its place by its address); a
  // dead or frozen camera says why under it.
  QToolTip::showText(event->globalPos(), index.data(Qt::ToolTipRole).toString(), view->viewport(),
                     view->visualRect(index));
  return true;
}

QSize WebcamTile::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
  return QSize(option.rect.width(), rowHeight(option.font));
}

// ---- WebcamListView ------------------------------------------------------------------------

WebcamListView::WebcamListView(WebcamListModel* model, QWidget* parent) : QListView(parent), model_(model) {
  setModel(model);
  // The view does not take ownership of a delegate through this call, so the parent is what gets
  // it deleted.
  setItemDelegate(new WebcamTile(this));
  // Lets the view measure one row and use its size for the others, which holds only as long as
  // sizeHint ignores the row's content.
  setUniformItemSizes(true);
  // Without tracking, move events come only while a button is held, and hovering would go
  // unnoticed.
  setMouseTracking(true);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  // The chosen place lives in the model and is drawn through SelectedRole. The view's current
  // index serves only as the keyboard cursor.
  setSelectionMode(QAbstractItemView::NoSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setTextElideMode(Qt::ElideRight);
  viewport()->setAutoFillBackground(false);
  setAutoFillBackground(false);
  setStyleSheet(QStringLiteral("QListView { background: transparent; }") + theme::slimScrollBars());
  // Rows that move under a resting pointer (scrolling, filtering) update the hover too.
  connect(model, &QAbstractItemModel::modelReset, this, [this] {
    // Row numbers mean something else after a reset. Forgetting them makes the next mouse move
    // report its row even if the number is the same, and keeps a press from before the reset from
    // ending as a tap on another place.
    hoveredRow_ = -1;
    pressedRow_ = -1;
  });
}

// One request is held at a time: a new one replaces the last, and a negative index cancels it.
void WebcamListView::revealIndex(int index) {
  pendingReveal_ = index;
  tryReveal();
}

// Kept until the row is in view: a hidden or not yet laid out list cannot scroll.
void WebcamListView::tryReveal() {
  if (pendingReveal_ < 0 || !isVisible() || viewport()->height() <= 0) return;
  const int row = model_->rowOf(pendingReveal_);
  // A place that is filtered out ends the request, so the list does not jump later when the filter
  // is lifted.
  if (row < 0) {
    pendingReveal_ = -1;
    return;
  }
  const QModelIndex mi = model_->index(row);
  // Carries out a layout the view has put off, so that scrollTo and visualRect work with the rows'
  // present positions.
  executeDelayedItemsLayout();
  scrollTo(mi, QAbstractItemView::EnsureVisible);
  const QRect r = visualRect(mi);
  // Done only when the whole row is in view; otherwise the request stays and the next show or
  // resize tries again.
  if (r.isValid() && r.top() >= 0 && r.bottom() < viewport()->height()) pendingReveal_ = -1;
}

void WebcamListView::showEvent(QShowEvent* event) {
  QListView::showEvent(event);
  // Waits for the event loop, so that the scrolling happens after the current event has been dealt
  // with.
  if (pendingReveal_ >= 0) QTimer::singleShot(0, this, &WebcamListView::tryReveal);
}

void WebcamListView::resizeEvent(QResizeEvent* event) {
  QListView::resizeEvent(event);
  if (pendingReveal_ >= 0) QTimer::singleShot(0, this, &WebcamListView::tryReveal);
}

// Reports changes of row, not each movement: moving about within row 3 calls onHover once, and
// going on to the empty space below calls it with no index.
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
  // A press with another button, or beside the rows, stores -1, which no release can match.
  pressedRow_ = event->button() == Qt::LeftButton && mi.isValid() ? mi.row() : -1;
  pressedStar_ = pressedRow_ >= 0 && WebcamTile::starRect(visualRect(mi)).contains(event->position().toPoint());
  QListView::mousePressEvent(event);
}

void WebcamListView::mouseReleaseEvent(QMouseEvent* event) {
  const QModelIndex mi = indexAt(event->position().toPoint());
  // Taken and cleared first, so that neither the base class nor a callback finds a press still
  // under way.
  const int pressed = pressedRow_;
  pressedRow_ = -1;
  QListView::mouseReleaseEvent(event);
  const bool onStarNow = mi.isValid() && WebcamTile::starRect(visualRect(mi)).contains(event->position().toPoint());
  // A tap is a press and a release on the same row; on the star it stars the place.
  if (event->button() == Qt::LeftButton && mi.isValid() && mi.row() == pressed) {
    // Both ends of the click must be on the star. Pressing on the star and letting go on the name,
    // or the other way round, is a tap on the row.
    if (pressedStar_ && onStarNow) {
      if (onStar) onStar(model_->webcamIndexAt(mi.row()));
    } else if (onTap) {
      onTap(model_->webcamIndexAt(mi.row()));
    }
  }
  pressedStar_ = false;
}

void WebcamListView::keyPressEvent(QKeyEvent* event) {
  // The keyboard's menu key opens the current row's menu (once, whichever way it arrives).
  if (event->key() == Qt::Key_Menu) {
    // The positions are left empty because contextMenuEvent works out the place from the current
    // row when the reason is the keyboard.
    QContextMenuEvent menu(QContextMenuEvent::Keyboard, QPoint(), QPoint(), event->modifiers());
    contextMenuEvent(&menu);
    return;
  }
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) &&
      currentIndex().isValid() && onTap) {
    onTap(model_->webcamIndexAt(currentIndex().row()));
    return;
  }
  const QString text = event->text();
  const bool plain = !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
  // Shift is not among the excluded modifiers, so capitals pass. Space, control characters such as
  // Backspace's, and keys without text such as the arrows go on to the base class.
  if (onTypedText && plain && !text.isEmpty() && text.at(0).isPrint() && !text.at(0).isSpace()) {
    onTypedText(text);
    return;
  }
  QListView::keyPressEvent(event);
}

void WebcamListView::focusInEvent(QFocusEvent* event) {
  // The cursor starts on the chosen place, not on the first row. Not for a click: moving the
  // cursor scrolls, and the row under the pointer would move away before the release.
  if (!currentIndex().isValid() && event->reason() != Qt::MouseFocusReason) {
    // Comes before the base class's handling, which can pick a current row of its own when there
    // is none. If the chosen place is filtered out, the loop sets nothing.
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

// The caption offers the opposite of the present state, while the object name stays the same, so
// the item can be found by it either way.
QAction* addStarAction(QMenu* menu, bool favourite) {
  QAction* star =
      menu->addAction(favourite ? QStringLiteral("Remove from favourites") : QStringLiteral("Add to favourites"));
  star->setObjectName(QStringLiteral("starAction"));
  return star;
}

// Returns null when the webcam has no row; otherwise the menu deletes itself on closing. The
// actions capture the catalogue index, not the row, so filtering while the menu is open does not
// point them at another place. The callbacks are looked up when an item is chosen, not when the
// menu is built.
QMenu* WebcamListView::buildContextMenu(int index, QWidget* parent) {
  const int row = model_->rowOf(index);
  if (row < 0) return nullptr;
  const QModelIndex mi = model_->index(row);
  auto* menu = new QMenu(parent);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  const bool favourite = mi.data(WebcamListModel::FavouriteRole).toBool();
  QAction* star = addStarAction(menu, favourite);
  connect(star, &QAction::triggered, this, [this, index] {
    if (onStar) onStar(index);
  });
  if (mi.data(WebcamListModel::OwnRole).toBool()) {
    menu->addSeparator();
    QAction* edit = menu->addAction(QStringLiteral("Edit…"));
    edit->setObjectName(QStringLiteral("editAction"));
    connect(edit, &QAction::triggered, this, [this, index] {
      if (onEdit) onEdit(index);
    });
    QAction* remove = menu->addAction(QStringLiteral("Remove"));
    remove->setObjectName(QStringLiteral("removeAction"));
    connect(remove, &QAction::triggered, this, [this, index] {
      if (onRemove) onRemove(index);
    });
  }
  return menu;
}

void WebcamListView::contextMenuEvent(QContextMenuEvent* event) {
  // From the keyboard's menu key the menu belongs to the current row, shown at its place.
  const bool fromKeyboard = event->reason() == QContextMenuEvent::Keyboard;
  const QModelIndex mi = fromKeyboard ? currentIndex() : indexAt(event->pos());
  // The menu key may arrive twice, passed on by keyPressEvent and as an event of its own; the
  // second finds the menu open and stops here.
  if (!mi.isValid() || (openMenu_ && openMenu_->isVisible())) return;
  QMenu* menu = buildContextMenu(model_->webcamIndexAt(mi.row()), this);
  if (!menu) return;
  // From the keyboard the menu opens under the row, 40 pixels in, where the row's text begins.
  const QPoint at =
      fromKeyboard ? viewport()->mapToGlobal(visualRect(mi).bottomLeft() + QPoint(40, 0)) : event->globalPos();
  // A QPointer, so it turns null when the closed menu deletes itself.
  openMenu_ = menu;
  menu->popup(at);
  event->accept();
}

// Finds the first and last rows by probing the top and bottom of the viewport, so rows that are
// partly visible count as well.
QList<int> WebcamListView::indicesOnScreen() const {
  QList<int> out;
  if (!isVisible() || viewport()->height() <= 0) return out;
  const QModelIndex first = indexAt(QPoint(1, 1));
  if (!first.isValid()) return out;
  const QModelIndex last = indexAt(QPoint(1, viewport()->height() - 1));
  // Nothing at the bottom means the rows end above it. Three rows of 62 in a height of 300 end at
  // 186, so the last row is the model's last, 2.
  const int end = last.isValid() ? last.row() : model_->rowCount() - 1;
  for (int row = first.row(); row <= end; ++row) out.append(model_->webcamIndexAt(row));
  return out;
}

}  // namespace quorvel
