// The macOS login item: the system's login-item service registers the app bundle that is
// running (macOS 13 and later). Compiled only on Apple.
#include "app/platform/login_items.h"

#import <Foundation/Foundation.h>
#import <ServiceManagement/ServiceManagement.h>

namespace quorvel {

namespace {

class AppServiceLoginItems final : public LoginItemService {
 public:
  void setup(const QString& appName, const QString& appPath) override {
    appName_ = appName;
    appPath_ = appPath;
  }

  bool isEnabled() override {
    if (!runsFromBundle()) return false;
    if (@available(macOS 13.0, *)) {
      return [SMAppService mainAppService].status == SMAppServiceStatusEnabled;
    }
    return false;
  }

  bool enable() override {
    if (!runsFromBundle()) return false;
    if (@available(macOS 13.0, *)) {
      SMAppService* service = [SMAppService mainAppService];
      NSError* error = nil;
      // Registering again is how the item follows the bundle that runs now.
      const BOOL registered = [service registerAndReturnError:&error];
      return registered || service.status == SMAppServiceStatusEnabled;
    }
    return false;
  }

  bool disable() override {
    if (!runsFromBundle()) return false;
    if (@available(macOS 13.0, *)) {
      SMAppService* service = [SMAppService mainAppService];
      if (service.status == SMAppServiceStatusNotRegistered || service.status == SMAppServiceStatusNotFound)
        return true;
      NSError* error = nil;
      const BOOL unregistered = [service unregisterAndReturnError:&error];
      return unregistered || service.status != SMAppServiceStatusEnabled;
    }
    return false;
  }

 private:
  // The service registers the main bundle; it must be the one whose executable is running.
  bool runsFromBundle() const {
    if (appName_.isEmpty() || appPath_.isEmpty()) return false;
    @autoreleasepool {
      NSBundle* bundle = [NSBundle mainBundle];
      NSString* executable = [[bundle executablePath] stringByResolvingSymlinksInPath];
      if (![[bundle bundlePath] hasSuffix:@".app"] || executable == nil) return false;
      return QString::fromNSString(executable) == appPath_;
    }
  }

  QString appName_;
  QString appPath_;
};

}  // namespace

std::shared_ptr<LoginItemService> createLoginItemService() { return std::make_shared<AppServiceLoginItems>(); }

}  // namespace quorvel
