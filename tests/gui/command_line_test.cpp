// The command line the program accepts: its own options and Qt's standard ones pass, anything
// else is named as unknown.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/command_line.h"

namespace quorvel {
namespace {

// Tables of argument lists are run through host::unknownArgument and host::commandProblem, which
// take a main-style count and pointer array. The case rows hold only what follows the program
// name, so a name is put in front before each call. The pointers refer into strings owned by a
// by-value vector and are valid only during that call, which is why the answer leaves as an
// optional std::string or a bool.
std::optional<std::string> unknownIn(std::vector<std::string> args) {
  args.insert(args.begin(), "quorvel_wallpaper");
  // Filled only after the insert above, because inserting may move the strings and leave earlier
  // pointers dangling.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  return host::unknownArgument(int(argv.size()), argv.data());
}

TEST(CommandLine, AcceptsItsOwnAndQtsOptionsAndNamesTheFirstUnknownOne) {
  const struct {
    std::vector<std::string> args;
    // Empty when the whole list is accepted, otherwise the refused argument's full text: -bogus=1
    // comes back with its value.
    std::optional<std::string> unknown;
  } cases[] = {
      {{}, std::nullopt},
      {{"--tray"}, std::nullopt},
      {{"-m", "--hidden", "--minimized", "-tray"}, std::nullopt},
      {{"-platform", "offscreen", "--tray"}, std::nullopt},
      {{"--platform", "xcb"}, std::nullopt},
      {{"-style=fusion", "-reverse", "-display", ":1"}, std::nullopt},
      {{"--trya"}, "--trya"},
      {{"--tray", "photo.jpg"}, "photo.jpg"},
      {{"-x"}, "-x"},
      {{"-style"}, "-style"},  // a value-taking option without its value
      {{"-bogus=1"}, "-bogus=1"},
      {{"-platform", "--tray", "--nope"}, "--nope"},  // "--tray" is the platform's value here
      {{"--next"}, std::nullopt},
      {{"--status", "--json"}, std::nullopt},
      {{"--place", "--weird name"}, std::nullopt},  // the place's name, whatever it looks like
      {{"--place", "Bergen", "--nope"}, "--nope"},
      {{"--nextt"}, "--nextt"},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    EXPECT_EQ(unknownIn(c.args), c.unknown);
  }
}

TEST(CommandLine, CommandsForTheRunningAppComeOneAtATimeWithTheirValues) {
  const auto problemIn = [](std::vector<std::string> args) {
    args.insert(args.begin(), "quorvel_wallpaper");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    return host::commandProblem(int(argv.size()), argv.data()).has_value();
  };
  const struct {
    std::vector<std::string> args;
    // True for a missing or empty value and for a bad combination: --json passes with --status but
    // not alone or with --refresh.
    bool problem;
  } cases[] = {
      {{"--tray"}, false}, {{"--pause"}, false},    {{"--status", "--json"}, false},  {{"--place", "Bergen"}, false},
      {{"--place"}, true}, {{"--place", ""}, true}, {{"--next", "--previous"}, true}, {{"--refresh", "--json"}, true},
      {{"--json"}, true},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    EXPECT_EQ(problemIn(c.args), c.problem);
  }
}

}  // namespace
}  // namespace quorvel
