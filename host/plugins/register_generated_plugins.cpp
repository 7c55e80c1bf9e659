/*
 * Runs the plug-ins' registration functions one after another, giving each the registrar that the
 * registry returns for that plug-in's name.
 */
#include "host/main_window.h"
#include "host/plugins/plugins.h"

namespace quorvel::host {

void RegisterGeneratedPlugins(engine::PluginRegistry& registry, MainWindow* window) {
  registerScreenRetrieverPlugin(registry.registrarForPlugin(QStringLiteral("ScreenRetrieverPlugin")));
  registerTrayManagerPlugin(registry.registrarForPlugin(QStringLiteral("TrayManagerPlugin")));
  registerUrlLauncherPlugin(registry.registrarForPlugin(QStringLiteral("UrlLauncherPlugin")));
  registerWebViewPlugin(registry.registrarForPlugin(QStringLiteral("WebViewPlugin")));
  // The only call that also hands on the window; the pointer goes through as given, null included.
  registerWindowManagerPlugin(registry.registrarForPlugin(QStringLiteral("WindowManagerPlugin")), window);
  registerAppearancePlugin(registry.registrarForPlugin(QStringLiteral("AppearancePlugin")));
  registerRemoteControlPlugin(registry.registrarForPlugin(QStringLiteral("RemoteControlPlugin")));
}

}  // namespace quorvel::host
