#include "host/command_line.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <system_error>

namespace quorvel::host {

namespace {

// The data folder relative to the running program, as the app itself finds it: installed
// in ../share/quorvel-wallpaper, in a build tree beside the program.
std::string dataDirOfThisProgram() {
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::canonical("/proc/self/exe", error);
  if (error) return "<prefix>/share/quorvel-wallpaper";
  const std::filesystem::path installed = (exe.parent_path() / ".." / "share" / "quorvel-wallpaper").lexically_normal();
  const std::filesystem::path beside = exe.parent_path() / "assets";
  if (!std::filesystem::is_directory(installed, error) && std::filesystem::is_directory(beside, error))
    return beside.string();
  return installed.string();
}

// The app's own: start hidden in the tray.
constexpr const char* kTrayArguments[] = {"--tray", "--hidden", "--minimized", "-tray", "-m"};
// Qt's standard options (QGuiApplication, QApplication, xcb), which Qt takes from the
// command line itself: those that take a value, then those that stand alone.
constexpr const char* kQtOptionsWithValue[] = {"platform",
                                               "platformpluginpath",
                                               "platformtheme",
                                               "plugin",
                                               "qmljsdebugger",
                                               "qwindowgeometry",
                                               "qwindowicon",
                                               "qwindowtitle",
                                               "style",
                                               "stylesheet",
                                               "session",
                                               "display",
                                               "geometry",
                                               "title",
                                               "name",
                                               "visual",
                                               "fn",
                                               "font",
                                               "bg",
                                               "background",
                                               "fg",
                                               "foreground",
                                               "btn",
                                               "button",
                                               "ncols",
                                               "cmap"};
constexpr const char* kQtFlags[] = {"reverse", "nograb", "dograb", "sync", "widgetcount", "testability"};

bool isOneOf(const char* arg, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (std::strcmp(arg, n) == 0) return true;
  return false;
}

template <size_t N>
bool isIn(const std::string& name, const char* const (&names)[N]) {
  for (const char* n : names)
    if (name == n) return true;
  return false;
}

}  // namespace

std::optional<std::string> unknownArgument(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (isOneOf(arg, {"--help", "-h", "--version"}) || isIn(std::string(arg), kTrayArguments)) continue;
    // Qt reads its options with one dash or two.
    std::string name = arg;
    if (name.rfind("--", 0) == 0)
      name.erase(0, 2);
    else if (name.rfind('-', 0) == 0)
      name.erase(0, 1);
    else
      return std::string(arg);
    // "-style=fusion" carries its value.
    const auto eq = name.find('=');
    if (eq != std::string::npos) {
      if (isIn(name.substr(0, eq), kQtOptionsWithValue)) continue;
      return std::string(arg);
    }
    if (isIn(name, kQtFlags)) continue;
    if (isIn(name, kQtOptionsWithValue) && i + 1 < argc) {
      ++i;
      continue;
    }
    return std::string(arg);
  }
  return std::nullopt;
}

std::string usageText(const std::string& dataDir) {
  std::string text =
      "Usage: quorvel_wallpaper [--tray]\n"
      "\n"
      "Keeps your desktop picture showing a fresh photo from a public webcam at a place you\n"
      "pick, cropped to your monitor and renewed every two minutes. The app runs once per user\n"
      "and lives in the tray; starting it again brings its window to the front.\n"
      "\n"
      "Options:\n"
      "  --tray, --hidden, --minimized, -tray, -m\n"
      "                 start hidden in the tray (minimised when the desktop has no tray)\n"
      "  -h, --help     show this help and exit\n"
      "  --version      show the version and exit\n"
      "\n"
      "Files:\n"
      "  ~/.config/quorvel-wallpaper/settings.toml  ComfyUI server, poll time-out, maps API key\n"
      "  ~/.config/quorvel-wallpaper/state.json     selection, wallpaper mode, AI switches,\n"
      "                                             crop centres\n"
      "  ~/.cache/quorvel-wallpaper/                downloaded pictures, wallpaper copies, AI\n"
      "                                             results\n"
      "  ~/.config/autostart/quorvel-wallpaper.desktop  start at login, when switched on\n"
      "  ";
  text += dataDir;
  text += "/\n                 the webcam catalogue (webcams.json) and the workflow template\n";
  return text;
}

std::optional<int> answerInformationalArguments(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(usageText(dataDirOfThisProgram()).c_str(), stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("quorvel_wallpaper %s\n", QUORVEL_VERSION);
      return 0;
    }
  }
  if (const auto unknown = unknownArgument(argc, argv)) {
    std::fprintf(stderr, "quorvel_wallpaper: unknown option '%s'\n\n", unknown->c_str());
    std::fputs(usageText(dataDirOfThisProgram()).c_str(), stderr);
    return 2;
  }
  return std::nullopt;
}

}  // namespace quorvel::host
