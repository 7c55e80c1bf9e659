#pragma once
// The locations list, or in its place the message for an empty catalogue ("No webcams
// configured"), an empty match ("No locations match" and the query) or no favourites yet;
// above it the "Add webcam…" button and the "Favourites" filter.
#include <QHash>
#include <QWidget>
#include <functional>

#include "app/widgets/webcam_tile.h"

class QLabel;
class QStackedWidget;
class QToolButton;

namespace quorvel {

class AppState;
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
  // "Add webcam…" was pressed.
  std::function<void()> onAddWebcam;
  // Shows the list or the message the model calls for.
  void sync();

 private:
  WebcamListModel* model_;
  QStackedWidget* stack_;
  WebcamListView* view_;
  QLabel* message_;
  QToolButton* add_;
  QToolButton* favourites_;
};

}  // namespace quorvel
