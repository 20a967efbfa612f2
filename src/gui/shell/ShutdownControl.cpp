#include "gui/shell/ShutdownControl.h"

#include "core/BCommand.h"
#include "core/Logging.h"
#include "core/ProcessEnvironment.h"
#include "core/TextConversion.h"
#include "gui/host/ServerGUIInterface.h"
#include "gui/shell/GuiSingletons.h"
#include "gui/shell/InterProcessGUI.h"
#include "ipc/ProcessControl.h"
#include "ipc/UserIdentity.h"
#include "platform/SystemLog.h"
#include "ui/kit/CMainThreadCall.h"

#include <boost/format.hpp>

#include <csignal>
#include <cstdlib>

#include <syslog.h>

namespace rdgui {

namespace LogLevel = rdhelper::LogLevel;

ShutdownControl::ShutdownControl(Actions actions) : m_actions(std::move(actions))
{
    if (!m_actions.sendToService)
        m_actions.sendToService = [](rdhelper::BCommand& command) {
            if (const auto link = InterProcessGUIInstance.Get())
                link->SendCommand(command, InterProcessGUI::ProcessTypeService, {}, 0, false);
        };
    if (!m_actions.endServerSessions)
        m_actions.endServerSessions = [] {
            ServerGUIInterface& server = ServerGUIInterface::sharedInstance();
            server.removeAllServerThreads();
            server.shutdownServerGUI();
        };
    if (!m_actions.unloadDesktopAgent)
        m_actions.unloadDesktopAgent = [](bool wait) { return rdhelper::UnloadDesktopAgent(wait); };
    if (!m_actions.unloadGuiAgent)
        m_actions.unloadGuiAgent = [](std::function<void(bool)> stopped) {
            rdhelper::UnloadGUIAgent([stopped = std::move(stopped)](int status) {
                CMainThreadCall::RunOrPost([stopped, status] { stopped(status == 0); });
            });
        };
    if (!m_actions.systemLog)
        m_actions.systemLog = [](const std::string& text) { rdplatform::SystemLog::Write(LOG_INFO, text); };
    if (!m_actions.abort)
        m_actions.abort = [] { std::abort(); };
}

ShutdownControl::~ShutdownControl() = default;

bool ShutdownControl::IsAgent() const { return m_actions.isAgent ? m_actions.isAgent() : rdhelper::IsAgentProcess(); }

void ShutdownControl::RegisterShutdownConfirmationHandler(std::shared_ptr<ShutdownConfirmationHandling> handler)
{
    if (handler)
        m_handlers.push_back(std::move(handler));
}

void ShutdownControl::SetShutdownWithoutConfirmation(bool withoutConfirmation)
{
    if (withoutConfirmation)
        m_shouldAskUserForConfirmation = false;
}

bool ShutdownControl::ShouldTerminate()
{
    if (!m_shouldAskUserForConfirmation)
        return true;
    // A copy: a handler that asks the user runs a loop, in which another may register.
    const auto handlers = m_handlers;
    for (const auto& handler : handlers) {
        if (!handler->needsConfirmation())
            continue;
        const bool confirmed = handler->askForConfirmation();
        m_shouldAskUserForConfirmation = !confirmed;
        if (!confirmed)
            return false;
    }
    return true;
}

void ShutdownControl::Shutdown()
{
    if (m_terminating)
        return;
    m_terminating = true;
    RD_LOG(LogLevel::Info, L"shutdown");
    if (!IsAgent()) {
        if (m_actions.terminate)
            m_actions.terminate();
        return;
    }
    m_actions.endServerSessions();
    // The service stops once no agent is left to serve; it spares the sender its own notice.
    rdhelper::BCommand stop(kControlStopService, rdhelper::BCommand::ClassIpcControl);
    stop.SetParamU32(1, rdhelper::GetCurrentUserID());
    m_actions.sendToService(stop);
    m_actions.unloadDesktopAgent(true);
    // The service manager ends this process with SIGTERM, which takes the signal path.
    m_actions.unloadGuiAgent([weak = std::weak_ptr<ShutdownControl*>(m_self)](bool stopped) {
        if (const auto self = weak.lock(); self && !stopped)
            (*self)->OwnUnitNotStopped();
    });
}

void ShutdownControl::OwnUnitNotStopped()
{
    // Otherwise the process would stay, marked as ending, and every later quit would do nothing.
    RD_LOG(LogLevel::Error, L"ShutdownControl: stopping this agent's unit failed; the process ends by itself");
    if (m_actions.terminate)
        m_actions.terminate();
}

void ShutdownControl::ExitRondelmark()
{
    if (ShouldTerminate())
        Shutdown();
}

std::string ShutdownControl::QuitReasonText(uint32_t reason)
{
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = char((reason >> shift) & 0xff);
        text += c >= 0x20 && c < 0x7f ? c : '?';
    }
    return text;
}

void ShutdownControl::ReceivedQuitRequest(uint32_t reason)
{
    RD_LOG(LogLevel::Info, boost::wformat(L"Received kAEQuitApplication, reason=%1%") %
                               rdhelper::Utf8ToWString(QuitReasonText(reason)));
    if (IsAgent() && (reason == kQuitReasonQuitAll || reason == kQuitReasonReallyLogOut)) {
        if (m_actions.terminate)
            m_actions.terminate();
        return;
    }
    Shutdown();
}

std::string ShutdownControl::SignalLine(int signal)
{
    switch (signal) {
    case SIGHUP:
        return "Rondelmark received SIGHUP";
    case SIGINT:
        return "Rondelmark received SIGINT";
    case SIGQUIT:
        return "Rondelmark received SIGQUIT";
    case SIGKILL:
        return "Rondelmark received SIGKILL";
    case SIGTERM:
        return "Rondelmark received SIGTERM";
    case SIGUSR1:
        return "Rondelmark received SIGUSR1";
    default:
        return {};
    }
}

void ShutdownControl::ReceivedSignal(int signal)
{
    const std::string line = SignalLine(signal);
    if (!line.empty())
        m_actions.systemLog(line);
    if (signal == SIGUSR1) {
        m_actions.abort();
        return;
    }
    SetShutdownWithoutConfirmation(true);
    if (m_actions.terminate)
        m_actions.terminate();
}

} // namespace rdgui
