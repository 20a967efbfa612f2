// The machine of an agent (rondelmark -RunAsAgent YES) started for one test: a home with its own
// XDG folders, runtime folder and RONDELMARK_ROOT, whose machine settings name the service's port
// and whose systemctl is a stand-in that records each call ("--user|stop|com.rondelmark.gui.service|").
// As root (in CI) the agent runs as root, as the service does, then its log is the machine's; or
// as nobody, the user of another session.
// Further starts of the program in the same machine are the same user's.
#pragma once

#include "support/Eventually.h"
#include "support/ProgramProcess.h"
#include "support/ScratchFolder.h"
#include "support/ServiceProcess.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace rdtest {

class AgentMachine {
public:
    // `display` is the X display's name (":N").
    // Its programs keep the test's user, root included, unless `user` names nobody (as root).
    // Its home is made in `parent`.
    AgentMachine(uint16_t servicePort, std::string display, uid_t user = ::geteuid(),
                 const std::filesystem::path& parent = ProgramProcess::HomeParent())
        : m_home(parent), m_user(user), m_runtime(user)
    {
        namespace fs = std::filesystem;
        ServiceProcess::WriteMachineSettings(ServiceProcess::MachineSettingsFile(Home(), user == 0),
                                             {{"IPC_Port_Service", servicePort}});
        fs::create_directories(Home() / "root/run/lock");
        fs::permissions(Home() / "root/run/lock", fs::perms::all | fs::perms::sticky_bit);
        InstallRecordingSystemctl(Home() / "root", SystemctlRecord());
        if (user != ::geteuid())
            for (const auto& entry : fs::recursive_directory_iterator(Home()))
                (void)!::lchown(entry.path().c_str(), user, user);
        m_display = std::move(display);
    }

    const std::filesystem::path& Home() const { return m_home.Path(); }
    // The session's runtime folder (XDG_RUNTIME_DIR of its programs).
    const std::filesystem::path& RuntimeFolderPath() const { return m_runtime.Path(); }
    std::filesystem::path SystemctlRecord() const { return Home() / "systemctl-calls"; }
    std::vector<std::string> SystemctlCalls() const
    {
        std::ifstream in(SystemctlRecord());
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    // Where the agent looks for the root helper, and the installation it names to it (the folder
    // above the program's).
    std::filesystem::path HelperSocket() const { return Home() / "root/run/rondelmark-helper/helper.socket"; }
    static std::filesystem::path InstalledPrefix()
    {
        return std::filesystem::canonical(RD_PROGRAM_PATH).parent_path().parent_path();
    }

    // An agent starts without its window unless `showWindow` asks for it through the user default
    // "ShowMainWindowDuringNextStartup"; the desktop process lets a partner in only while it shows.
    // `more` follows the agent's own arguments (an edition's "-Module OV"); `environment` adds to
    // the session's variables ("XAUTHORITY=…").
    std::unique_ptr<ProgramProcess> StartAgent(bool showWindow = false, const std::vector<std::string>& more = {},
                                               const std::vector<std::string>& environment = {}) const
    {
        ProgramProcess::Options options = Options("agent-output");
        options.display = m_display;
        options.environment = {"QT_QPA_PLATFORM=xcb"};
        options.environment.insert(options.environment.end(), environment.begin(), environment.end());
        std::vector<std::string> arguments{"-RunAsAgent", "YES"};
        if (showWindow)
            arguments.insert(arguments.end(), {"-ShowMainWindowDuringNextStartup", "YES"});
        arguments.insert(arguments.end(), more.begin(), more.end());
        return std::make_unique<ProgramProcess>(RD_PROGRAM_PATH, Home(), arguments, options);
    }
    // A start of the program in the role its arguments give, without a display.
    std::unique_ptr<ProgramProcess> Start(const std::vector<std::string>& arguments, const std::string& output) const
    {
        return std::make_unique<ProgramProcess>(RD_PROGRAM_PATH, Home(), arguments, Options(output));
    }

private:
    ProgramProcess::Options Options(const std::string& output) const
    {
        ProgramProcess::Options options;
        options.outputName = output;
        options.keepRoot = m_user == ::geteuid();
        options.runtimeFolder = m_runtime.Path();
        if (m_user == 0)
            options.logFile = Home() / "root/var/log/rondelmark/Rondelmark10_Logfile.log";
        return options;
    }

    ScratchFolder m_home;
    uid_t m_user;
    RuntimeFolder m_runtime;
    std::string m_display;
};

// Waits until a line of the service's log holds the text; false when none did in time, or when the
// service or the agent ended first.
inline bool WaitForServiceLog(ProgramProcess& service, ProgramProcess& agent, const std::string& text)
{
    Eventually([&] { return service.FindInLog(text) || !service.Running() || !agent.Running(); },
               ProgramProcess::kWaitLimit);
    return service.FindInLog(text).has_value();
}

// The agent's link to the service is up and the service online through the master with the
// machine's ID.
inline bool LinkedAndOnline(ServiceProcess& service, ProgramProcess& agent)
{
    const std::string linked = "of type 2 in OS session " + std::to_string(agent.Uid()) + " connected";
    return WaitForServiceLog(service.Process(), agent, linked) &&
           WaitForServiceLog(service.Process(), agent, "KeepAlive-Connection initialized") && service.ComputerId() != 0;
}

} // namespace rdtest
