/*
 * Runs one client session over a pseudo socket: it announces this side, then a thread of its own
 * receives commands and passes them by type to the remote desktop, the access list check or the
 * recording consent. Start sends the information before it launches that thread, and Stop closes
 * the socket before it waits for the thread. The flags, the callback and the conference
 * information are shared between the session's thread and its callers under m_lock. The thread
 * reaches the object through a weak pointer, so a client may be destroyed while its thread still
 * runs.
 */
#include "gui/CClient.h"

#include "core/BCommand.h"
#include "core/Logging.h"
#include "core/ParticipantIdentifier.h"
#include "core/ThreadHelpers.h"
#include "gui/CRemoteDesktop.h"
#include "gui/RecordingConsent.h"
#include "session/CBlackWhitelistCheckRemote.h"
#include "session/CConnectParam.h"
#include "session/CCurrentUserInfo.h"
#include "session/CPseudoSocket.h"
#include "session/CScreenUpdateDecompressor.h"
#include "session/ClientInfoParameters.h"

#include <boost/format.hpp>

namespace rdgui {

using rdhelper::BCommand;
namespace LogLevel = rdhelper::LogLevel;

std::shared_ptr<CClient> CClient::Create(std::shared_ptr<rdshared::CPseudoSocket> socket,
                                         std::shared_ptr<rdshared::CConnectParam> params)
{
    // Start calls weak_from_this(), which yields a usable pointer only when a shared_ptr owns the
    // object.
    return std::shared_ptr<CClient>(new CClient(std::move(socket), std::move(params)));
}

CClient::CClient(std::shared_ptr<rdshared::CPseudoSocket> socket, std::shared_ptr<rdshared::CConnectParam> params)
    : m_socket(std::move(socket)), m_params(std::move(params))
{
    const uint32_t session = GetSessionId();
    // Without parameters both session and partner number are 0. SetReconnectState builds the same
    // identifier to recognise the partner.
    const auto partner = rdhelper::ParticipantIdentifier(session, static_cast<int32_t>(m_params ? m_params->PartnerID : 0));
    m_remoteDesktop = CRemoteDesktop::Create(session, partner, m_socket);
    // This side records nothing: it only answers questions.
    m_consent = RecordingConsent::Create(m_socket, m_params);
}

CClient::~CClient() { Stop(); }

uint32_t CClient::GetSessionId() const { return m_params ? m_params->SessionID : 0; }

void CClient::Start()
{
    std::lock_guard lock(m_lock);
    // A thread that ended by itself stays joinable until Stop, so Start does nothing then either.
    if (m_thread.joinable() || !m_socket)
        return;
    m_running = true;
    SendInfo();
    // The thread holds the session only weakly: the manager's entry keeps it.
    m_thread = std::thread([weak = weak_from_this(), socket = m_socket] {
        rdhelper::LogThreadPriority(L"ClientSession");
        for (;;) {
            std::shared_ptr<BCommand> command;
            const int result = socket->Receive(command, true);
            if (result == rdshared::CGeneralSocket::NothingYet)
                continue;
            if (result != rdshared::CGeneralSocket::Received)
                break;
            // Locked only after Receive returns, so waiting for a command doesn't keep the client
            // alive; the reference lasts for this one command.
            const auto self = weak.lock();
            if (!self)
                break;
            self->Received_RDCommand(command);
        }
        RD_LOG(LogLevel::Info, L"CClient: the session's socket closed");
        // Null when the client is already gone: then nobody is told of the end.
        if (const auto self = weak.lock()) {
            std::function<void(const std::shared_ptr<CClient>&)> finished;
            {
                std::lock_guard lock(self->m_lock);
                self->m_running = false;
                // Copied under the lock but called after its release, so the callback may use
                // methods that take m_lock, such as IsRunning.
                finished = self->m_finished;
            }
            if (finished)
                finished(self);
        }
    });
}

void CClient::SetFinished(std::function<void(const std::shared_ptr<CClient>&)> finished)
{
    std::lock_guard lock(m_lock);
    m_finished = std::move(finished);
}

void CClient::Received_ConferenceInfo(const std::shared_ptr<BCommand>& command)
{
    RD_LOG(LogLevel::Info, boost::wformat(L"CClient: session %1% conference information") % GetSessionId());
    std::lock_guard lock(m_lock);
    m_conferenceInfo = command;
}

std::shared_ptr<BCommand> CClient::GetConferenceInfo() const
{
    std::lock_guard lock(m_lock);
    return m_conferenceInfo;
}

void CClient::Stop()
{
    if (m_socket)
        m_socket->Close(false);
    std::thread thread;
    {
        std::lock_guard lock(m_lock);
        if (!m_thread.joinable())
            return;
        // A thread can't join itself. This happens when a command's handler or the finished
        // callback calls Stop, or when the thread's own reference was the last and the destructor
        // runs here.
        if (m_thread.get_id() == std::this_thread::get_id()) {
            m_thread.detach();
            return;
        }
        // Moved out so that the join happens without m_lock: the ending thread takes that lock to
        // clear m_running, and the two would otherwise wait for each other.
        thread = std::move(m_thread);
    }
    thread.join();
}

void CClient::SetReconnectState(bool reconnecting, const rdhelper::ParticipantIdentifier& participant)
{
    const uint32_t session = GetSessionId();
    const rdhelper::ParticipantIdentifier partner(session, static_cast<int32_t>(m_params ? m_params->PartnerID : 0));
    std::lock_guard lock(m_lock);
    if (reconnecting) {
        if (!m_reconnecting)
            RD_LOG(rdhelper::LogLevel::Info, boost::wformat(L"CClient: session %1% partner reconnecting") % session);
        m_reconnecting = true;
        // The partner, or a default identifier, also marks the views; another participant sets
        // m_reconnecting alone and leaves an earlier mark standing. Reconnecting false clears
        // both, whoever is named.
        if (participant == partner || participant == rdhelper::ParticipantIdentifier())
            m_viewsReconnecting = true;
        return;
    }
    if (m_reconnecting)
        RD_LOG(rdhelper::LogLevel::Info, boost::wformat(L"CClient: session %1% partner reconnected") % session);
    m_reconnecting = false;
    m_viewsReconnecting = false;
}

bool CClient::IsReconnecting() const
{
    std::lock_guard lock(m_lock);
    return m_reconnecting;
}

bool CClient::AreViewsReconnecting() const
{
    std::lock_guard lock(m_lock);
    return m_viewsReconnecting;
}

bool CClient::IsRunning() const
{
    std::lock_guard lock(m_lock);
    return m_running;
}

// Start calls this with m_lock held, so nothing here may take that lock.
void CClient::SendInfo()
{
    BCommand info(kTypeInfo, BCommand::ClassSession);
    rdshared::FillClientInfoCapabilities(info);
    rdshared::ClientInfoCaller caller;
    if (const auto user = rdshared::CreateCurrentUserInfo()) {
        caller.firstName = user->GetFullUserName();
        caller.secondName = user->GetUserName();
    }
    caller.socketValue = GetSessionId();
    rdshared::FillClientInfoValues(info, caller);
    const uint32_t mode = m_params ? m_params->GetConnectionMode() : 0;
    if (mode == rdshared::CConnectParam::ModeRemoteControl || mode == rdshared::CConnectParam::ModeRemoteSupport)
        m_params->QualitySettings.WriteToInfo(info);
    m_socket->Send(info, rdshared::CPseudoSocket::SendClassSession, rdshared::CPseudoSocket::DestinationService, {}, 0);
}

// Runs on the session's thread, one command at a time in the order received. Null commands, other
// classes and unlisted types are dropped silently.
void CClient::Received_RDCommand(const std::shared_ptr<BCommand>& command)
{
    if (!command || command->GetParamU8(BCommand::ParamCommandClass).value != BCommand::ClassSession)
        return;
    switch (command->GetType()) {
    case CRemoteDesktop::kTypeDisplayParams:
    case CRemoteDesktop::kTypeDisplayParamsAlternate:
    case rdshared::CScreenUpdateDecompressor::kTypeScreenUpdate:
    case rdshared::CScreenUpdateDecompressor::kTypeScreenUpdateAlternate:
    case CRemoteDesktop::kTypeCacheControl:
        m_remoteDesktop->ProcessCommand(command);
        break;
    case kTypeBlackWhiteListAnswer:
        rdshared::CBlackWhitelistCheckRemote::Internal::ReceivedResponse(*command);
        break;
    case RecordingConsent::kType:
        m_consent->Received(*command);
        break;
    default:
        break;
    }
}

} // namespace rdgui
