#pragma once
// The locations list: a filtered model over the catalogue, the row painter (one tile per
// location, built only for the rows on screen) and the view that reports taps and hover.
#include <QAbstractListModel>
#include <QHash>
#include <QListView>
#include <QPointer>
#include <QStyledItemDelegate>

class QAction;
class QMenu;
#include <functional>
#include <optional>

#include "app/models/webcam.h"

namespace quorvel {

// The menu item that stars or unstars a place ("starAction"): the list's and the map's menus
// say it in the same words.
QAction* addStarAction(QMenu* menu, bool favourite);

// What a row says about its place beyond its name.
struct PlaceMarks {
  bool favourite = false;
  QString failure;  // "Last try 14:05: ...", empty when the last try worked
  QString frozen;   // "Not updated since 13:02", empty unless the camera is frozen
  bool operator==(const PlaceMarks&) const = default;
};

// The catalogue filtered by the search query, in catalogue order.
class WebcamListModel : public QAbstractListModel {
  Q_OBJECT
 public:
  enum Role {
    WebcamIndexRole = Qt::UserRole + 1,
    SelectedRole,
    HoveredRole,
    FavouriteRole,
    OwnRole,
    FailureRole,  // the failure text, empty when the last try worked
    FrozenRole,   // the frozen text, empty unless frozen
    SunRole,      // the place's sun in words
  };

  explicit WebcamListModel(QObject* parent = nullptr);

  // The query as it is compared: trimmed and lower-cased.
  static QString normalizeQuery(const QString& raw);
  // Indices into `webcams` of the locations whose lower-cased label contains the query.
  static QList<int> filter(const QList<Webcam>& webcams, const QString& normalizedQuery);

  void setWebcams(const QList<Webcam>& webcams);
  void setQuery(const QString& raw);
  void setSelectedIndex(int index);
  void setHoveredIndex(std::optional<int> index);
  // The marks of each place by uri (a place without an entry has none).
  void setMarks(const QHash<QString, PlaceMarks>& marks);
  // Shows only the favourites.
  void setFavouritesOnly(bool on);
  bool favouritesOnly() const { return favouritesOnly_; }

  const QList<Webcam>& webcams() const { return webcams_; }
  const QString& query() const { return query_; }
  // The catalogue index shown in `row`.
  int webcamIndexAt(int row) const { return rows_.value(row, -1); }
  // The row showing catalogue index `index`, or -1 when it is filtered out.
  int rowOf(int index) const { return index >= 0 && index < rowOfIndex_.size() ? rowOfIndex_[index] : -1; }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  void refilter();
  void touchIndex(int index);

  QList<Webcam> webcams_;
  QHash<QString, PlaceMarks> marks_;
  bool favouritesOnly_ = false;
  QString query_;
  QList<int> rows_;
  QList<int> rowOfIndex_;
  int selectedIndex_ = 0;
  std::optional<int> hoveredIndex_;
};

// Paints one row: a star (filled for a favourite), the location text on up to two lines (cut
// with an ellipsis only after the second), under it the place's sun and "Not updated since …"
// for a frozen camera, a small mark for the user's own place; a place whose last try failed is
// dimmed with a warning mark. The accent colour on a 15 % accent
// background when selected, an 8 % accent background when hovered.
class WebcamTile : public QStyledItemDelegate {
  Q_OBJECT
 public:
  static constexpr int kNameLines = 2;
  // Room for two lines of the name and one of the small type.
  static int rowHeight(const QFont& font);
  // `name` broken into at most kNameLines lines of `width` pixels.
  static QStringList nameLines(const QString& name, const QFont& font, int width);
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  // The full label as a tooltip, with a failure or frozen notice under it.
  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override;
  // Where the star sits in a row.
  static QRect starRect(const QRect& row);

 private:
  static QFont rowFont(const QStyleOptionViewItem& option, bool selected);
  static QRect textRect(const QStyleOptionViewItem& option);
};

// The scrolling list: rows are painted lazily as they scroll into view.
class WebcamListView : public QListView {
  Q_OBJECT
 public:
  explicit WebcamListView(WebcamListModel* model, QWidget* parent = nullptr);

  // Called with the catalogue index of a clicked (or Enter-activated) row.
  std::function<void(int)> onTap;
  // Called with the catalogue index under the pointer, or none when it leaves the rows.
  std::function<void(std::optional<int>)> onHover;
  // Called with text typed while the list has the focus (letters, digits, punctuation), so
  // the search field can take it; without it the list's own type-ahead runs.
  std::function<void(const QString&)> onTypedText;
  // The row's star was clicked, or "Add to favourites" / "Remove from favourites" chosen.
  std::function<void(int)> onStar;
  // "Edit…" and "Remove" of the row's context menu (the user's own places only).
  std::function<void(int)> onEdit;
  std::function<void(int)> onRemove;
  // The context menu of the row of catalogue index `index` (for the menu key and tests).
  QMenu* buildContextMenu(int index, QWidget* parent);

  // Scrolls so that the row of catalogue index `index` is visible; a hidden list does so once
  // it is shown and laid out.
  void revealIndex(int index);
  // The catalogue indices of the rows on screen, top first; none while the list is hidden.
  QList<int> indicesOnScreen() const;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void hoverRow(int row);
  void tryReveal();
  WebcamListModel* model_;
  int hoveredRow_ = -1;
  int pressedRow_ = -1;
  bool pressedStar_ = false;
  QPointer<QMenu> openMenu_;
  int pendingReveal_ = -1;
};

}  // namespace quorvel
