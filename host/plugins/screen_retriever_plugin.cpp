#include <QGuiApplication>
#include <QScreen>

#include "app/platform/screen_service.h"
#include "host/plugins/plugins.h"

namespace quorvel::host {

namespace {
class QtScreenService final : public ScreenService {
 public:
  QList<Display> getAllDisplays() override {
    QList<Display> out;
    for (QScreen* s : QGuiApplication::screens()) out.append({QSizeF(s->size())});
    return out;
  }
};
}  // namespace

void registerScreenRetrieverPlugin(engine::PluginRegistrar& registrar) {
  registrar.publish<ScreenService>(std::make_shared<QtScreenService>());
}

}  // namespace quorvel::host
