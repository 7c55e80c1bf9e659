#include "host/plugins/plugins.h"

namespace quorvel::host {

// Seam: the embedded web view service arrives with the 3-D map.
void registerWebViewPlugin(engine::PluginRegistrar&) {}

}  // namespace quorvel::host
