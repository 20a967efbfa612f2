// Runs the fake router program (tests/support/programs/fake_router.cpp) as a child process for
// one test; its --log goes to Log() in the process's scratch folder.
#pragma once

#include "support/PortFileProcess.h"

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
};

} // namespace rdtest
