#pragma once
// The locations list, or in its place the message for an empty catalogue ("No webcams
// configured"), an empty match ("No locations match" and the query) or no favourites yet;
// above it the "Add webcam…" button, the "Change place" menu and the "Favourites" filter.
#include <QHash>
#include <QWidget>
#include <functional>

#include "app/services/own_catalogue.h"
#include "app/widgets/webcam_tile.h"

class QLabel;
class QStackedWidget;
class QToolButton;

namespace quorvel {

class AppState;
class RotationMenu;
class WebcamListModel;
class WebcamListView;

// Each place's star, failure and frozen notice as the list shows them, by uri.
QHash<QString, PlaceMarks> placeMarks(const AppState& state);

class ListPane final : public QWidget {
 public:
  ListPane(WebcamListModel* model, const QString& name, QWidget* parent);
  WebcamListView* view() const { return view_; }
  QToolButton* addButton() const { return add_; }
  QToolButton* favouritesFilter() const { return favourites_; }
  RotationMenu* rotationMenu() const { return rotation_; }
  // "Add webcam…" was pressed.
  std::function<void()> onAddWebcam;
  // Shows the list or the message the model calls for.
  void sync();
  // Under the list: the entries of the user's places file the app cannot use, each with
  // "not usable: <why>", Edit and Remove (called with the entry's index in `entries`). A
  // repeated address is not listed again: its place is.
  void setUnusable(const QList<UnusableEntry>& entries);
  std::function<void(int)> onEditUnusable;
  std::function<void(int)> onRemoveUnusable;
  // How many rows the section shows at most; the rest are counted.
  static constexpr int kUnusableRowsShown = 3;

 private:
  WebcamListModel* model_;
  QStackedWidget* stack_;
  WebcamListView* view_;
  QLabel* message_;
  QToolButton* add_;
  QToolButton* favourites_;
  RotationMenu* rotation_;
  QWidget* unusable_;
  QList<UnusableEntry> unusableShown_;
};

}  // namespace quorvel
