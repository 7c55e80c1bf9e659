// macOS: NSScreen's screens and NSWorkspace's setDesktopImageURL:forScreen:options:error:.
// Built only on Apple.
#import <AppKit/AppKit.h>

#include "host/desktop/desktop_backend.h"

namespace quorvel::host {

namespace {

class MacDesktopBackend final : public DesktopBackend {
 public:
  QString name() const override { return QStringLiteral("macos"); }

  QList<DesktopScreen> screens() const override {
    QList<DesktopScreen> out;
    @autoreleasepool {
      int index = 0;
      for (NSScreen* screen in [NSScreen screens])
        out.append({QString::fromNSString(screen.localizedName), index++, {}});
    }
    return out;
  }

  std::optional<QString> setDesktopImage(const QUrl& url, const DesktopScreen& wanted) override {
    @autoreleasepool {
      NSArray<NSScreen*>* all = [NSScreen screens];
      if (wanted.index < 0 || NSUInteger(wanted.index) >= all.count)
        return QStringLiteral("The screen is no longer attached: ") + wanted.name;
      NSScreen* target = all[NSUInteger(wanted.index)];
      NSError* error = nil;
      // No scaling, clipping or fill colour options: the system's defaults apply.
      const BOOL ok = [[NSWorkspace sharedWorkspace] setDesktopImageURL:url.toNSURL()
                                                              forScreen:target
                                                                options:@{}
                                                                  error:&error];
      if (ok) return std::nullopt;
      return error ? QString::fromNSString(error.localizedDescription) : QStringLiteral("Unable to set wallpaper");
    }
  }
};

}  // namespace

std::shared_ptr<DesktopBackend> createMacDesktopBackend() { return std::make_shared<MacDesktopBackend>(); }

}  // namespace quorvel::host
