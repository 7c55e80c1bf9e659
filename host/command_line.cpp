/*
 * Decides, before the app starts, whether the program prints something and exits or goes on.
 * answerInformationalArguments runs three passes over argv: help and version first, then
 * unknownArgument, then commandProblem. The last two share the kCommands table, so a new command
 * has to be added there to be accepted at all and to count towards the one-command rule; usageText
 * lists the options separately, by hand. No state is kept between calls and argv is left
 * unchanged, so the app can read the same arguments again.
 */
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
  // The error_code overloads keep a failed lookup from throwing, so printing the help cannot end
  // in an exception.
  std::error_code error;
  // /proc/self/exe is a link to the running binary; canonical follows it, so a program started
  // through a symlink still finds the folders next to its real place. Without /proc the help shows
  // a placeholder path instead.
  const std::filesystem::path exe = std::filesystem::canonical("/proc/self/exe", error);
  if (error) return "<prefix>/share/quorvel-wallpaper";
  // For /usr/bin/quorvel-wallpaper this gives /usr/bin/../share/quorvel-wallpaper, which
  // lexically_normal shortens to /usr/share/quorvel-wallpaper for display.
  const std::filesystem::path installed = (exe.parent_path() / ".." / "share" / "quorvel-wallpaper").lexically_normal();
  const std::filesystem::path beside = exe.parent_path() / "assets";
  // The build tree's folder is chosen only when the installed one is absent; with neither present
  // the installed path is named, as the place where the files belong.
  if (!std::filesystem::is_directory(installed, error) && std::filesystem::is_directory(beside, error))
    return beside.string();
  return installed.string();
}

// The app's own: start hidden in the tray.
constexpr const char* kTrayArguments[] = {"--tray", "--hidden", "--minimized", "-tray", "-m"};
// Commands for the running app; "--place" takes the place's name.
constexpr const char* kCommands[] = {"--next",   "--previous", "--pause", "--resume", "--refresh",
                                     "--status", "--settings", "--place", "--live"};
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
// Both Qt tables hold names without dashes, because unknownArgument strips one or two before it
// looks them up.
constexpr const char* kQtFlags[] = {"reverse", "nograb", "dograb", "sync", "widgetcount", "testability"};

// Compares contents with strcmp; == on two const char* would compare addresses.
bool isOneOf(const char* arg, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (std::strcmp(arg, n) == 0) return true;
  return false;
}

// The array is taken by reference so that N is deduced from the table, and a table can grow
// without a count to keep in step.
template <size_t N>
bool isIn(const std::string& name, const char* const (&names)[N]) {
  for (const char* n : names)
    if (name == n) return true;
  return false;
}

}  // namespace

// Walks argv once, stepping over the values that belong to an option so that they are not judged
// as options themselves. Argument 0 is the program's own name and is skipped.
std::optional<std::string> unknownArgument(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (isOneOf(arg, {"--help", "-h", "--version", "--json"}) || isIn(std::string(arg), kTrayArguments) ||
        isIn(std::string(arg), kCommands)) {
      // The place's name is whatever follows, even when it starts with a dash.
      if (std::strcmp(arg, "--place") == 0 && i + 1 < argc) ++i;
      // A "--place" at the very end passes here, since the option itself is known; commandProblem
      // is the one that reports the missing name.
      continue;
    }
    // Qt reads its options with one dash or two.
    std::string name = arg;
    // The double dash has to be tested first, as a single dash matches it too and would leave
    // "-style" of "--style". A bare "--" becomes an empty name, matches no table and is returned
    // as unknown, like a word without a dash.
    if (name.rfind("--", 0) == 0)
      name.erase(0, 2);
    else if (name.rfind('-', 0) == 0)
      name.erase(0, 1);
    else
      return std::string(arg);
    // "-style=fusion" carries its value.
    const auto eq = name.find('=');
    // "-style=fusion" is looked up as "style". Only options that take a value may have the "="
    // form, so "-sync=1" is unknown although "-sync" is accepted.
    if (eq != std::string::npos) {
      if (isIn(name.substr(0, eq), kQtOptionsWithValue)) continue;
      return std::string(arg);
    }
    if (isIn(name, kQtFlags)) continue;
    // An option that needs a value but stands last is not accepted and falls through to the
    // unknown result.
    if (isIn(name, kQtOptionsWithValue) && i + 1 < argc) {
      ++i;
      continue;
    }
    // Returned as typed, dashes included, so that the message quotes what the user wrote.
    return std::string(arg);
  }
  return std::nullopt;
}

// Looks only at the app's commands and "--json" and passes over the rest, so it relies on
// unknownArgument having refused stray arguments before.
std::optional<std::string> commandProblem(int argc, char** argv) {
  std::string command;
  bool json = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Only remembered here and judged after the loop, so "--json --status" and "--status --json"
    // are equally good.
    if (arg == "--json") json = true;
    if (!isIn(arg, kCommands)) continue;
    // The same command twice is refused as well: "--next --next" is reported as two commands.
    if (!command.empty())
      return std::string("give one command at a time (").append(command).append(" and ").append(arg).append(")");
    command = arg;
    if (arg == "--place") {
      // An empty name, as from --place "", counts as missing.
      if (i + 1 >= argc || argv[i + 1][0] == '\0') return "--place needs the name or address of a place";
      // Steps over the name, so a place called "--next" is not taken for a second command.
      ++i;
    }
  }
  // With no command at all the string is still empty, so "--json" alone ends here too.
  if (json && command != "--status") return "--json goes with --status";
  return std::nullopt;
}

// The text ends in an indent of two spaces, after which the data folder is put in as the last
// entry under "Files:".
std::string usageText(const std::string& dataDir) {
  std::string text =
      "Usage: quorvel-wallpaper [--tray]\n"
      "       quorvel-wallpaper --next | --previous | --pause | --resume | --refresh | --live\n"
      "       quorvel-wallpaper --settings\n"
      "       quorvel-wallpaper --place NAME\n"
      "       quorvel-wallpaper --status [--json]\n"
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
      "Commands for the running app (one at a time; when it is not running, it starts in\n"
      "the tray and carries the command out once its places are loaded):\n"
      "  --next, --previous\n"
      "                 choose the next or previous place: among the favourites while the\n"
      "                 favourites filter or the rotation is on, else in the list's order\n"
      "  --pause, --resume\n"
      "                 hold or go on with the wallpaper's refresh\n"
      "  --refresh      refresh the picture now\n"
      "  --live         back to the live picture after a picture of the day was kept on\n"
      "                 the desktop (\"Keep on the desktop\" under the preview)\n"
      "  --place NAME   choose a place by its name or address: the exact name, or the start\n"
      "                 of one name; an unknown or ambiguous name lists the close matches\n"
      "  --settings     open the window on its settings\n"
      "  --status       print one line: the place shown, why, the next change, wallpaper\n"
      "                 on or off; with --json as one JSON object (for panels)\n"
      "\n"
      "Exit status: 0 done; 1 not done (for --status: the app is not running); 2 a bad\n"
      "command line or an unknown or ambiguous place.\n"
      "\n"
      "Files:\n"
      "  ~/.config/quorvel-wallpaper/settings.toml  ComfyUI server, poll time-out, AI\n"
      "                                             workflow, maps API key\n"
      "  ~/.config/quorvel-wallpaper/state.json     selection, wallpaper mode, AI switches,\n"
      "                                             crop centres, favourites, night choice,\n"
      "                                             rotation\n"
      "  ~/.config/quorvel-wallpaper/webcams.json   your own places (webcams.json.unreadable:\n"
      "                                             a file that could not be read, kept)\n"
      "  ~/.config/quorvel-wallpaper/instance.json, app.lock\n"
      "                                             the running instance's guard\n"
      "  ~/.cache/quorvel-wallpaper/                downloaded pictures and their validators,\n"
      "                                             crops, wallpaper copies, AI results (ai/),\n"
      "                                             daylight pictures (daylight/), map tiles\n"
      "                                             (tiles/)\n"
      "  ~/.config/autostart/quorvel-wallpaper.desktop  start at login, when switched on\n"
      "  ";
  // The slash is added here, so dataDir is expected without one at its end.
  text += dataDir;
  text += "/\n                 the webcam catalogue (webcams.json) and the workflow template\n";
  return text;
}

// Help and version are looked for in the whole command line before anything is checked, so
// "--bogus --help" prints the help and gives 0. When both are present, the first one wins.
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
  // Runs before commandProblem, so "--next --pause --bogus" is reported for "--bogus", not for its
  // two commands.
  if (const auto unknown = unknownArgument(argc, argv)) {
    std::fprintf(stderr, "quorvel_wallpaper: unknown option '%s'\n\n", unknown->c_str());
    std::fputs(usageText(dataDirOfThisProgram()).c_str(), stderr);
    return 2;
  }
  // Error texts and the usage go to standard error, which keeps standard output free for scripts
  // that read it.
  if (const auto problem = commandProblem(argc, argv)) {
    std::fprintf(stderr, "quorvel_wallpaper: %s\n\n", problem->c_str());
    std::fputs(usageText(dataDirOfThisProgram()).c_str(), stderr);
    return 2;
  }
  // No value means "carry on": the caller has to tell this apart from 0, which means the program
  // is done.
  return std::nullopt;
}

}  // namespace quorvel::host
