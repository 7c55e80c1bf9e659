#pragma once
// The conventional informational arguments of the program, answered before the application
// starts (no window, no single-instance guard).
#include <optional>
#include <string>

namespace quorvel::host {

// The usage text: what the app does, its arguments, where its files are. `dataDir` is the
// folder of the shipped catalogue and workflow template.
std::string usageText(const std::string& dataDir);

// The first argument that is neither the app's own nor one of Qt's standard options (with
// its value), or none when all are known.
std::optional<std::string> unknownArgument(int argc, char** argv);

// What is wrong with the commands for the running app: two of them, "--place" without its
// name, "--json" without "--status"; none when nothing is.
std::optional<std::string> commandProblem(int argc, char** argv);

// "--help"/"-h" prints the usage, "--version" the version, both on standard output; the
// answer is then the exit code. An unknown argument prints what is wrong and the usage on
// standard error: exit code 2. Any other command line: none, and the app starts.
std::optional<int> answerInformationalArguments(int argc, char** argv);

}  // namespace quorvel::host
