// Runs the fake router program (tests/support/programs/fake_router.cpp) as a child process for
// one test; its --log goes to Log() in the process's scratch folder.
#pragma once

#include "support/PortFileProcess.h"

#include <csignal>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace rdtest {

class FakeRouterProcess : public PortFileProcess {
public:
    FakeRouterProcess(const std::string& program, std::vector<std::string> arguments)
    {
        arguments.insert(arguments.end(), {"--log", Log().string()});
        Start(program, std::move(arguments), "fake router");
    }
    std::filesystem::path Log() const { return Folder() / "log"; }
    // The router stops relaying the stream packets of every spliced session, or relays them again
    // (the program's SIGRTMIN+10 and SIGRTMIN+11); its log says so for each session.
    bool StopRelayingData(bool stopped) const { return Signal(SIGRTMIN + (stopped ? 10 : 11)); }
};

} // namespace rdtest
