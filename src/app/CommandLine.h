// The command line of rondelmark: "-Key value" pairs for the user defaults and the settings of
// this run, at most one URL of the program's own scheme (the desktop opens such links with
// "rondelmark <url>"), and the words that are answered without starting anything (--help, -h,
// --version). main() reads it before anything else, so that a question or a typo never goes
// online.
#pragma once

#include <string>
#include <vector>

namespace rdapp {

struct CommandLine {
    enum class Action { Run, Help, Version, Refuse };
    Action action = Action::Run;
    // argv[0] and the well-formed "-Key value" pairs, for the user defaults.
    std::vector<std::string> arguments;
    // The URL the program was opened with, or empty.
    std::string url;
    // One line each, for stderr: what was ignored, or (Refuse) why the start was refused.
    std::vector<std::string> problems;
};

CommandLine ParseCommandLine(int argc, const char* const* argv);

// The text of --help, with the folders of this user and machine filled in.
std::string UsageText();

} // namespace rdapp
