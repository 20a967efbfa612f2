// Remote control between two machines whose network side is the service rondelmarkd, each with the
// agent of a user session (rondelmark -RunAsAgent YES) as its interface: on the X display P, A's
// service (of the full edition, whose master settings it reads) and A's agent `-Module OV`, which
// runs as another user than the service where the test may (as root: nobody, whose home the test's
// namespace moves to the agent's, so that the desktop process that the service starts as A finds
// A's settings and log); on S, B's service and B's agent of the full edition with its windows
// there. Both online through the fake master and router on loopback; B's main window starts the
// session, P's service starts rondelmark-desktop in A's session on P's display, and quitting the
// agents and stopping the services ends everything in order.
#pragma once

#include "app/AgentMachine.h"
#include "app/MainWindowAtDisplay.h"
#include "app/RemoteControlRun.h"
#include "app/RoutedPrograms.h"
#include "app/ServiceWithAgent.h"
#include "app/SessionOfAnotherUser.h"
#include "core/TextConversion.h"
#include "session/ClientTextHelpers.h"
#include "support/DisplayTool.h"
#include "support/ScratchFolder.h"
#include "support/ScreenSessionRun.h"
#include "support/ServiceProcess.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#if defined(RD_SERVICE_PATH) && defined(RD_FAKE_MASTER_PATH) && defined(RD_FAKE_ROUTER_PATH) && defined(RD_DESKTOP_PATH)

namespace rdtest {

// The last line that the process wrote to the log it shares holds the text; the lines from its
// start before that, for a failure's message.
inline void ExpectLastOwnLine(const ProgramProcess& process, const std::string& text)
{
    const std::vector<std::string> own = LinesOfProcess(process.LogLines(), process.Pid());
    ASSERT_FALSE(own.empty());
    std::string tail;
    for (std::size_t i = own.size() > 12 ? own.size() - 12 : 0; i < own.size(); ++i)
        tail += own[i] + "\n";
    EXPECT_NE(own.back().find(text), std::string::npos) << tail;
}

// One machine: its service online through the fake master, and the agent of the user at its seat
// with its windows on the display, its main window shown there.
class ServiceAgentMachine : public ServiceWithAgent {
public:
    // `module` is the agent's edition ("OV", "Full"). The service is the full edition's, the one
    // installed: a service of the quick-support edition reads no master from its machine settings
    // and so reaches none but the built-in one. The agent runs as `agentUser` (the test's own, or
    // nobody as root), whose settings hold the fixed session password when one is given; a display
    // that wants a cookie gives the agent's user its own Xauthority file. Both homes are made in
    // `parent`. `machine` adds to the service's machine settings: the access control of every
    // process of the machine among them, which the service hands to each as its link starts.
    ServiceAgentMachine(const RoutedPeers& peers, const std::string& display, const std::string& module,
                        const char* lanPort, uid_t agentUser, const std::filesystem::path& parent,
                        const std::string& password = {}, const CookieXvfb* cookie = nullptr,
                        const std::map<std::string, int32_t>& machine = {})
        : ServiceWithAgent(parent, RecordServiceSystemctl, Settings(peers.master.Port(), lanPort, machine),
                           display, agentUser)
    {
        const bool homeReady = MakeUserHome().empty();
        if (!password.empty()) {
            // The user's own settings; when the agent shares the service's user, the desktop
            // process of that user reads the service's folders.
            WriteFixedSessionPassword(Machine().Home(), rdhelper::Utf8ToWString(password), agentUser);
            if (agentUser == ::geteuid())
                WriteFixedSessionPassword(ServiceHome(), rdhelper::Utf8ToWString(password), agentUser);
        }
        if (Port() != 0 && homeReady)
            StartAgent(module, cookie);
    }

    // The agent is linked and the service online with the machine's ID; otherwise `problem` says
    // what is missing.
    bool Online(std::string& problem)
    {
        if (const std::string home = UserHomeProblem(); !home.empty()) {
            problem = home;
            return false;
        }
        if (Port() == 0 || !AgentIfStarted()) {
            problem = "the service does not serve\n" + Service().Process().Output();
            return false;
        }
        if (!LinkedAndOnline(Service(), Agent())) {
            problem = Logs();
            return false;
        }
        return true;
    }

    // The calls of the service's and of the agent's systemctl ("stop|--no-block|rondelmarkd.service|").
    std::vector<std::string> ServiceSystemctlCalls() const
    {
        std::ifstream in(ServiceCallsFile(ServiceHome()));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    std::vector<std::string> AgentSystemctlCalls() const { return Machine().SystemctlCalls(); }
    std::string Logs() const
    {
        const ProgramProcess& service = ServiceOfMachine().Process();
        std::string text = FileText(service.LogFile()) + service.Output();
        if (const ProgramProcess* agent = AgentIfStarted())
            text += "\n---- agent\n" + FileText(agent->LogFile()) + agent->Output();
        return text;
    }

    // SIGTERM to the agent, as the user's session ends it, then to the service, as the service
    // manager stops it: each ends with 0, nothing from the sanitizers, its log's last steps in
    // order.
    void StopAgent()
    {
        ASSERT_TRUE(AgentIfStarted());
        ProgramProcess& agent = Agent();
        EXPECT_EQ(agent.Stop(), 0) << agent.Output();
        EXPECT_EQ(agent.SanitizerReport(), "");
        ExpectLastOwnLine(agent, "rondelmark: shutting down");
        // It took the signal once and ended its stages once each, in order.
        const std::vector<std::string> own = LinesOfProcess(agent.LogLines(), agent.Pid());
        std::size_t from = 0;
        for (const char* step : {"Rondelmark received SIGTERM", "applicationWillTerminate", "ShutDownOnce",
                                 "TerminateOnce", "rondelmark: shutting down"}) {
            const auto holds = [&](const std::string& line) { return line.find(step) != std::string::npos; };
            EXPECT_EQ(std::count_if(own.begin(), own.end(), holds), 1) << step;
            const auto at = std::find_if(own.begin() + std::ptrdiff_t(std::min(from, own.size())), own.end(), holds);
            EXPECT_NE(at, own.end()) << step << " after line " << from;
            if (at != own.end())
                from = std::size_t(at - own.begin()) + 1;
        }
        // Its goodbye was answered: the service closed the link.
        EXPECT_FALSE(agent.FindInLog("the service did not close the link")) << FileText(agent.LogFile());
    }
    void StopService()
    {
        ProgramProcess& service = Service().Process();
        EXPECT_EQ(service.Stop(), 0) << service.Output();
        EXPECT_EQ(service.SanitizerReport(), "");
        const std::vector<std::string> own = LinesOfProcess(service.LogLines(), service.Pid());
        std::size_t from = 0;
        for (const char* step : {"rondelmarkd: signal 15, stopping", "rondelmarkd: stopping the network side and the IPC server",
                                 "rondelmarkd: the network side and the IPC server are stopped",
                                 "rondelmarkd: stopping the I/O service", "rondelmarkd: stopped"}) {
            const std::size_t at = IndexOf(std::vector<std::string>(own.begin() + long(std::min(from, own.size())), own.end()), step);
            EXPECT_LT(from + at, own.size()) << step << "\n" << FileText(service.LogFile());
            from += at + 1;
        }
        ExpectLastOwnLine(service, "rondelmarkd: stopped");
    }
    void StopAll()
    {
        if (AgentIfStarted())
            StopAgent();
        StopService();
    }

private:
    static std::filesystem::path ServiceCallsFile(const std::filesystem::path& home)
    {
        return home / "service-systemctl-calls";
    }
    // The service's systemctl records what it would stop, and stops nothing of the machine's.
    static void RecordServiceSystemctl(const std::filesystem::path& home)
    {
        // The desktop process of another user reads the sanitizers' suppressions that the service
        // names, a copy in the service's home: it may pass through the home, not list it.
        namespace fs = std::filesystem;
        fs::permissions(home, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        InstallRecordingSystemctl(home / "root", ServiceCallsFile(home));
    }
    static ServiceProcess::Settings Settings(uint16_t masterPort, const char* lanPort,
                                             const std::map<std::string, int32_t>& machine)
    {
        ServiceProcess::Settings settings;
        settings.integers = {{"MasterPort", masterPort},
                             {"AllowedConnectionProtocols", 8},
                             {"ConnectionProtocol", 8},
                             {"LanAcceptServerPort", std::stoi(lanPort)},
                             {"Reboot_Autostart_Set", 1}};
        settings.integers.insert(machine.begin(), machine.end());
        settings.texts = {{"Gatewayname", "127.0.0.1"}};
        settings.flags = {{"UseTestMasterKeys", true}};
        // The build folder's desktop program, which every user reaches: no copy of it among the
        // machine's files.
        settings.desktop = ServiceProcess::Settings::Desktop::Built;
        return settings;
    }
};

// The run of the remote-control scenario with the service (see RemoteControlScenario.h for what a
// run provides): on P, A's service and A's agent `-Module OV`, as root another user than the
// service, in a session whose display lets in only the holders of A's cookie (and the test); on S,
// B's service and B's agent `-Module Full`, the service's user. The session managers live in the
// agents, which so stand for the network sides in the scenario's reading of the logs; A's service
// starts the desktop process. A's personal password is the fixed session password of A's settings,
// kept there enciphered; the desktop process makes its verifier from it.
class ServiceRemoteControlRun {
public:
    // As root A's agent runs as nobody; otherwise as the test's user.
    static uid_t UserOfA() { return SessionUserWherePossible(); }

    // `settingsOfA` are numbers for A's machine, named as the stand-alone A takes them on its
    // command line ("-AccessControl\\AC_Server_AccessControlType", "3", ...): with a service they are
    // its machine settings, which it gives A's agent and desktop process over any of their own.
    ServiceRemoteControlRun(const std::string& screenP, const std::string& screenS, std::string password,
                            const std::vector<std::string>& settingsOfA = {})
        : m_p(screenP), m_s(screenS), m_password(std::move(password)), m_machineOfA(MachineSettingsOf(settingsOfA))
    {
        // A's user reaches the folder that holds A's homes.
        OpenToOtherUsers(m_filesOfA.Path());
    }

    // Why the run cannot go on this machine; empty when it can.
    std::string Problem() const
    {
        return m_p.Available() && m_s.Available() ? std::string() : m_p.Problem() + m_s.Problem();
    }

    const XvfbServer& P() const { return m_p.Server(); }
    const XvfbServer& S() const { return m_s; }
    ProgramProcess& A() { return m_a->Agent(); }
    ProgramProcess& B() { return m_b->Agent(); }
    ProgramProcess& NetworkOfA() { return A(); }
    ProgramProcess& NetworkOfB() { return B(); }
    ProgramProcess& DesktopStarter() { return m_a->Service().Process(); }
    std::string Password() const { return m_password; }
    std::filesystem::path FilesOfA() const { return m_filesOfA.Path(); }
    std::string PartnerOfB() const { return std::to_string(m_a->Id()); }
    // With a gateway of its own the ID names it.
    std::string ShownIdOfA() const
    {
        return rdhelper::WStringToUtf8(rdclientbase::GroupDigits(std::to_wstring(m_a->Id()))) + "@127.0.0.1";
    }
    ServiceAgentMachine& MachineA() { return *m_a; }
    ServiceAgentMachine& MachineB() { return *m_b; }

    // Both services online with their agents linked, and B's main window shown on S.
    void Start()
    {
        std::string problem;
        m_a.emplace(m_peers, P().Name(), "OV", "5940", UserOfA(), m_filesOfA.Path(), m_password, &m_p, m_machineOfA);
        ASSERT_TRUE(m_a->Online(problem)) << problem;
        m_b.emplace(m_peers, S().Name(), "Full", "5941", ::geteuid(), ProgramProcess::HomeParent());
        ASSERT_TRUE(m_b->Online(problem)) << problem;
        ASSERT_TRUE(MainWindowAtDisplay::Shown(S().Name())) << Logs();
    }

    // The desktop process that A's service started after the first `from` lines of its log, in
    // A's session: its four arguments, and its link back as process type 4.
    void WaitForDesktop(std::optional<StartedDesktop>& desktop, std::size_t from)
    {
        ProgramProcess& service = DesktopStarter();
        const auto logs = [&] { return Logs(); };
        ASSERT_NO_FATAL_FAILURE(WaitForServiceDesktopStart(service, m_a->DesktopLogOwner(), desktop, from, logs));
        const std::vector<std::string> words = desktop->CommandLine();
        ASSERT_EQ(words.size(), 5u) << Logs();
        EXPECT_EQ(std::filesystem::path(words[0]).filename(), "rondelmark-desktop");
        EXPECT_EQ(std::vector<std::string>(words.begin() + 1, words.end()),
                  (std::vector<std::string>{"-IPCport", std::to_string(m_a->Port()), "-Module", "Full"}));
        EXPECT_TRUE(service.FindInLog("Starting desktop process for ID " + std::to_string(m_a->Id()) + " in session " +
                                      std::to_string(UserOfA()), from))
            << Logs();
        WaitForDesktopLink(*desktop, logs);
    }
    ProgramProcess& DesktopStarterOfB() { return m_b->Service().Process(); }
    // The desktop process that B's service started on S after the first `from` lines of its log.
    void WaitForDesktopOfB(std::optional<StartedDesktop>& desktop, std::size_t from)
    {
        const auto logs = [&] { return Logs(); };
        ASSERT_NO_FATAL_FAILURE(
            WaitForServiceDesktopStart(DesktopStarterOfB(), m_b->DesktopLogOwner(), desktop, from, logs));
        WaitForDesktopLink(*desktop, logs);
    }

    // B's agent and service, then A's, each as its machine ends them.
    void Stop()
    {
        StopB();
        StopA();
    }
    void StopB()
    {
        if (m_b)
            m_b->StopAll();
    }
    void StopA()
    {
        if (m_a)
            m_a->StopAll();
    }

    std::string Logs() const
    {
        return "==== A\n" + (m_a ? m_a->Logs() : std::string()) + "\n==== B\n" + (m_b ? m_b->Logs() : std::string());
    }

private:
    static std::map<std::string, int32_t> MachineSettingsOf(const std::vector<std::string>& arguments)
    {
        std::map<std::string, int32_t> settings;
        for (std::size_t i = 0; i + 1 < arguments.size(); i += 2)
            settings[arguments[i].substr(arguments[i].rfind('-', 0) == 0 ? 1 : 0)] = std::stoi(arguments[i + 1]);
        return settings;
    }

    CookieXvfb m_p;
    XvfbServer m_s;
    const std::string m_password;
    const std::map<std::string, int32_t> m_machineOfA;
    RoutedPeers m_peers;
    ScratchFolder m_filesOfA{ProgramProcess::HomeParent()};
    std::optional<ServiceAgentMachine> m_a;
    std::optional<ServiceAgentMachine> m_b;
};

} // namespace rdtest

#endif
