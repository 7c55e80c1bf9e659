#pragma once
// The library that holds the web engine's web view, and the one function it exports. The
// host loads it on the first web view (web_view_plugin.cpp); nothing else links it.
#include "app/platform/web_view.h"

namespace quorvel::host {

// The file's base name as the build names it ("lib" + name + ".so").
inline constexpr char kWebViewLibrary[] = "quorvel_web_view";
// extern "C": returns a new factory, owned by the caller.
inline constexpr char kWebViewEntryPoint[] = "quorvel_create_web_view_factory";
using CreateWebViewFactory = WebViewFactory* (*)();

}  // namespace quorvel::host
