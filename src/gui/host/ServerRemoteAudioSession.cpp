#include "gui/host/ServerRemoteAudioSession.h"

#include "core/BCommand.h"
#include "gui/host/CServerThreadInfo.h"
#include "media/remoteaudio/RemoteAudioCommands.h"
#include "session/CConnectParam.h"
#include "session/CParticipantManager.h"
#include "session/CPseudoSocket.h"
#include "session/CServerClientBase.h"
#include "session/DataStream.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"

namespace rdgui {

ServerRemoteAudioSession::ServerRemoteAudioSession(std::weak_ptr<rdshared::CServerClientBase> session)
    : m_session(std::move(session))
{
}

ServerRemoteAudioSession::~ServerRemoteAudioSession() = default;

void ServerRemoteAudioSession::AttachSender(const std::shared_ptr<rdmultimedia::CRemoteAudioSender>& sender)
{
    const auto session = m_session.lock();
    const auto manager = session ? session->GetParticipantManager() : nullptr;
    boost::signals2::scoped_connection connection;
    boost::signals2::scoped_connection state;
    const auto settings = rdshared::UserSettingsInstance.Get();
    if (settings && sender) {
        // A meeting's presentation starts and ends long after the sender was made: it must hear
        // each change, or the sound went on after the presentation ended.
        const std::weak_ptr<rdmultimedia::CRemoteAudioSender> weak = sender;
        state = settings->ConnectChanged(
            rdshared::UserSettingsKeys::Current_Session_State,
            [weak](const std::wstring&, const rdhelper::PropertyValue&) {
                if (const auto held = weak.lock())
                    held->OnSessionStateChanged();
            });
    }
    if (manager && sender) {
        // Weakly: the participant manager outlives the sender in the session's parameters.
        const std::weak_ptr<rdmultimedia::CRemoteAudioSender> weak = sender;
        connection = manager->ConnectSubscriptionChanged(
            [weak](const rdhelper::DataStream& stream, const rdhelper::ParticipantIdentifier& participant, bool subscribed) {
                if (const auto held = weak.lock())
                    held->OnStreamSubscriptionChanged(stream, participant, subscribed);
            });
    }
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_subscriptions = std::move(connection);
    m_sessionState = std::move(state);
}

void ServerRemoteAudioSession::DetachSender()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_subscriptions.disconnect();
    m_sessionState.disconnect();
}

uint32_t ServerRemoteAudioSession::GetSessionId() const
{
    const auto session = m_session.lock();
    return session ? session->GetSessionID() : 0;
}

rdhelper::ParticipantIdentifier ServerRemoteAudioSession::GetOwnParticipant() const
{
    const auto session = m_session.lock();
    return session ? session->GetMyParticipantIdentifier() : rdhelper::ParticipantIdentifier();
}

namespace {

// Whom this computer's sound may reach. In a session of two the partner is the one participant
// besides this side that the network side names. In a meeting any participant may send an Info
// first: the partner is the one participant the router lists with the client ID that the service
// established for this session, and nobody when that is unknown or not one participant.
rdhelper::ParticipantIdentifier VerifiedPartner(const CServerThreadInfo& session)
{
    const auto params = session.GetConnectParam();
    if (!params || params->GetConnectionMode() != rdshared::CConnectParam::ModeMeeting)
        return session.GetPartnerParticipant();
    const auto manager = session.GetParticipantManager();
    if (!manager || params->PartnerID == 0)
        return {};
    const rdhelper::ParticipantIdentifier own = session.GetMyParticipantIdentifier();
    rdhelper::ParticipantIdentifier found;
    for (const rdhelper::ParticipantIdentifier& participant : manager->GetParticipantIdentifiers()) {
        if (participant == own || uint32_t(participant.GetHigh()) != params->PartnerID)
            continue;
        if (found != rdhelper::ParticipantIdentifier())
            return {};
        found = participant;
    }
    return found;
}

} // namespace

bool ServerRemoteAudioSession::IsControllingPartner(const rdhelper::ParticipantIdentifier& participant) const
{
    const auto session = std::dynamic_pointer_cast<CServerThreadInfo>(m_session.lock());
    return session && participant != rdhelper::ParticipantIdentifier() && participant == VerifiedPartner(*session);
}

bool ServerRemoteAudioSession::IsMeeting() const
{
    const auto session = m_session.lock();
    const auto params = session ? session->GetConnectParam() : nullptr;
    return params && params->GetConnectionMode() == rdshared::CConnectParam::ModeMeeting;
}

int ServerRemoteAudioSession::GetMeetingSessionState() const
{
    const auto settings = rdshared::UserSettingsInstance.Get();
    return settings ? settings->GetInt(rdshared::UserSettingsKeys::Current_Session_State) : 0;
}

std::optional<rdmultimedia::IRemoteAudioSenderSession::Capacity> ServerRemoteAudioSession::GetCapacityEstimate() const
{
    const auto session = m_session.lock();
    const auto params = session ? session->GetConnectParam() : nullptr;
    if (!params)
        return std::nullopt;
    const rdshared::SessionCapacity capacity = params->GetCapacity();
    if (!capacity.IsSet)
        return std::nullopt;
    return Capacity{capacity.Minimum1, capacity.Minimum2};
}

bool ServerRemoteAudioSession::IsParticipantRegistrySynchronised() const
{
    const auto session = m_session.lock();
    const auto manager = session ? session->GetParticipantManager() : nullptr;
    return manager && manager->GetSyncState() == rdclientbase::CParticipantManagerBase::SyncDone;
}

bool ServerRemoteAudioSession::RegisterStream(const rdmultimedia::RemoteAudioCommands::StreamRegistration& registration,
                                              RegistrationCallback callback)
{
    const auto session = m_session.lock();
    const auto manager = session ? session->GetParticipantManager() : nullptr;
    if (!manager)
        return false;
    // The sound travels on the data stream. Any participant of a meeting may subscribe to a stream
    // for everyone at the network side, where the sender's refusal does not reach: the data stream
    // is the controlling partner's own once that partner is known, subscribed for it by the network.
    rdhelper::ParticipantIdentifier target;
    bool autoSubscribe = registration.flag102;
    const auto incoming = std::dynamic_pointer_cast<CServerThreadInfo>(session);
    if (incoming && registration.type == rdmultimedia::RemoteAudioCommands::kStreamTypeData) {
        const rdhelper::ParticipantIdentifier partner = VerifiedPartner(*incoming);
        if (partner.GetHigh() != 0 && partner.GetLow() != 0) {
            target = partner;
            autoSubscribe = true;
        }
    }
    manager->RegisterNewStream(
        registration.type,
        [callback = std::move(callback)](const rdhelper::BCommand& answer, rdclientbase::ECallbackResult result) {
            if (callback)
                callback(std::make_shared<rdhelper::BCommand>(answer), int(result));
        },
        registration.priority, registration.flag103, registration.value105, registration.cached, autoSubscribe,
        registration.features, target);
    return true;
}

bool ServerRemoteAudioSession::IsSocketEnabled() const
{
    const auto session = m_session.lock();
    const auto socket = session ? session->GetSocket() : nullptr;
    return socket && socket->IsEnabled();
}

bool ServerRemoteAudioSession::SendControlCommand(rdhelper::BCommand& command)
{
    const auto session = m_session.lock();
    const auto socket = session ? session->GetSocket() : nullptr;
    return socket && socket->Send(command, kControlSendClass, kDestination, {}, 0);
}

bool ServerRemoteAudioSession::SendDataCommand(rdhelper::BCommand& command, DeliveryCallback delivered)
{
    const auto session = m_session.lock();
    const auto socket = session ? session->GetSocket() : nullptr;
    if (!socket)
        return false;
    rdshared::CPseudoSocket::ReplyCallback reply;
    if (delivered)
        reply = [delivered = std::move(delivered)](const std::shared_ptr<rdhelper::BCommand>&, uint32_t result) {
            delivered(int(result));
        };
    return socket->Send(command, kDataSendClass, kDestination, std::move(reply), kDeliveryTimeoutSeconds);
}

} // namespace rdgui
