#pragma once
// The wallpaper channel between App and the host, written once: its name, its methods, the keys
// of a screen's entry and the texts of its answers. App, the host and every test fake use these
// names, so a rename on one side cannot pass unnoticed.
#include <QLatin1String>

namespace quorvel::wallpaper_channel {

inline constexpr QLatin1String kName("quorvel_wallpaper/wallpaper");

// Methods.
// One picture for every screen; argument: its path. Answers true, or the error kSetFailed.
inline constexpr QLatin1String kSetWallpaper("setWallpaper");
// A picture per screen; argument: a list of entries with the keys below.
inline constexpr QLatin1String kSetWallpapers("setWallpapers");
// How the desktop lays pictures over its screens: kSingle, kPerScreen or kSpanned.
inline constexpr QLatin1String kDesktopLayout("desktopLayout");
// Whether the desktop scales a picture to cover each screen and cuts the overflow evenly itself.
inline constexpr QLatin1String kDesktopFillsCentred("desktopFillsCentred");

// Whether the desktop has a lock screen picture the app can set; answers a bool.
inline constexpr QLatin1String kLockScreenOffered("lockScreenOffered");
// The lock screen's picture; argument: its path. Answers true, or the error kSetFailed.
inline constexpr QLatin1String kSetLockScreen("setLockScreen");

// Keys of an entry of kSetWallpapers: the screen's name, its place in device pixels, the picture.
inline constexpr QLatin1String kKeyName("name");
inline constexpr QLatin1String kKeyX("x");
inline constexpr QLatin1String kKeyY("y");
inline constexpr QLatin1String kKeyWidth("width");
inline constexpr QLatin1String kKeyHeight("height");
inline constexpr QLatin1String kKeyPath("path");

// Answers of kDesktopLayout.
inline constexpr QLatin1String kSingle("single");
inline constexpr QLatin1String kPerScreen("perScreen");
inline constexpr QLatin1String kSpanned("spanned");

// Error codes.
inline constexpr QLatin1String kSetFailed("setFailed");
inline constexpr QLatin1String kNoApp("noApp");

}  // namespace quorvel::wallpaper_channel
