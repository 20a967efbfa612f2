// One machine of a test: the service rondelmarkd, the installed (full) edition, and the agent of
// the user at its seat with its windows on the machine's display. What the service is set to, and
// what the users' settings hold, is each kind of machine's own.
#pragma once

#include "app/AgentMachine.h"
#include "app/SessionOfAnotherUser.h"
#include "support/Eventually.h"
#include "support/ProgramProcess.h"
#include "support/ScratchFolder.h"
#include "support/ScreenSessionRun.h"
#include "support/ServiceProcess.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#if defined(RD_SERVICE_PATH)

namespace rdtest {

class ServiceWithAgent {
public:
    ServiceWithAgent(const ServiceWithAgent&) = delete;
    ServiceWithAgent& operator=(const ServiceWithAgent&) = delete;

    ServiceProcess& Service() { return m_service; }
    ProgramProcess& Agent() { return *m_agent; }
    uint16_t Port() const { return m_port; }
    // The machine's ID, once the service is online through a master.
    uint32_t Id() const { return m_service.ComputerId(); }
    // The process whose log the desktop process of the agent's user writes to: the agent's, or the
    // service's when both are one user's (the desktop process then takes the service's folders).
    const ProgramProcess& DesktopLogOwner() const
    {
        return m_agent && m_agent->Uid() != ::geteuid() ? *m_agent : m_service.Process();
    }
    // The agent's user's Xauthority file, where the display wants a cookie.
    std::filesystem::path XAuthority() const { return m_machine.Home() / ".Xauthority"; }

    // The agent, then the service, end on SIGTERM with 0 and no sanitizer's report.
    void StopAndExpectCleanExits()
    {
        for (ProgramProcess* program : {m_agent.get(), &m_service.Process()}) {
            EXPECT_EQ(program->Stop(), 0) << program->Output();
            EXPECT_EQ(program->SanitizerReport(), "");
        }
    }

protected:
    // The service starts once `prepare` has readied its home. The agent is to run as `agentUser`
    // (the test's own, or nobody as root); both homes are made in `parent`.
    ServiceWithAgent(const std::filesystem::path& parent,
                     const std::function<void(const std::filesystem::path&)>& prepare,
                     ServiceProcess::Settings settings, const std::string& display, uid_t agentUser)
        : m_serviceHome(parent), m_service(RD_SERVICE_PATH, Prepared(m_serviceHome.Path(), prepare), {"-Module", "Full"},
                                           AtTheSeat(std::move(settings), agentUser)),
          m_port(m_service.Port()), m_machine(m_port, display, agentUser, parent), m_agentUser(agentUser)
    {
    }

    // Makes the agent's home its user's in the session; what stands in the way, or empty.
    std::string MakeUserHome()
    {
        m_userHome = HomeOfSessionUser(m_machine.Home(), m_agentUser);
        return UserHomeProblem();
    }
    std::string UserHomeProblem() const { return m_userHome ? m_userHome->Problem() : std::string(); }

    // The agent of the edition `module` (none: the program's default) with its main window shown;
    // a display that wants a cookie gives the agent's user its own Xauthority file.
    void StartAgent(const std::string& module, const CookieXvfb* cookie)
    {
        std::vector<std::string> environment;
        if (cookie) {
            cookie->CopyFor(XAuthority(), m_agentUser);
            environment.push_back("XAUTHORITY=" + XAuthority().string());
        }
        const std::vector<std::string> edition =
            module.empty() ? std::vector<std::string>{} : std::vector<std::string>{"-Module", module};
        m_agent = m_machine.StartAgent(true, edition, environment);
    }

    const std::filesystem::path& ServiceHome() const { return m_serviceHome.Path(); }
    const AgentMachine& Machine() const { return m_machine; }
    const ServiceProcess& ServiceOfMachine() const { return m_service; }
    const ProgramProcess* AgentIfStarted() const { return m_agent.get(); }

private:
    // The agent's user is the user at the machine's seat, whose session the desktop process joins.
    static ServiceProcess::Settings AtTheSeat(ServiceProcess::Settings settings, uid_t agentUser)
    {
        if (agentUser != ::geteuid())
            settings.consoleUser = agentUser;
        return settings;
    }
    static const std::filesystem::path& Prepared(const std::filesystem::path& home,
                                                 const std::function<void(const std::filesystem::path&)>& prepare)
    {
        prepare(home);
        return home;
    }

    ScratchFolder m_serviceHome;
    ServiceProcess m_service;
    uint16_t m_port;
    AgentMachine m_machine;
    uid_t m_agentUser;
    std::unique_ptr<UserHomeInNamespace> m_userHome;
    std::unique_ptr<ProgramProcess> m_agent;
};

// The desktop process that `service` started after the first `from` lines of its log; it writes to
// the log of `logOwner`. `logs()` tells a failure what the machines logged.
template <typename Logs>
void WaitForServiceDesktopStart(ProgramProcess& service, const ProgramProcess& logOwner,
                                std::optional<StartedDesktop>& desktop, std::size_t from, Logs logs)
{
    std::optional<std::string> pid;
    ASSERT_TRUE(Eventually(
                    [&] {
                        pid = TextAfterFrom(service.LogLines(), "Desktop process started, PID=", from);
                        return pid.has_value() || !service.Running();
                    },
                    ProgramProcess::kWaitLimit) &&
                pid)
        << logs();
    desktop.emplace(logOwner, pid_t(std::stol(*pid)));
}

} // namespace rdtest

#endif
