// Points the log folders at a fresh scratch folder (through the environment) for one test, and,
// with LogCapture, makes the process logger write there so that a test can read what it logged.
#pragma once

#include "core/CLogging.h"
#include "core/TextConversion.h"
#include "ipc/UserIdentity.h"
#include "platform/Paths.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace rdtest {

class LogFolder {
public:
    LogFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "rd-log-XXXXXX").string();
        m_root = mkdtemp(pattern.data()) ? pattern : throw std::runtime_error("mkdtemp failed");
        std::filesystem::create_directories(m_root / "tmp");
        Set("RONDELMARK_ROOT", (m_root / "machine").string());
        Set("RONDELMARK_SYSTEM_ROOT", (m_root / "machine").string());
        Set("XDG_STATE_HOME", (m_root / "state").string());
        Set("TMPDIR", (m_root / "tmp").string());
    }
    ~LogFolder()
    {
        for (const auto& [name, value] : m_saved)
            rdplatform::SetEnvironmentValue(name, value);
        std::error_code ec;
        std::filesystem::remove_all(m_root, ec);
    }
    LogFolder(const LogFolder&) = delete;
    LogFolder& operator=(const LogFolder&) = delete;

    const std::filesystem::path& Root() const { return m_root; }
    // The folder the logger uses while it writes.
    static std::filesystem::path Directory()
    {
        return rdhelper::WStringToUtf8(rdhelper::IsCurrentUserRootUser() ? rdhelper::CLogging::GetRootLogDirectory()
                                                                          : rdhelper::CLogging::GetHomeLogDirectory());
    }

    static std::string ReadFile(const std::filesystem::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static std::vector<std::string> ReadLines(const std::filesystem::path& path)
    {
        std::vector<std::string> lines;
        std::istringstream in(ReadFile(path));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

private:
    void Set(const std::string& name, const std::string& value)
    {
        const char* old = std::getenv(name.c_str());
        m_saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
        rdplatform::SetEnvironmentValue(name, value);
    }

    std::filesystem::path m_root;
    std::map<std::string, std::optional<std::string>> m_saved;
};

// The process logger, reset and writing at the given level into a scratch folder.
class LogCapture : public LogFolder {
public:
    explicit LogCapture(int level = 0)
    {
        rdhelper::CLogging& logging = rdhelper::CLogging::Instance();
        logging.ResetForTesting();
        logging.SetLogLevel(level);
        logging.SetState(true);
    }
    ~LogCapture() { rdhelper::CLogging::Instance().ResetForTesting(); }

    std::string Text() const
    {
        return ReadFile(rdhelper::WStringToUtf8(rdhelper::CLogging::Instance().GetLogFilePath()));
    }
    std::vector<std::string> Lines() const
    {
        return ReadLines(rdhelper::WStringToUtf8(rdhelper::CLogging::Instance().GetLogFilePath()));
    }
};

} // namespace rdtest
