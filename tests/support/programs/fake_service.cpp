// The fake service as a program of its own, so that a test's IPC link talks to another process:
//   fake_service --port-file PATH [FakeServiceOptions arguments]
// It listens, writes its port to PATH (complete when the file appears) and runs until SIGTERM or
// SIGINT.
#include "ipc/CIOService.h"
#include "support/FakeService.h"
#include "support/PeerProgram.h"

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    std::vector<std::string> arguments(argv + 1, argv + argc);
    std::string portFile;
    for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == "--port-file") {
            portFile = arguments[i + 1];
            arguments.erase(arguments.begin() + static_cast<std::ptrdiff_t>(i),
                            arguments.begin() + static_cast<std::ptrdiff_t>(i) + 2);
            break;
        }
    }
    const auto options = rdtest::FakeServiceOptions::Parse(arguments);
    if (portFile.empty() || !options) {
        std::fputs("usage: fake_service --port-file PATH [--port N] [--wrong-digest] [--no-answer] "
                   "[--disconnect REASON] [--running MASK] [--record PATH]\n",
                   stderr);
        return 2;
    }
    const rdtest::StopSignals stopSignals;
    try {
        rdtest::FakeService service(*options);
        rdtest::WritePortFile(portFile, service.GetPort());
        stopSignals.Wait();
        service.Stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fake_service: %s\n", e.what());
        return 1;
    }
    rdhelper::CIOService::DestroyOnce();
    return 0;
}
