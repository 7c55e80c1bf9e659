#pragma once
// The conventional informational arguments of the program, answered before the application
// starts (no window, no single-instance guard).
#include <optional>
#include <string>

namespace quorvel::host {

// The usage text: what the app does, its arguments, where its files are. `dataDir` is the
// folder of the shipped catalogue and workflow template.
std::string usageText(const std::string& dataDir);

// "--help"/"-h" prints the usage, "--version" the version, both on standard output; the
// answer is then the exit code. Any other command line: none, and the app starts.
std::optional<int> answerInformationalArguments(int argc, char** argv);

}  // namespace quorvel::host
