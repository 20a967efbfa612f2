// Runs the fake service program (tests/support/programs/fake_service.cpp) as a child process for
// one test and reads its record of what arrived.
#pragma once

#include "support/Eventually.h"
#include "support/FakeService.h"
#include "support/PortFileProcess.h"

#include <fstream>
#include <string>
#include <vector>

namespace rdtest {

class FakeServiceProcess : public PortFileProcess {
public:
    FakeServiceProcess(const std::string& program, FakeServiceOptions options)
    {
        options.recordPath = (Folder() / "record").string();
        Start(program, options.ToArguments(), "fake service");
    }

    std::vector<std::string> Record() const
    {
        std::vector<std::string> lines;
        std::ifstream in(Folder() / "record");
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    // Until a line of the record holds the text.
    bool WaitForRecord(const std::string& text) const
    {
        return Eventually([&] {
            for (const std::string& line : Record())
                if (line.find(text) != std::string::npos)
                    return true;
            return false;
        });
    }
};

} // namespace rdtest
