#include "app/widgets/list_pane.h"

#include <QLabel>

#include "app/widgets/theme.h"
#include "app/widgets/webcam_tile.h"

namespace quorvel {

ListPane::ListPane(WebcamListModel* model, const QString& name, QWidget* parent)
    : QStackedWidget(parent), model_(model) {
  setObjectName(name);
  view_ = new WebcamListView(model, this);
  view_->setObjectName(QStringLiteral("listView"));
  view_->setAccessibleName(QStringLiteral("Locations"));
  message_ = new QLabel(this);
  message_->setObjectName(QStringLiteral("listMessage"));
  message_->setAlignment(Qt::AlignCenter);
  message_->setWordWrap(true);
  message_->setMargin(16);
  addWidget(view_);
  addWidget(message_);
}

void ListPane::sync() {
  QString message;
  bool muted = false;
  if (model_->webcams().isEmpty()) {
    message = QStringLiteral("No webcams configured");
  } else if (model_->rowCount() == 0) {
    message = QStringLiteral("No locations match \"") + model_->query() + QLatin1Char('"');
    muted = true;
  }
  if (message.isEmpty()) {
    if (currentWidget() != view_) setCurrentWidget(view_);
    return;
  }
  if (message_->text() != message) message_->setText(message);
  QPalette p = message_->palette();
  const QColor c = muted ? theme::outline() : theme::onSurfaceVariant();
  if (p.color(QPalette::WindowText) != c) {
    p.setColor(QPalette::WindowText, c);
    message_->setPalette(p);
  }
  if (currentWidget() != message_) setCurrentWidget(message_);
}

}  // namespace quorvel
