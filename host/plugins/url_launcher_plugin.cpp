#include <QDesktopServices>

#include "app/platform/url_opener.h"
#include "host/plugins/plugins.h"

namespace quorvel::host {

namespace {
class QtUrlOpener final : public UrlOpener {
 public:
  bool openUrl(const QUrl& url) override {
    // Only web pages and mail links: nothing from outside may start other programs.
    const QString scheme = url.scheme();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http") && scheme != QLatin1String("mailto"))
      return false;
    return QDesktopServices::openUrl(url);
  }
};
}  // namespace

void registerUrlLauncherPlugin(engine::PluginRegistrar& registrar) {
  registrar.publish<UrlOpener>(std::make_shared<QtUrlOpener>());
}

}  // namespace quorvel::host
