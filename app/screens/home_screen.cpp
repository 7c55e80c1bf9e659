#include "app/screens/home_screen.h"

#include <QLabel>
#include <QVBoxLayout>

#include "app/main.h"
#include "app/providers/app_state.h"

namespace quorvel {

HomeScreen::HomeScreen(app::AppStateHolder& holder, QWidget* parent) : QWidget(parent), state_(holder.state()) {
  auto* layout = new QVBoxLayout(this);
  layout->addStretch(1);
  statusLabel_ = new QLabel(this);
  statusLabel_->setObjectName(QStringLiteral("statusLabel"));
  layout->addWidget(statusLabel_);
  listenerId_ = state_.addListener([this] { rebuild(); });
  rebuild();
}

HomeScreen::~HomeScreen() { state_.removeListener(listenerId_); }

void HomeScreen::rebuild() {
  QString text = state_.status;
  if (auto countdown = state_.nextRefreshLabel()) text += QStringLiteral("  ·  ") + *countdown;
  statusLabel_->setText(text);
}

}  // namespace quorvel
