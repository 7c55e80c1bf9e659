#pragma once
// The platform services App uses, gathered from the plug-in registry at start-up (or filled
// with fakes by tests). Nothing in App reaches a platform API except through these.
#include <memory>

#include "engine/binary_messenger.h"

namespace quorvel {

class WindowManager;
class TrayService;
class ScreenService;
class UrlOpener;
class WebViewFactory;
class LoginItemService;
class PowerEvents;
class AppearanceService;
class NetworkStatus;
class RemoteControlService;

struct PlatformServices {
  std::shared_ptr<WindowManager> windowManager;
  std::shared_ptr<TrayService> tray;
  std::shared_ptr<ScreenService> screens;
  std::shared_ptr<UrlOpener> urlOpener;
  std::shared_ptr<WebViewFactory> webView;
  std::shared_ptr<LoginItemService> loginItems;
  std::shared_ptr<PowerEvents> power;                   // sleep and wake; may be none
  std::shared_ptr<AppearanceService> appearance;        // none: the light scheme
  std::shared_ptr<NetworkStatus> network;               // none: always online
  std::shared_ptr<RemoteControlService> remoteControl;  // the session bus's; may be none
  engine::BinaryMessenger* messenger = nullptr;         // carries the wallpaper channel
};

// The process-wide services (empty until main or a test fills them).
PlatformServices& platformServices();

}  // namespace quorvel
