#include "host/command_line.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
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

}  // namespace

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
  return std::nullopt;
}

}  // namespace quorvel::host
