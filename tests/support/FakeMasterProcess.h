// Runs the fake master program (tests/support/programs/fake_master.cpp) as a child process for
// one test.
#pragma once

#include "support/PortFileProcess.h"

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace rdtest {

class FakeMasterProcess : public PortFileProcess {
public:
    FakeMasterProcess(const std::string& program, std::vector<std::string> arguments,
                      std::chrono::seconds startLimit = kStartLimit)
    {
        Start(program, std::move(arguments), "fake master", startLimit);
    }
};

} // namespace rdtest
