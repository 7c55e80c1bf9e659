/*
 * Creates one registrar per plug-in name on first request; later requests return the same object,
 * and registrarOrder_ keeps first-request order.
 */
#include "engine/plugin_registry.h"

namespace quorvel::engine {

PluginRegistrar& PluginRegistry::registrarForPlugin(const QString& pluginName) {
  auto it = registrars_.find(pluginName);
  if (it == registrars_.end()) {
    it = registrars_.insert(pluginName, std::make_shared<PluginRegistrar>(this, pluginName));
    registrarOrder_.append(pluginName);
  }
  return *it.value();
}

}  // namespace quorvel::engine
