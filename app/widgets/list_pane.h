#pragma once
// The locations list, or in its place the message for an empty catalogue ("No webcams
// configured") or an empty match ("No locations match" and the query).
#include <QStackedWidget>

class QLabel;

namespace quorvel {

class WebcamListModel;
class WebcamListView;

class ListPane final : public QStackedWidget {
 public:
  ListPane(WebcamListModel* model, const QString& name, QWidget* parent);
  WebcamListView* view() const { return view_; }
  // Shows the list or the message the model calls for.
  void sync();

 private:
  WebcamListModel* model_;
  WebcamListView* view_;
  QLabel* message_;
};

}  // namespace quorvel
