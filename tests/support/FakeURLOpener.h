// A stand-in for the desktop's URL opener: a script in a scratch folder that adds its arguments
// (each ended by a NUL) to a file next to itself and writes its environment there. The test keeps
// the exit statuses of the openers it started.
#pragma once

#include "core/OpenURL.h"
#include "support/LogCapture.h"
#include "support/ScratchFolder.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace rdtest {

class FakeURLOpener {
public:
    FakeURLOpener()
    {
        std::ofstream(Script()) << "#!/bin/sh\nprintf '%s\\0' \"$@\" >> \"$0.argv\"\n/usr/bin/env > \"$0.env\"\n";
        std::filesystem::permissions(Script(), std::filesystem::perms::owner_all);
        rdhelper::SetURLOpenerForTesting(Script().string(), [this](int status) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_statuses.push_back(status);
            m_exited.notify_all();
        });
    }
    ~FakeURLOpener() { rdhelper::SetURLOpenerForTesting({}, {}); }
    FakeURLOpener(const FakeURLOpener&) = delete;
    FakeURLOpener& operator=(const FakeURLOpener&) = delete;

    std::filesystem::path Script() const { return m_folder.Path() / "opener"; }

    // The exit statuses of the first n openers, once they have all ended.
    std::vector<int> WaitForExits(size_t n)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_exited.wait_for(lock, std::chrono::seconds(60), [&] { return m_statuses.size() >= n; });
        return m_statuses;
    }
    std::string Arguments() const { return LogFolder::ReadFile(Script().string() + ".argv"); }
    std::vector<std::string> Environment() const { return LogFolder::ReadLines(Script().string() + ".env"); }

private:
    ScratchFolder m_folder;
    std::mutex m_mutex;
    std::condition_variable m_exited;
    std::vector<int> m_statuses;
};

} // namespace rdtest
