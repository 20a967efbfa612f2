#include "login/CLogin.h"

#include "core/BCommand.h"
#include "core/CThread.h"
#include "core/Logging.h"
#include "core/ThreadHelpers.h"
#include "ipc/InterProcessBase.h"
#include "session/CConnectParam.h"
#include "session/CIPCMessageBox.h"
#include "session/CPseudoSocket.h"
#include "session/HelperFuncs.h"
#include "login/IAuthenticationMethod.h"
#include "login/LoginProtocol.h"
#include "login/LoginRegistry.h"
#include "gui/client/ShowConnectionStatus.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"

#include <chrono>
#include <thread>

#include <boost/format.hpp>

namespace rdshared {

using rdhelper::BCommand;

CLogin::CLogin(std::weak_ptr<ISessionManager> sessionManager) : m_sessionManager(std::move(sessionManager)) {}

CLogin::~CLogin() = default;

uint32_t CLogin::GetSessionId() const { return m_connectParam ? m_connectParam->SessionID.load() : 0; }

bool CLogin::ShouldTerminateSession() const { return !(m_connectParam && m_connectParam->MeetingFlag); }

void CLogin::Stop()
{
    m_event.Set(rdhelper::CEvent::Stopped, true);
    // On the login thread the handle stays, so that a Stop from outside still waits for the end.
    if (m_runThread.load() == std::this_thread::get_id())
        return;
    std::shared_ptr<rdhelper::CThread> thread;
    {
        std::lock_guard lock(m_threadLock);
        thread = std::move(m_thread);
    }
    if (thread)
        thread->Join();
}

void CLogin::CloseAfterFailure()
{
    if (m_socket && !m_closedAfterFailure.exchange(true)) {
        // Only the login's own thread waits, and a Stop ends the wait; the registry's end of a
        // login does not wait.
        if (m_toldPartnerWhy && m_runThread.load() == std::this_thread::get_id()) {
            constexpr std::chrono::milliseconds kGlance{20};
            const auto until = std::chrono::steady_clock::now() + kToldPartnerGrace;
            while (!m_socket->IsClosed() && std::chrono::steady_clock::now() < until &&
                   (m_event.Get() & rdhelper::CEvent::Stopped) == 0)
                std::this_thread::sleep_for(kGlance);
        }
        if (ShouldTerminateSession())
            SendTerminate(m_socket->GetSessionID());
        m_socket->Close(false);
    }
    Stop();
}

void CLogin::CloseAfterSessionEnd()
{
    // Set before the stop, so that the login thread that sees the stop sees why.
    if (!IsStopped())
        m_stoppedBySessionEnd.store(true);
    CloseAfterFailure();
}

void CLogin::SendTerminate(uint32_t sessionId)
{
    const auto ipc = InterProcessSharedInstance.Get();
    if (sessionId == 0 || !ipc)
        return;
    BCommand terminate(login::IpcTerminate, login::IpcClassSession);
    terminate.SetParamU32(252, sessionId);
    terminate.SetParamU8(2, 1);
    terminate.SetParamU32(6, 1);
    ipc->SendCommand(terminate, login::DestinationService, {}, 0, false);
}

void CLogin::run(const std::function<void()>& body)
{
    m_runThread.store(std::this_thread::get_id());
    RD_LOG(rdhelper::LogLevel::Info, L"CLogin::run()");
    rdhelper::LogThreadPriority(L"RunLogin");
    if (body)
        body();
    RD_LOG(rdhelper::LogLevel::Info, L"CLogin::run() leave");
    if (!m_success)
        CloseAfterFailure();
    m_ended.store(true);
    if (const auto registry = LoginRegistry::GetInstance())
        registry->Remove(m_self);
}

void CLogin::SetAuthenticationMethod(std::unique_ptr<rdauthentication::IAuthenticationMethod> method)
{
    m_authenticationMethod = std::move(method);
}

bool CLogin::SendToPartner(BCommand& command, uint32_t sendClass)
{
    return m_socket && m_socket->Send(command, sendClass, login::DestinationService, {}, 0);
}

std::shared_ptr<BCommand> CLogin::ReadFromPartner()
{
    if (!m_socket)
        return {};
    for (;;) {
        std::shared_ptr<BCommand> command;
        const int result =
            m_readLimit ? m_socket->ReceiveWithin(command, *m_readLimit) : m_socket->Receive(command, true);
        if (result == CGeneralSocket::Received) {
            if (command)
                return command;
            continue;
        }
        if (result != CGeneralSocket::NothingYet)
            return {};
        // A partner that stays silent must not hold the login and its thread for ever.
        if (m_readLimit) {
            RD_LOG(rdhelper::LogLevel::Error,
                   boost::wformat(L"CLogin: no answer from the partner of session %1% within %2% s") %
                       m_socket->GetSessionID() %
                       std::chrono::duration_cast<std::chrono::seconds>(*m_readLimit).count());
            return {};
        }
        // An open, empty socket after a wake-up without a command: wait again.
    }
}

int CLogin::RunAuthenticationMethod(const UnexpectedCommandHandler& unexpected)
{
    if (!m_authenticationMethod)
        return rdauthentication::StepFailed;
    std::shared_ptr<BCommand> last;
    for (;;) {
        std::shared_ptr<BCommand> out;
        const int result = m_authenticationMethod->Step(last, out);
        if (out && !SendToPartner(*out)) {
            RD_LOG(rdhelper::LogLevel::Error,
                   L"CLogin::RunAuthenticationMethod(): sending outCmd failed, cancelling authentication");
            return rdauthentication::StepFailed;
        }
        if (result != rdauthentication::StepContinue)
            return result;
        for (;;) {
            last = ReadFromPartner();
            if (!last) {
                RD_LOG(rdhelper::LogLevel::Error,
                       L"CLogin::RunAuthenticationMethod(): reading inCmd failed, cancelling authentication");
                return rdauthentication::StepFailed;
            }
            const uint8_t commandClass = last->GetParamU8(BCommand::ParamCommandClass).value;
            if (commandClass == BCommand::ClassSession && last->GetType() == login::CmdAuthenticate)
                break;
            if (unexpected && unexpected(*last))
                continue;
            RD_LOG(rdhelper::LogLevel::Error,
                   boost::wformat(L"CLogin::RunAuthenticationMethod(): unexpected command CC=%1% CT=%2%") %
                       unsigned(commandClass) % unsigned(last->GetType()));
            return rdauthentication::StepFailed;
        }
        const auto abort = last->GetParamBool(28);
        if (abort.length == 1 && abort.value)
            return rdauthentication::StepFailed;
    }
}

int CLogin::NegotiateVersionServer()
{
    RD_LOG(rdhelper::LogLevel::Info, L"CLogin::NegotiateVersionServer()");
    BCommand greeting(login::CmdNegotiateVersion, BCommand::ClassSession);
    const std::string own = login::FormatVersionGreeting(login::ProtocolMajor, login::ProtocolMinor);
    greeting.SetParam(1, own.data(), static_cast<int32_t>(own.size()));
    if (!SendToPartner(greeting)) {
        RD_LOG(rdhelper::LogLevel::Error, L"CLogin::NegotiateVersionServer socket was closed while sending");
        return login::GreetingError;
    }
    const std::shared_ptr<BCommand> answer = ReadFromPartner();
    if (!answer) {
        RD_LOG(rdhelper::LogLevel::Error, L"CLogin::NegotiateVersionServer socket was closed while reading");
        return login::GreetingError;
    }
    const rdhelper::ByteArrayTuple text = answer->GetParam(1);
    if (text.length != login::GreetingLength) {
        RD_LOG(rdhelper::LogLevel::Error, L"CLogin::NegotiateVersionServer wrong version length");
        return login::GreetingError;
    }
    int major = 0;
    int minor = 0;
    const login::GreetingResult result = login::ParseVersionGreeting(text.data.get(), text.length, major, minor);
    if (result == login::GreetingOld) {
        RD_LOG(rdhelper::LogLevel::Error, L"Incoming connect by Rondelmark 2");
        CIPCMessageBox::Create(TextKey(L"IDS_CONNECT_TO_OLD_RONDELMARK_CAPTION"),
                               TextKey(L"IDS_CONNECT_TO_OLDER_RONDELMARK"), 1, 0, 0, 0, 0, IMessageBox::NoButton)
            ->Show();
        return result;
    }
    if (result != login::GreetingOk) {
        std::wstring shown;
        for (uint32_t i = 0; i < text.length && text.data[i] != 0; ++i)
            shown.push_back(static_cast<wchar_t>(text.data[i]));
        // The partner's bytes, but never a line break of its own in the log.
        RD_LOG(rdhelper::LogLevel::Error, boost::wformat(L"CLogin::NegotiateVersionServer version unknown %1%") %
                                              rdclientbase::HelperFuncs::LogField(shown, login::GreetingLength));
        return result;
    }
    if (m_connectParam) {
        m_connectParam->PartnerMajorVersion = major;
        m_connectParam->PartnerMinorVersion = minor;
    }
    return login::GreetingOk;
}

std::shared_ptr<BCommand> CLogin::MakeInfoCommand() const
{
    auto info = std::make_shared<BCommand>(login::CmdInfo, BCommand::ClassSession);
    const auto settings = UserSettingsInstance.Get();
    info->SetParamString(1, settings ? settings->GetString(L"Version") : std::wstring());
    info->SetParamBool(9, true);
    info->SetParamU32(11, 25);
    return info;
}

void CLogin::SendStatusText(uint32_t kind, const std::wstring& key, const std::wstring& first,
                            const std::wstring& second) const
{
    ShowConnectionStatus(key, first, second, kind);
}

} // namespace rdshared
