// Remote control between two built programs over the test's LAN, with no master and no router: A,
// the quick-support edition, in the test's own network namespace with its desktop process on the X
// display P, and B, the full edition, on machine B (a namespace of its own, joined by a veth pair)
// with its windows on S. B's window is given A's address instead of an ID. Each display is used
// from the namespace it was started in, where its clients reach it by its own socket there: the
// file socket of a display number can belong to another namespace's server.
#pragma once

#include "app/AgentMachine.h"
#include "app/LanKeyBlock.h"
#include "app/MainWindowAtDisplay.h"
#include "app/RemoteControlRun.h"
#include "app/ServiceWithAgent.h"
#include "app/SessionOfAnotherUser.h"
#include "app/SessionPrograms.h"
#include "core/TextConversion.h"
#include "support/Eventually.h"
#include "support/LanNamespaces.h"
#include "support/ScreenSessionRun.h"
#include "support/ServiceProcess.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace rdtest {

// The two machines on one LAN and their displays: P in the test's namespace, S on machine B.
class LanMachines {
public:
    static constexpr const char* kAddressA = "10.9.0.1";
    static constexpr const char* kAddressB = "10.9.0.2";
    // The LAN listener's port, the same on both machines.
    static constexpr uint16_t kLanPort = 5938;

    // With `sOnB` false, S is started in the test's namespace too, where tools that run on the
    // test's thread reach it by its own socket; B's programs then reach it by its file socket.
    // With `cookieOnP`, P lets in only the holders of its cookie and the test's user: the display
    // of a session of another user than the service's.
    LanMachines(NetworkNamespace& ns, const std::string& screenP, const std::string& screenS, bool sOnB = true,
                bool cookieOnP = false)
        : m_ns(ns), m_lan(ns, kAddressA, kAddressB), m_screenP(screenP), m_screenS(screenS), m_sOnB(sOnB),
          m_cookieOnP(cookieOnP)
    {
    }
    ~LanMachines()
    {
        if (m_s && m_sOnB)
            m_lan.B().Run([&] { m_s.reset(); });
    }
    LanMachines(const LanMachines&) = delete;
    LanMachines& operator=(const LanMachines&) = delete;

    // Both machines on the LAN and both displays up: true; otherwise the test is skipped (no
    // namespaces, veth pairs or X server) or failed, and its body is to return.
    bool Up()
    {
        if (!m_lan.JoinOrEnd())
            return false;
        if (m_cookieOnP)
            m_cookieP = std::make_unique<CookieXvfb>(m_screenP);
        else
            m_p = std::make_unique<XvfbServer>(m_screenP);
        m_s = OnS([&] { return std::make_unique<XvfbServer>(m_screenS); });
        const bool pUp = m_cookieP ? m_cookieP->Available() : m_p->Available();
        if (!pUp || !m_s->Available()) {
            m_ns.Skip("no X server for the test: " + (m_cookieP ? m_cookieP->Problem() : m_p->Problem()) +
                      m_s->Problem());
            return false;
        }
        return true;
    }

    const XvfbServer& P() const { return m_cookieP ? m_cookieP->Server() : *m_p; }
    // P's cookie, where P wants one.
    const CookieXvfb* CookieOfP() const { return m_cookieP.get(); }
    const XvfbServer& S() const { return *m_s; }
    InnerNamespace& B() { return m_lan.B(); }
    // Runs the work where S's clients run: on machine B, or with S in the test's namespace here.
    template <typename Work>
    auto OnS(Work work) -> decltype(work())
    {
        if (!m_sOnB)
            return work();
        return m_lan.B().Run(std::move(work));
    }

private:
    NetworkNamespace& m_ns;
    LanNamespaces m_lan;
    std::string m_screenP;
    std::string m_screenS;
    bool m_sOnB;
    bool m_cookieOnP;
    std::unique_ptr<XvfbServer> m_p;
    std::unique_ptr<CookieXvfb> m_cookieP;
    std::unique_ptr<XvfbServer> m_s;
};

// The two programs on the LAN, from A listening to the session started by B's window and its end.
class LanRemoteControlRun : public TwoProgramSteps<LanRemoteControlRun> {
public:
    LanRemoteControlRun(LanMachines& machines, std::string password)
        : m_machines(machines), m_password(std::move(password)),
          m_a({"-Module", "OV", "-LanOnly", "YES", "-General_DirectLAN", "YES"},
              [password = m_password](const std::filesystem::path& home) {
                  WriteFixedSessionPassword(home, rdhelper::Utf8ToWString(password), SessionProgram::User());
                  ConfigureLanKey(home);
              },
              machines.P().Name())
    {
        const std::vector<std::string> arguments = {"-Module", "Full", "-LanOnly", "YES"};
        const std::string display = machines.S().Name();
        m_b = machines.OnS([&] {
            return std::make_unique<SessionProgram>(arguments, [](const std::filesystem::path& home) { ConfigureLanKey(home); },
                                                    display, true);
        });
    }
    ~LanRemoteControlRun()
    {
        m_machines.OnS([&] { m_b.reset(); });
    }
    LanRemoteControlRun(const LanRemoteControlRun&) = delete;
    LanRemoteControlRun& operator=(const LanRemoteControlRun&) = delete;

    // A takes LAN sessions, B's main window is shown, and A's address and password are typed into it.
    void Connect()
    {
        ASSERT_TRUE(A().WaitForLog("rondelmark: the session password is the fixed one of the settings")) << m_a.Log();
        ASSERT_TRUE(m_machines.OnS([] {
            return Eventually([] { return ListensOnLan(LanMachines::kAddressA, LanMachines::kLanPort); },
                              ProgramProcess::kWaitLimit);
        })) << m_a.Log();
        const std::string s = m_machines.S().Name();
        ASSERT_TRUE(m_machines.OnS([&] { return MainWindowAtDisplay::Shown(s); })) << m_b->Log();
        m_machines.OnS([&] { MainWindowAtDisplay::Type(s, LanMachines::kAddressA, m_password); });
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
    }

    // The session started as in every run of the two programs, and nothing was asked of a server
    // on either side.
    void ExpectStarted(std::optional<SentFrame>& first)
    {
        ASSERT_NO_FATAL_FAILURE(TwoProgramSteps::ExpectStarted(first));
        for (ProgramProcess* side : {&A(), &B()})
            for (const char* none : {"MasterCommand", "KeepAlive-Connection"})
                EXPECT_FALSE(side->FindInLog(none)) << none << "\n" << FileText(side->LogFile());
    }

    // Runs the work where S's clients run.
    template <typename Work>
    auto OnS(Work work) -> decltype(work())
    {
        return m_machines.OnS(std::move(work));
    }

    // How A's terminal names B: by its address on the LAN.
    static std::string PartnerOfA() { return std::string("partner ") + LanMachines::kAddressB; }
    ProgramProcess& A() { return m_a.Program(); }
    ProgramProcess& B() { return m_b->Program(); }
    std::string LogOfA() const { return m_a.Log(); }
    std::string LogOfB() const { return m_b->Log(); }

private:
    LanMachines& m_machines;
    const std::string m_password;
    SessionProgram m_a;
    std::unique_ptr<SessionProgram> m_b;
};

#if defined(RD_SERVICE_PATH)

// One machine of the LAN with the service and its agent: rondelmarkd with LAN sessions only (and,
// on the machine that takes them, incoming ones allowed) and the test's LAN key block, and the
// agent of the user's session on the machine's display, its main window shown. Made on the
// machine's own thread, as are the processes its programs start.
class LanServiceMachine : public ServiceWithAgent {
public:
    // The agent's user holds the fixed session password, where `password` names one; when that is
    // the service's own user, a desktop process of that user takes the service's folders, which
    // then hold it too.
    // The service runs as the installed edition, which reads its settings file; the agent in the
    // edition of `module`, as `agentUser` (the test's own, or nobody as root), in its own home; a
    // display that wants a cookie gives the agent's user its own Xauthority file.
    // The homes of both are made in `parent`, which another agent's user must reach.
    LanServiceMachine(const std::string& module, bool takesSessions, const std::string& password,
                      const std::string& display, const std::filesystem::path& parent = ProgramProcess::HomeParent(),
                      uid_t agentUser = ::geteuid(), const CookieXvfb* cookie = nullptr)
        : ServiceWithAgent(
              parent, [&](const std::filesystem::path& home) { Prepare(home, password, agentUser); },
              Settings(takesSessions, password, agentUser), display, agentUser)
    {
        if (Port() == 0 || !MakeUserHome().empty())
            return;
        // The agent's window shows the same password: its user's settings hold it too (as root,
        // those are the machine-wide domain of the agent's root).
        if (!password.empty() && agentUser != ::geteuid())
            WriteFixedSessionPassword(Machine().Home(), rdhelper::Utf8ToWString(password), agentUser);
        else if (!password.empty() && ::geteuid() == 0)
            ServiceProcess::WriteMachineSettings(
                ServiceProcess::MachineSettingsFile(Machine().Home(), true), {{"IPC_Port_Service", Port()}}, {}, {},
                {{rdhelper::WStringToUtf8(rdgui::CServerGUI::kFixedPassword),
                  FixedSessionPasswordData(rdhelper::Utf8ToWString(password))}});
        else if (!password.empty())
            WriteFixedSessionPassword(Machine().Home(), rdhelper::Utf8ToWString(password), ::geteuid());
        StartAgent(module, cookie);
    }

    // The agent is linked and the service listens on the LAN; otherwise what went wrong.
    std::string Up(const char* address)
    {
        if (const std::string problem = UserHomeProblem(); !problem.empty())
            return problem;
        if (Port() == 0 || !AgentIfStarted())
            return "the service does not serve\n" + Service().Process().Output() + Log();
        const std::string linked = "of type 2 in OS session " + std::to_string(Agent().Uid()) + " connected";
        if (!WaitForServiceLog(Service().Process(), Agent(), linked))
            return "the agent did not link\n" + Log() + "\n----\n" + FileText(Agent().LogFile()) + Agent().Output();
        if (!Eventually([&] { return ListensOnLan(address, LanMachines::kLanPort); }, ProgramProcess::kWaitLimit))
            return "the service takes no LAN connection\n" + Log();
        return {};
    }

    std::string Log() const { return FileText(ServiceOfMachine().Process().LogFile()); }

private:
    static void Prepare(const std::filesystem::path& home, const std::string& password, uid_t agentUser)
    {
        if (agentUser != ::geteuid()) {
            // The desktop process of another user reads the sanitizers' suppressions that the
            // service names, a copy in the service's home: it may pass through the home, not list it.
            namespace fs = std::filesystem;
            fs::permissions(home, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        } else if (!password.empty())
            WriteFixedSessionPassword(home, rdhelper::Utf8ToWString(password), ::geteuid());
    }
    static ServiceProcess::Settings Settings(bool takesSessions, const std::string& password, uid_t agentUser)
    {
        ServiceProcess::Settings settings;
        // Started at boot, the service is online (on the LAN alone) whether or not a desktop is linked.
        settings.integers.insert({"Reboot_Autostart_Set", 1});
        settings.flags.insert({{"LanOnly", true}, {"General_DirectLAN", takesSessions}});
        const rdhelper::ByteArrayTuple key = StoredLanKey();
        settings.data.insert({rdhelper::WStringToUtf8(rdnetwork::CommandHandlerRoutingLan::kLanKeyBlockSetting),
                              rdhelper::ByteBuffer(key.data.get(), key.length).ToBase64()});
        // As root the user's values are the machine-wide domain's, which is the service's file.
        if (::geteuid() == 0 && agentUser == ::geteuid() && !password.empty())
            settings.data.insert({rdhelper::WStringToUtf8(rdgui::CServerGUI::kFixedPassword),
                                  FixedSessionPasswordData(rdhelper::Utf8ToWString(password))});
        return settings;
    }
};

// The same over the LAN with a service on each machine: A's service with its agent of the
// quick-support edition on P, as root another user than the service (whose display, when the
// machines give P a cookie, lets in only the holders of A's cookie and the test), B's service with
// its agent of the full edition on S, whose window is given A's address and password.
class LanServiceRemoteControlRun {
public:
    // As root A's agent runs as nobody; otherwise as the test's user.
    static uid_t UserOfA() { return SessionUserWherePossible(); }

    LanServiceRemoteControlRun(LanMachines& machines, std::string password)
        : m_machines(machines), m_password(std::move(password)),
          m_a("OV", true, m_password, machines.P().Name(), OpenToOtherUsers(m_filesOfA.Path()), UserOfA(),
              machines.CookieOfP())
    {
        const std::string display = machines.S().Name();
        m_b = machines.OnS([&] { return std::make_unique<LanServiceMachine>("Full", false, "", display); });
    }
    ~LanServiceRemoteControlRun()
    {
        m_machines.OnS([&] { m_b.reset(); });
    }
    LanServiceRemoteControlRun(const LanServiceRemoteControlRun&) = delete;
    LanServiceRemoteControlRun& operator=(const LanServiceRemoteControlRun&) = delete;

    // Both services serve their agents, A's takes LAN sessions, and A's address and password are
    // typed into B's agent's window.
    void Connect()
    {
        const std::string upA = m_a.Up(LanMachines::kAddressA);
        ASSERT_EQ(upA, "");
        // A's agent's window, shown at the screen's corner, would hide what P shows.
        ASSERT_EQ(RunOnDisplay({"xdotool", "search", "--sync", "--onlyvisible", "--name",
                                std::string("^") + MainWindowAtDisplay::kTitle + "$", "windowunmap", "--sync", "%@"},
                               m_machines.P().Name()),
                  0);
        const std::string upB = m_machines.OnS([&] { return m_b->Up(LanMachines::kAddressB); });
        ASSERT_EQ(upB, "");
        ASSERT_TRUE(m_machines.OnS([] {
            return Eventually([] { return ListensOnLan(LanMachines::kAddressA, LanMachines::kLanPort); },
                              ProgramProcess::kWaitLimit);
        })) << m_a.Log();
        const std::string s = m_machines.S().Name();
        ASSERT_TRUE(m_machines.OnS([&] { return MainWindowAtDisplay::Shown(s); })) << FileText(B().LogFile());
        m_machines.OnS([&] { MainWindowAtDisplay::Type(s, LanMachines::kAddressA, m_password); });
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
    }

    // P's screen for this run: twice as wide as the test picture, which stands at its left, so that
    // A's host panel, which comes up with the session at the top right, stands beside it.
    static std::string ScreenP() { return ScreenBesideThePanel::Size(); }

    // A's service started the desktop process in its agent's session, which logged B in; both
    // agents hold the session, and B decoded P's first frame as the desktop process coded it.
    // `first` is how it coded the picture's tiles, numbered as the picture numbers them.
    void ExpectStarted(std::optional<SentFrame>& first)
    {
        ASSERT_NO_FATAL_FAILURE(ExpectSessionUp());
        ASSERT_NO_FATAL_FAILURE(ExpectLoggedInBySrp(*m_desktop));
        EXPECT_TRUE(m_a.Agent().WaitForLog("SessionManagerServer: new server session, sessionID = "))
            << FileText(m_a.Agent().LogFile());
        ASSERT_NE(m_started.find(" started"), std::string::npos) << FileText(B().LogFile());
        std::optional<SentFrame> screen;
        ASSERT_NO_FATAL_FAILURE(WaitForSentFrame(A(), B(), *m_desktop, 1, screen));
        EXPECT_EQ(screen->tiles, kScreenColumns * ScreenPicture::kRows) << m_a.Log();
        first = ScreenBesideThePanel::PictureTiles(*screen);
        ExpectWholeFirstFrame(*first, *m_desktop);
        const std::string decoded = DecodedFrameLine(B().LogLines(), 1);
        EXPECT_EQ(DecodedFrameLine(OwnLines(*m_desktop), 1), decoded) << Logs();
        for (ProgramProcess* side : {&A(), &m_b->Service().Process()})
            for (const char* none : {"MasterCommand", "KeepAlive-Connection"})
                EXPECT_FALSE(side->FindInLog(none)) << none << "\n" << FileText(side->LogFile());
    }

    // A's service started its desktop process, which linked back, and B's agent holds the session.
    void ExpectSessionUp()
    {
        ASSERT_NO_FATAL_FAILURE(WaitForServiceDesktop());
        ASSERT_TRUE(B().WaitForLog("SessionManagerClient: session ")) << FileText(B().LogFile());
        m_started = TextAfter(B().LogLines(), "SessionManagerClient: session ").value_or("");
        m_session = m_started.substr(0, m_started.find(' '));
    }

    // The session has ended on both sides, and with it A's desktop process.
    void ExpectEnded()
    {
        EXPECT_TRUE(m_a.Agent().WaitForLog("SessionManagerServer: session ")) << FileText(m_a.Agent().LogFile());
        EXPECT_TRUE(B().WaitForLog("SessionManagerClient: session " + m_session + " ended")) << FileText(B().LogFile());
        ASSERT_TRUE(m_desktop);
        EXPECT_TRUE(m_desktop->WaitForExit()) << m_a.Log();
        ExpectLastLine(*m_desktop, "rondelmark-desktop: shutting down");
    }

    // Each machine's agent, then its service, end on SIGTERM with 0 and no sanitizer's report.
    void StopB() { m_b->StopAndExpectCleanExits(); }
    void StopA() { m_a.StopAndExpectCleanExits(); }

    template <typename Work>
    auto OnS(Work work) -> decltype(work())
    {
        return m_machines.OnS(std::move(work));
    }

    const std::string& Session() const { return m_session; }
    // A's network side, its service.
    ProgramProcess& A() { return m_a.Service().Process(); }
    // B's program with the window, its agent.
    ProgramProcess& B() { return m_b->Agent(); }
    ProgramProcess& AgentA() { return m_a.Agent(); }
    ProgramProcess& ServiceB() { return m_b->Service().Process(); }
    LanServiceMachine& MachineA() { return m_a; }
    const std::optional<StartedDesktop>& Desktop() const { return m_desktop; }
    std::string Logs()
    {
        return "A's service:\n" + m_a.Log() + "\n----\nA's agent:\n" + FileText(m_a.Agent().LogFile()) +
               "\n----\nB's service:\n" + m_b->Log() + "\n----\nB's agent:\n" + FileText(B().LogFile());
    }

private:
    static constexpr uint32_t kScreenColumns = ScreenBesideThePanel::kColumns;

    void WaitForServiceDesktop()
    {
        ASSERT_NO_FATAL_FAILURE(
            WaitForServiceDesktopStart(A(), m_a.DesktopLogOwner(), m_desktop, 0, [&] { return Logs(); }));
        WaitForDesktopLink(*m_desktop, [&] { return m_a.Log(); });
    }

    LanMachines& m_machines;
    const std::string m_password;
    ScratchFolder m_filesOfA{ProgramProcess::HomeParent()};
    LanServiceMachine m_a;
    std::unique_ptr<LanServiceMachine> m_b;
    std::string m_started;
    std::string m_session;
    std::optional<StartedDesktop> m_desktop;
};

// The LAN run of the remote-control scenario with a service on each machine (see
// RemoteControlScenario.h for what a run provides): A's service with its agent of the
// quick-support edition on P (as root another user than the service, P letting in only the
// holders of A's cookie and the test), B's service on machine B with its agent of the full edition on S, B
// given A's address. Both displays live in the test's namespace, where the scenario's tools run.
class LanServiceScenarioRun {
public:
    LanServiceScenarioRun(NetworkNamespace& ns, const std::string& screenP, const std::string& screenS,
                          std::string password)
        : m_machines(ns, screenP, screenS, false, true), m_password(std::move(password))
    {
        OpenToOtherUsers(m_filesOfA.Path());
    }
    ~LanServiceScenarioRun()
    {
        if (m_b)
            m_machines.B().Run([&] { m_b.reset(); });
    }
    LanServiceScenarioRun(const LanServiceScenarioRun&) = delete;
    LanServiceScenarioRun& operator=(const LanServiceScenarioRun&) = delete;

    bool Up() { return m_machines.Up(); }

    const XvfbServer& P() const { return m_machines.P(); }
    const XvfbServer& S() const { return m_machines.S(); }
    ProgramProcess& A() { return m_a->Agent(); }
    ProgramProcess& B() { return m_b->Agent(); }
    ProgramProcess& NetworkOfA() { return A(); }
    ProgramProcess& NetworkOfB() { return B(); }
    ProgramProcess& DesktopStarter() { return m_a->Service().Process(); }
    std::string Password() const { return m_password; }
    std::filesystem::path FilesOfA() const { return m_filesOfA.Path(); }
    std::string PartnerOfB() const { return LanMachines::kAddressA; }
    std::string ShownIdOfA() const { return LanMachines::kAddressA; }

    void Start()
    {
        m_a.emplace("OV", true, m_password, P().Name(), m_filesOfA.Path(), LanServiceRemoteControlRun::UserOfA(),
                    m_machines.CookieOfP());
        const std::string upA = m_a->Up(LanMachines::kAddressA);
        ASSERT_EQ(upA, "");
        const std::string display = S().Name();
        m_b = m_machines.B().Run([&] { return std::make_unique<LanServiceMachine>("Full", false, "", display); });
        const std::string upB = m_machines.B().Run([&] { return m_b->Up(LanMachines::kAddressB); });
        ASSERT_EQ(upB, "");
        ASSERT_TRUE(m_machines.B().Run([] {
            return Eventually([] { return ListensOnLan(LanMachines::kAddressA, LanMachines::kLanPort); },
                              ProgramProcess::kWaitLimit);
        })) << Logs();
        ASSERT_TRUE(MainWindowAtDisplay::Shown(display)) << Logs();
    }

    void WaitForDesktop(std::optional<StartedDesktop>& desktop, std::size_t from)
    {
        const auto logs = [&] { return Logs(); };
        ASSERT_NO_FATAL_FAILURE(
            WaitForServiceDesktopStart(DesktopStarter(), m_a->DesktopLogOwner(), desktop, from, logs));
        // In the session of A's agent, whose user it is.
        EXPECT_EQ(ProcessStatusField(desktop->Pid(), "Uid:"), std::to_string(LanServiceRemoteControlRun::UserOfA()));
        WaitForDesktopLink(*desktop, logs);
    }

    // B's agent and service, as the supporter goes, then A's.
    void Stop()
    {
        m_b->StopAndExpectCleanExits();
        m_a->StopAndExpectCleanExits();
    }

    std::string Logs()
    {
        std::string logs;
        if (m_a)
            logs += "A's service:\n" + m_a->Log() + "\n----\nA's agent:\n" + FileText(m_a->Agent().LogFile());
        if (m_b)
            logs += "\n----\nB's service:\n" + m_b->Log() + "\n----\nB's agent:\n" + FileText(m_b->Agent().LogFile());
        return logs;
    }

private:
    LanMachines m_machines;
    const std::string m_password;
    ScratchFolder m_filesOfA{ProgramProcess::HomeParent()};
    std::optional<LanServiceMachine> m_a;
    std::unique_ptr<LanServiceMachine> m_b;
};

#endif

// The LAN run of the remote-control scenario (see RemoteControlScenario.h for what a run
// provides): no master and no router, A's network side in its program on P, B's in its program on
// machine B with its windows on S, and B given A's address. Both displays live in the test's
// namespace, where the scenario's tools run.
class LanScenarioRun {
public:
    LanScenarioRun(NetworkNamespace& ns, const std::string& screenP, const std::string& screenS, std::string password)
        : m_machines(ns, screenP, screenS, false), m_password(std::move(password))
    {
    }
    ~LanScenarioRun()
    {
        if (m_b)
            m_machines.B().Run([&] { m_b.reset(); });
    }
    LanScenarioRun(const LanScenarioRun&) = delete;
    LanScenarioRun& operator=(const LanScenarioRun&) = delete;

    // The LAN and both displays up: true; otherwise the test is skipped or failed, and its body is
    // to return.
    bool Up() { return m_machines.Up(); }

    const XvfbServer& P() const { return m_machines.P(); }
    const XvfbServer& S() const { return m_machines.S(); }
    ProgramProcess& A() { return m_a->Program(); }
    ProgramProcess& B() { return m_b->Program(); }
    ProgramProcess& NetworkOfA() { return A(); }
    ProgramProcess& NetworkOfB() { return B(); }
    ProgramProcess& DesktopStarter() { return A(); }
    std::string Password() const { return m_password; }
    std::filesystem::path FilesOfA() const { return m_a->Home(); }
    std::string PartnerOfB() const { return LanMachines::kAddressA; }
    // Without an ID, A's window shows its address on the LAN.
    std::string ShownIdOfA() const { return LanMachines::kAddressA; }

    void Start()
    {
        m_a.emplace(std::vector<std::string>{"-Module", "OV", "-LanOnly", "YES", "-General_DirectLAN", "YES"},
                    [password = m_password](const std::filesystem::path& home) {
                        WriteFixedSessionPassword(home, rdhelper::Utf8ToWString(password), SessionProgram::User());
                        ConfigureLanKey(home);
                    },
                    P().Name(), true);
        ASSERT_TRUE(A().WaitForLog("rondelmark: the session password is the fixed one of the settings")) << m_a->Log();
        ASSERT_TRUE(m_machines.B().Run([] {
            return Eventually([] { return ListensOnLan(LanMachines::kAddressA, LanMachines::kLanPort); },
                              ProgramProcess::kWaitLimit);
        })) << m_a->Log();
        const std::string display = S().Name();
        m_b = m_machines.B().Run([&] {
            return std::make_unique<SessionProgram>(std::vector<std::string>{"-Module", "Full", "-LanOnly", "YES"},
                                                    [](const std::filesystem::path& home) { ConfigureLanKey(home); },
                                                    display, true);
        });
        ASSERT_TRUE(MainWindowAtDisplay::Shown(display)) << m_b->Log();
    }

    void WaitForDesktop(std::optional<StartedDesktop>& desktop, std::size_t from)
    {
        WaitForStartedDesktop(A(), desktop, from);
    }

    // B first, as the supporter goes; then A.
    void Stop()
    {
        for (ProgramProcess* program : {&B(), &A()})
            StopAndExpectShutDown(*program);
    }

    std::string Logs() { return m_a && m_b ? BothLogs(A(), B()) : m_a ? m_a->Log() : std::string(); }

private:
    LanMachines m_machines;
    const std::string m_password;
    std::optional<SessionProgram> m_a;
    std::unique_ptr<SessionProgram> m_b;
};

} // namespace rdtest
