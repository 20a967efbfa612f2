// For tests whose incoming sessions need the session's desktop process but not a real one: the
// session table finds a stand-in program of that name in a folder of its own, and its starts are
// recorded as started (under one made-up process ID) instead of made.
#pragma once

#include "network/CTerminalServer.h"
#include "support/ScratchFolder.h"

#include <filesystem>
#include <fstream>
#include <optional>

#include <sys/stat.h>

namespace rdtest {

constexpr int32_t kRecordedDesktopPid = 54321;

inline void RecordDesktopStarts(rdnetwork::CTerminalServer& terminal)
{
    // One folder for the test program's run, removed at its end. It is made again when it went:
    // a test may have made it below a temporary folder of its own that is gone with that test.
    static std::optional<ScratchFolder> made;
    if (!made || !std::filesystem::is_directory(made->Path()))
        made.emplace();
    const ScratchFolder& folder = *made;
    const std::filesystem::path program = folder.Path() / rdnetwork::CTerminalServer::kDesktopProgram;
    if (!std::filesystem::exists(program)) {
        std::ofstream(program) << "#!/bin/sh\nexit 0\n";
        ::chmod(program.c_str(), 0755);
    }
    terminal.SetProgramFolderForTesting(folder.Path().string());
    terminal.SetDesktopLauncherForTesting(
        [](const rdnetwork::CTerminalServer::DesktopLaunch&) { return kRecordedDesktopPid; });
}

} // namespace rdtest
