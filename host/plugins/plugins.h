/*
 * Declares the functions that register the platform plug-ins, each on a registrar the caller
 * supplies, so that the caller needs no header of an implementation.
 */
#pragma once
// Qt implementations of the platform services App uses.
#include "engine/plugin_registry.h"

namespace quorvel::host {

// Only a pointer to it is passed here, so a forward declaration is enough.
class MainWindow;

void registerScreenRetrieverPlugin(engine::PluginRegistrar& registrar);
void registerTrayManagerPlugin(engine::PluginRegistrar& registrar);
void registerUrlLauncherPlugin(engine::PluginRegistrar& registrar);
void registerWebViewPlugin(engine::PluginRegistrar& registrar);
void registerWindowManagerPlugin(engine::PluginRegistrar& registrar, MainWindow* window);
void registerAppearancePlugin(engine::PluginRegistrar& registrar);
void registerRemoteControlPlugin(engine::PluginRegistrar& registrar);

}  // namespace quorvel::host
