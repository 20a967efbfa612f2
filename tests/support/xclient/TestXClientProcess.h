// The test X client run for one test: started on a display with a picture and an event log in a
// folder of its own, ready once its window is drawn, ended with the object. The program's path
// comes from the build (RD_TEST_XCLIENT_PATH); see TestXClient.h for what it shows and logs.
#pragma once

#include "support/Eventually.h"
#include "support/xclient/TestXClient.h"

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace rdtest {

class TestXClientProcess {
public:
    // `rgb` holds 0x00RRGGBB, `width` a row; `withCursor` gives the window the client's own cursor.
    TestXClientProcess(const std::string& program, const std::string& display, int width, int height,
                       const std::vector<uint32_t>& rgb, bool withCursor = false)
    {
        std::string folder = (std::filesystem::temp_directory_path() / "rd-xclient-XXXXXX").string();
        if (!::mkdtemp(folder.data()))
            return;
        m_folder = folder;
        const std::filesystem::path picture = m_folder / "picture.ppm";
        {
            std::ofstream out(picture, std::ios::binary);
            out << "P6\n" << width << " " << height << "\n255\n";
            for (const uint32_t pixel : rgb) {
                const char bytes[3] = {char(pixel >> 16), char(pixel >> 8), char(pixel)};
                out.write(bytes, 3);
            }
        }
        std::vector<std::string> words = {program, display, picture.string(), LogPath().string()};
        if (withCursor)
            words.push_back("--cursor");
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&m_pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
    }
    ~TestXClientProcess()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
        std::error_code ec;
        if (!m_folder.empty())
            std::filesystem::remove_all(m_folder, ec);
    }
    TestXClientProcess(const TestXClientProcess&) = delete;
    TestXClientProcess& operator=(const TestXClientProcess&) = delete;

    // Waits until the window is drawn; false when it never was.
    bool WaitReady()
    {
        return m_pid > 0 && Eventually([this] { return !Lines("ready").empty(); });
    }
    // The window's X window ID, once ready.
    uint64_t Window()
    {
        const std::vector<std::string> ready = Lines("ready");
        if (ready.empty())
            return 0;
        std::istringstream in(ready.front());
        std::string word;
        int width = 0, height = 0;
        uint64_t window = 0;
        in >> word >> width >> height >> window;
        return window;
    }
    // The event log's lines that start with `prefix`, in order.
    std::vector<std::string> Lines(const std::string& prefix = {}) const
    {
        std::vector<std::string> lines;
        std::ifstream in(LogPath());
        for (std::string line; std::getline(in, line);)
            if (line.rfind(prefix, 0) == 0)
                lines.push_back(line);
        return lines;
    }

private:
    std::filesystem::path LogPath() const { return m_folder / "events.log"; }

    std::filesystem::path m_folder;
    pid_t m_pid = -1;
};

} // namespace rdtest
