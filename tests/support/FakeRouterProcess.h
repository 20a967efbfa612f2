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
    // The router holds what the calling side of every spliced session sends to its partner, or
    // sends it on in order and relays it again (SIGRTMIN+12 and SIGRTMIN+13); its log says "session
    // link N held" or "released" for each.
    bool HoldCallingSides(bool held) const { return Signal(SIGRTMIN + (held ? 12 : 13)); }
    // With --conference-info: its commands go to both sides of every spliced meeting pair.
    bool SendConferenceInfo() const { return Signal(SIGRTMIN + 14); }
    // With --capacity-report PATH: the capacity written in PATH is reported to every spliced
    // session from now on (SIGRTMIN+15); the log says "capacity report of N kbit/s for link L".
    bool ReportCapacity() const { return Signal(SIGRTMIN + 15); }
    // With --stream-loss PATH: the share of the stream PATH names is dropped from now on
    // (SIGRTMIN+16); the log says "stream loss of N in 100 on stream S".
    bool DropStreamPackets() const { return Signal(SIGRTMIN + 16); }
    // The stream packet counts go to the log (SIGRTMIN+17), one "stream counts:" line.
    bool WriteStreamCounts() const { return Signal(SIGRTMIN + 17); }
};

} // namespace rdtest
