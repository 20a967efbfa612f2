// The built service rondelmarkd run as a child process for one test, in a home of its own with
// its own RONDELMARK_ROOT. As root (in CI) it stays root, as its unit runs it; then its machine
// settings and its log are the machine's, under that root. Its machine settings file is written
// first with IPC_Port_Service and any further settings the test names, and the machine's seat and
// the desktop program beside the service are as the test lays them out. Unless the test
// names one, the port is one that was free a moment before, so that tests running side by side
// never meet on 5939 (one that is taken meanwhile moves the service on to the next).
#pragma once

#include "support/Eventually.h"
#include "support/ProgramProcess.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace rdtest {

// What a test lays out for the service before it starts.
struct ServiceSettings {
    std::optional<int32_t> ipcPort;
    // Further machine settings of integer type, by key.
    std::map<std::string, int32_t> integers;
    // And of text and boolean type.
    std::map<std::string, std::string> texts;
    std::map<std::string, bool> flags;
    // And of data type, in base64.
    std::map<std::string, std::string> data;
    // The user whose session is active at the machine's seat (a seat file below a moved
    // system root); without one the machine has no seat.
    std::optional<uid_t> consoleUser;
    // The desktop program the service finds beside itself.
    enum class Desktop {
        // The build folder's, where the service runs from.
        Built,
        // The build's, beside a copy of the service in its home, where every user reaches it.
        Copied,
        // None: the service runs from a copy with nothing beside it.
        Missing,
        // The shell script `desktopScript` in its place, beside a copy of the service.
        Script,
    } desktop = Desktop::Built;
    std::string desktopScript;
    // Started with its standard input closed, as a careless unit or shell might.
    bool closedStandardInput = false;
};

class ServiceProcess {
public:
    using Settings = ServiceSettings;

    // The machine settings file of a program of that user whose home (and root) is `home`.
    static std::filesystem::path MachineSettingsFile(const std::filesystem::path& home, bool root)
    {
        return root ? home / "root/etc/rondelmark/com.rondelmark.Rondelmark10.plist"
                    : home / "config/rondelmark/com.rondelmark.Rondelmark10.Machine.plist";
    }
    // Writes the integers as that file, in the form the program's property lists take.
    static void WriteMachineSettings(const std::filesystem::path& file, const std::map<std::string, int32_t>& integers,
                                     const std::map<std::string, std::string>& texts = {},
                                     const std::map<std::string, bool>& flags = {},
                                     const std::map<std::string, std::string>& data = {})
    {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream out(file, std::ios::trunc);
        out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n";
        for (const auto& [key, value] : integers)
            out << "\t<key>" << key << "</key>\n\t<integer>" << value << "</integer>\n";
        for (const auto& [key, value] : texts)
            out << "\t<key>" << key << "</key>\n\t<string>" << value << "</string>\n";
        for (const auto& [key, value] : flags)
            out << "\t<key>" << key << "</key>\n\t<" << (value ? "true" : "false") << "/>\n";
        for (const auto& [key, value] : data)
            out << "\t<key>" << key << "</key>\n\t<data>" << value << "</data>\n";
        out << "</dict>\n</plist>\n";
        if (!out)
            throw std::runtime_error("cannot write " + file.string());
    }

    ServiceProcess(const std::filesystem::path& program, const std::filesystem::path& home,
                   const std::vector<std::string>& arguments = {}, const Settings& settings = {})
        : m_root(::geteuid() == 0),
          m_process(Prepared(program, home, m_root, settings), home, arguments, OptionsFor(home, m_root, settings))
    {
    }

    ProgramProcess& Process() { return m_process; }
    const ProgramProcess& Process() const { return m_process; }
    bool RunsAsRoot() const { return m_root; }
    std::filesystem::path MachineSettingsFile() const { return MachineSettingsFile(m_process.Home(), m_root); }

    // The port it serves on once it listens, from its log; 0 when it did not say so in time, or
    // said that it cannot listen.
    uint16_t Port()
    {
        Eventually(
            [&] {
                return m_process.FindInLog(kServingLine) || !m_process.Running() ||
                       m_process.Output().find(kNoListenerLine) != std::string::npos;
            },
            ProgramProcess::kWaitLimit);
        const auto at = m_process.FindInLog(kServingLine);
        if (!at)
            return 0;
        const std::string line = m_process.LogLines()[*at];
        try {
            return uint16_t(std::stoul(line.substr(line.find(kServingLine) + std::string(kServingLine).size())));
        } catch (const std::exception&) {
            return 0;
        }
    }

    // The ID the master gave the machine on its first registration; 0 before.
    uint32_t ComputerId() const
    {
        const std::string marker = "Register successful: ClientID ";
        const auto at = m_process.FindInLog(marker);
        if (!at)
            return 0;
        const std::string line = m_process.LogLines()[*at];
        try {
            return uint32_t(std::stoul(line.substr(line.find(marker) + marker.size())));
        } catch (const std::exception&) {
            return 0;
        }
    }

    static constexpr const char* kServingLine = "rondelmarkd: serving on 127.0.0.1:";
    static constexpr const char* kNoListenerLine = "no local process can connect";

    // A loopback port that no one listens on now.
    static uint16_t FreeLoopbackPort()
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                           ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
        if (fd >= 0)
            ::close(fd);
        if (!bound)
            throw std::runtime_error("no free loopback port");
        return ntohs(address.sin_port);
    }

private:
    // The program, once its home holds what it reads at start.
    static std::filesystem::path Prepared(const std::filesystem::path& program, const std::filesystem::path& home,
                                          bool root, const Settings& settings)
    {
        std::map<std::string, int32_t> integers = settings.integers;
        integers["IPC_Port_Service"] = settings.ipcPort ? *settings.ipcPort : FreeLoopbackPort();
        WriteMachineSettings(MachineSettingsFile(home, root), integers, settings.texts, settings.flags, settings.data);
        // The machine's lock folder is there on every system, as /run/lock is.
        std::filesystem::create_directories(home / "root/run/lock");
        if (settings.consoleUser)
            MakeSeat(home / "system", *settings.consoleUser);
        namespace fs = std::filesystem;
        const fs::path beside = home / "bin" / "rondelmark-desktop";
        if (settings.desktop == Settings::Desktop::Copied)
            ProgramProcess::LinkIntoHome(program.parent_path() / "rondelmark-desktop", home);
        if (settings.desktop == Settings::Desktop::Script) {
            fs::create_directories(beside.parent_path());
            std::ofstream(beside) << settings.desktopScript;
            fs::permissions(beside, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
        }
        return program;
    }
    // The seat file, with the system's own /proc, /sys and machine ID beside it.
    static void MakeSeat(const std::filesystem::path& system, uid_t user)
    {
        namespace fs = std::filesystem;
        fs::create_directories(system / "run/systemd/seats");
        std::ofstream(system / "run/systemd/seats/seat0") << "IS_SEAT0=1\nACTIVE_UID=" << user << "\n";
        fs::create_directories(system / "etc");
        for (const char* shown : {"proc", "sys", "etc/machine-id"})
            if (fs::exists(fs::path("/") / shown))
                fs::create_symlink(fs::path("/") / shown, system / shown);
    }
    static ProgramProcess::Options OptionsFor(const std::filesystem::path& home, bool root, const Settings& settings)
    {
        ProgramProcess::Options options;
        options.withoutDesktopProgram = settings.desktop != Settings::Desktop::Built;
        options.closedStandardInput = settings.closedStandardInput;
        if (settings.consoleUser)
            options.environment.push_back("RONDELMARK_SYSTEM_ROOT=" + (home / "system").string());
        options.outputName = "service-output";
        options.keepRoot = true;
        options.logFile = root ? home / "root/var/log/rondelmark/Rondelmark10_Logfile.log"
                               : home / "state/rondelmark/Rondelmark10_Logfile.log";
        return options;
    }

    const bool m_root;
    ProgramProcess m_process;
};

} // namespace rdtest
