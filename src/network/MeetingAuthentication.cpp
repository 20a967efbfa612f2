#include "network/MeetingAuthentication.h"

#include "core/BCommand.h"
#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "core/MeetingVersion.h"
#include "crypto/CAESEncryption.h"
#include "network/CMasterConnectorAsio.h"
#include "network/CSignedAndCryptedSessionKey.h"
#include "network/CTerminalServer.h"
#include "network/CarrierControl.h"
#include "network/DirectionControl.h"
#include "network/IPCHandler.h"
#include "network/MeetingAuthenticationSender.h"
#include "network/MeetingInfo.h"
#include "network/NetworkSingletons.h"
#include "network/RDSessionInformation.h"
#include "network/RDSessionInformationManager.h"
#include "network/SessionControl.h"
#include "session/ClientSettingsKeys.h"
#include "settings/ISettings.h"

#include <boost/format.hpp>
#include <cryptopp/sha.h>

#include <cstdio>
#include <cstring>
#include <utility>

namespace rdnetwork {

namespace {

namespace LogLevel = rdhelper::LogLevel;
using rdhelper::BCommand;

constexpr auto kClassMeetingAuthentication = static_cast<BCommand::CommandClass>(8);
constexpr int32_t kCarrierUdpToPartner = 2;

// Class 2 type 1, the participant login request.
constexpr uint8_t kLoginParticipantId = 1;
constexpr uint8_t kLoginMeetingNumber = 9;
constexpr uint8_t kLoginPassword = 10;
constexpr uint8_t kLoginTimeLimit = 12;
constexpr uint8_t kLoginIsMeeting = 14;
constexpr uint8_t kLoginForwardedC = 16;
constexpr uint8_t kLoginSessionOptions = 17;
constexpr uint8_t kLoginActionId = 24;
// Class 2 type 3, the hand-over.
constexpr uint8_t kHandOverMode = 2;
constexpr uint8_t kHandOverForwardedA = 6;
constexpr uint8_t kHandOverIsMeeting = 14;
constexpr uint8_t kHandOverIdentifier = 16;
constexpr uint8_t kHandOverPassword = 17;
constexpr uint8_t kHandOverForwardedC = 19;
constexpr uint8_t kHandOverFlags = 22;

std::mutex g_KeySourcesLock;
MeetingAuthentication::KeySources& KeySourcesForTesting()
{
    static MeetingAuthentication::KeySources sources;
    return sources;
}

MeetingAuthentication::KeySources CurrentKeySources()
{
    std::lock_guard held(g_KeySourcesLock);
    return KeySourcesForTesting();
}

void RequestPublicKey(uint32_t clientID, std::function<void(const GetPublicKeyResponse&)> done)
{
    if (const auto fake = CurrentKeySources().requestPublicKey)
        fake(clientID, std::move(done));
    else
        CMasterConnectorAsio::RequestPublicKey(std::move(done), clientID);
}

void RequestSignatureKey(uint32_t clientID, std::function<void(const GetSignatureKeyResponse&)> done)
{
    if (const auto fake = CurrentKeySources().requestSignatureKey)
        fake(clientID, std::move(done));
    else
        CMasterConnectorAsio::RequestSignatureKey(std::move(done), clientID);
}

void GetSecureNetworkKeys(uint32_t partnerID, CGatewaySession::KeyPairCallback done)
{
    if (const auto fake = CurrentKeySources().getSecureNetworkKeys)
        fake(partnerID, std::move(done));
    else
        CGatewaySession::GetSecureNetworkKeys(partnerID, std::move(done));
}

// Hands a key blob on once. A source that drops its request unanswered destroys the last holder,
// which then reports an empty blob: the participant gets its refusal instead of waiting.
class KeyReadyOnce {
public:
    explicit KeyReadyOnce(MeetingAuthentication::KeyReadyCallback done) : m_Done(std::move(done)) {}
    KeyReadyOnce(const KeyReadyOnce&) = delete;
    KeyReadyOnce& operator=(const KeyReadyOnce&) = delete;
    ~KeyReadyOnce() { Fire({}); }

    void Fire(const rdhelper::ByteArrayTuple& blob)
    {
        MeetingAuthentication::KeyReadyCallback done = std::exchange(m_Done, nullptr);
        if (done)
            done(blob);
    }

private:
    MeetingAuthentication::KeyReadyCallback m_Done;
};

// The command as it is, less one parameter.
BCommand WithoutParam(const BCommand& command, uint8_t dropped)
{
    BCommand copy(command.GetType());
    for (int id = 0; id <= 0xff; ++id)
        if (id != dropped && command.HasParam(static_cast<uint8_t>(id)))
            copy.SetParamBuffer(static_cast<uint8_t>(id), command.GetParam(static_cast<uint8_t>(id)));
    return copy;
}

// Once its result is decided an admission record sends nothing more: a later answer of the GUI
// for it would pass to the router as it is, admitting whoever the router names.
void SealAdmissionSender(RDSessionInformation& record)
{
    MeetingAuthenticationSender* const sender = record.MeetingAuthenticationSenderMember.get();
    if (!sender)
        return;
    sender->FilterSignal.disconnect_all_slots();
    sender->AfterSignal.disconnect_all_slots();
    sender->FilterSignal.connect([](BCommand&) { return true; });
}

bool UseUdp()
{
    const auto settings = MachineSettingsInstance.Get();
    return settings && settings->GetBool(rdclientbase::ClientSettingsKeys::kUseUDP);
}

} // namespace

MeetingAuthentication::MeetingAuthentication(RDSessionInformation& session)
    : RecordingMember(session),
      m_LogLimiter(std::make_unique<rdhelper::LogRepeatLimiter>(
          [&session] { return L"MeetingAuthentication[" + std::to_wstring(session.RemoteSessionID) + L"]"; }))
{
}

MeetingAuthentication::~MeetingAuthentication() = default;

void MeetingAuthentication::SetKeySourcesForTesting(KeySources sources)
{
    std::lock_guard held(g_KeySourcesLock);
    KeySourcesForTesting() = std::move(sources);
}

void MeetingAuthentication::Shutdown()
{
    std::vector<uint64_t> pending;
    {
        std::lock_guard lock(mutex);
        for (const auto& [id, record] : pendingParticipants)
            pending.push_back(id);
    }
    for (const uint64_t id : pending)
        RemoveParticipantSession(id);
}

void MeetingAuthentication::EndSession(uint32_t reason)
{
    if (m_Session.SessionControlMember)
        m_Session.SessionControlMember->EndSession(reason);
}

void MeetingAuthentication::SendMeetingState(uint32_t state)
{
    if (m_Session.MeetingInfoMember)
        m_Session.MeetingInfoMember->SendMeetingState(state);
}

void MeetingAuthentication::Received_RequestAuthentication(const BCommand& command)
{
    Log.Record("Received_RequestAuthentication");
    const uint32_t participantID = command.GetParamU32(kParamParticipantId).value;
    const uint64_t remoteSessionID = command.GetParamUInt64(kParamRemoteSession).value;
    const uint32_t capabilities = command.GetParamU32(kParamCapabilities).value;
    const uint32_t state = command.GetParamU32(kParamAuthState).value;

    // Only the router of a meeting, or of a conference it keeps for this session, admits
    // participants. On any other session the request is the partner's own: answering it would hand
    // out a key and run a meeting login, which lets the participant in at once.
    if (!m_Session.IsMeeting && m_Session.ConnectionMode != DirectionControl::kModeMeetingConference) {
        RD_LOG_LIMITED(*m_LogLimiter, L"Received_RequestAuthentication(): not a meeting", LogLevel::Error,
                       boost::wformat(L"MeetingAuthentication[%1%]::Received_RequestAuthentication(): not a meeting "
                                      L"session, request dropped") %
                           m_Session.RemoteSessionID);
        return;
    }
    if (state == kAuthStateKeyOnly) {
        BCommand answer(kTypeAuthenticationResult, kClassMeetingAuthentication);
        answer.SetParamUInt64(kParamRemoteSession, remoteSessionID);
        if (!m_Session.PseudoRoutableCmdHandlerMember || !m_Session.PseudoRoutableCmdHandlerMember->IsPseudoRouterActive())
            answer.SetParamBool(kParamNoPseudoRouter, true);
        const std::shared_ptr<RDSessionInformation> keepAlive = m_Session.WeakThis.lock();
        ProduceSessionKey(keepAlive, participantID, capabilities,
                          [this, keepAlive, answer](const rdhelper::ByteArrayTuple& blob) {
                              SendAuthenticationResult(keepAlive, blob, answer, 0);
                          });
        return;
    }
    if (state == kAuthStateLogin) {
        bool full = false;
        {
            std::lock_guard lock(mutex);
            full = pendingParticipants.size() >= kMaxPendingParticipants &&
                   pendingParticipants.count(remoteSessionID) == 0;
        }
        if (full) {
            RefuseOverBound(remoteSessionID);
            return;
        }
        const std::shared_ptr<RDSessionInformation> participant =
            CreateParticipantSession(remoteSessionID, participantID, capabilities);
        if (participant)
            SendLoginRequest(*participant);
        return;
    }
    RD_LOG_LIMITED(*m_LogLimiter, L"Received_RequestAuthentication(): unexpected authState", LogLevel::Error,
                   boost::wformat(L"MeetingAuthentication[%1%]::Received_RequestAuthentication(): unexpected authState = %2%") %
                       m_Session.RemoteSessionID % state);
}

void MeetingAuthentication::RefuseOverBound(uint64_t remoteSessionID)
{
    RD_LOG_LIMITED(*m_LogLimiter, L"Received_RequestAuthentication(): too many participants being admitted",
                   LogLevel::Error,
                   boost::wformat(L"MeetingAuthentication[%1%]::Received_RequestAuthentication(): %2% participants "
                                  L"are being admitted already, remoteSessionID=%3% refused") %
                       m_Session.RemoteSessionID % kMaxPendingParticipants % remoteSessionID);
    BCommand refusal(kTypeAuthenticationResult, kClassMeetingAuthentication);
    refusal.SetParamU32(kParamResult, kResultRefused);
    refusal.SetParamUInt64(kParamRemoteSession, remoteSessionID);
    if (m_Session.MeetingAuthenticationSenderMember)
        m_Session.MeetingAuthenticationSenderMember->ProcessBCommand(refusal);
}

void MeetingAuthentication::SendLoginRequest(RDSessionInformation& participant)
{
    const RDSessionInformation& s = m_Session;
    BCommand request(kTypeLoginRequest, BCommand::ClassSessionControl);
    request.SetParamU32(kLoginParticipantId, participant.PartnerID);
    request.SetParamU32(kLoginMeetingNumber, s.MeetingBlock.MeetingNumber());
    request.SetParamString(kLoginPassword, s.MeetingBlock.Password);
    request.SetParamU32(kLoginTimeLimit, s.SessionTimeLimit);
    request.SetParamBool(kLoginSessionOptions,
                         s.ParticipantManagerMember && s.ParticipantManagerMember->CheckSessionOptions());
    request.SetParamBool(kLoginIsMeeting, true);
    request.SetParamU32(kLoginForwardedC, s.RouteWord1);
    request.SetParamU32(kLoginActionId, s.SessionMode.ActionID);
    // The GUI runs the participant's login, also while the organizer's meeting is shown by its
    // desktop process (mask 4), which has no login to run.
    if (participant.IPCHandlerMember)
        participant.IPCHandlerMember->SendCommand(request, IPCHandler::kGuiProcess, false);
}

std::shared_ptr<RDSessionInformation> MeetingAuthentication::CreateParticipantSession(uint64_t remoteSessionID,
                                                                                      uint32_t participantID,
                                                                                      uint32_t capabilities)
{
    RDSessionInformationManager::CreateInstance();
    const auto registry = RDSessionInformationManager::GetInstance();
    const std::shared_ptr<RDSessionInformation> owner = m_Session.WeakThis.lock();
    if (!registry || !owner)
        return nullptr;
    std::shared_ptr<RDSessionInformation> participant = registry->CreateSession(0);
    participant->Direction = m_Session.Direction;
    participant->OSSessionID = m_Session.OSSessionID;
    participant->SessionRole = kRoleAdmission;
    participant->RemoteSessionID = remoteSessionID;
    participant->PartnerID = participantID;
    participant->RemoteSession = m_Session.RemoteSession;
    participant->AdmittingSession = owner;

    const std::weak_ptr<RDSessionInformation> weak = participant;
    if (MeetingAuthenticationSender* const sender = participant->MeetingAuthenticationSenderMember.get()) {
        BCommandClassHandler::Filter::slot_type filter(
            [this, weak, capabilities](BCommand& command) { return FilterMeetingLoginResponse(command, weak, capabilities); });
        sender->FilterSignal.connect(filter.track_foreign(owner));
        // A refusal passes the filter and leaves as the GUI sent it; once it has left, the
        // admission is over and the record goes.
        BCommandClassHandler::Notify::slot_type after([this, weak](BCommand& command) {
            const auto record = weak.lock();
            if (record && command.GetType() == kTypeAuthenticationResult)
                RemoveParticipantSession(record->RemoteSessionID);
        });
        sender->AfterSignal.connect(after.track_foreign(owner));
    }

    std::shared_ptr<RDSessionInformation> replaced;
    {
        std::lock_guard lock(mutex);
        std::shared_ptr<RDSessionInformation>& entry = pendingParticipants[remoteSessionID];
        replaced = std::exchange(entry, participant);
        if (replaced) {
            SealAdmissionSender(*replaced);
            RDSessionInfoInitializerLinux().ShutdownMembers(*replaced);
        }
    }
    return participant;
}

bool MeetingAuthentication::FilterMeetingLoginResponse(BCommand& command,
                                                       const std::weak_ptr<RDSessionInformation>& participant,
                                                       uint32_t capabilities)
{
    if (command.GetType() != kTypeAuthenticationResult)
        return false;
    const std::shared_ptr<RDSessionInformation> record = participant.lock();
    if (!record)
        return false;
    const uint64_t remoteSessionID = record->RemoteSessionID;
    command.SetParamUInt64(kParamRemoteSession, remoteSessionID);
    if (command.GetParamU32(kParamResult).value != kResultAdmitted) {
        // The transport key is the GUI's and the participant's alone: a refusal leaves without it.
        if (command.HasParam(kParamTransportKey))
            command = WithoutParam(command, kParamTransportKey);
        return false;
    }

    if (command.HasParam(kParamTransportKey)) {
        const rdhelper::ByteArrayTuple transportKey = command.GetParam(kParamTransportKey);
        command = WithoutParam(command, kParamTransportKey);
        const rdhelper::ByteArrayTuple blob =
            CreateSessionKeyBlobV2(transportKey.data.get(), transportKey.length, record->PartnerID);
        SendAuthenticationResult(nullptr, blob, command, remoteSessionID);
        return true;
    }
    // The GUI has decided: another answer for this record goes nowhere.
    SealAdmissionSender(*record);
    const std::shared_ptr<RDSessionInformation> keepAlive = m_Session.WeakThis.lock();
    ProduceSessionKey(keepAlive, record->PartnerID, capabilities,
                      [this, keepAlive, participant, result = BCommand(command),
                       remoteSessionID](const rdhelper::ByteArrayTuple& blob) {
                          // The router may have asked again for that link meanwhile, or the
                          // admission ended: the consent was for the record it was given to.
                          const std::shared_ptr<RDSessionInformation> admitted = participant.lock();
                          if (!admitted || FindParticipantSession(remoteSessionID) != admitted) {
                              RD_LOG_LIMITED(*m_LogLimiter, L"FilterMeetingLoginResponse(): admission gone",
                                             rdhelper::LogLevel::Warning,
                                             boost::wformat(L"MeetingAuthentication[%1%]::FilterMeetingLoginResponse(): "
                                                            L"the admission of remoteSessionID=%2% ended before its "
                                                            L"key; no result sent") %
                                                 m_Session.RemoteSessionID % remoteSessionID);
                              return;
                          }
                          SendAuthenticationResult(keepAlive, blob, result, remoteSessionID);
                      });
    return true;
}

void MeetingAuthentication::ProduceSessionKey(const std::shared_ptr<RDSessionInformation>& keepAlive,
                                              uint32_t participantID, uint32_t capabilities, KeyReadyCallback done)
{
    const std::shared_ptr<std::atomic<std::size_t>> making = m_KeysInTheMaking;
    if (making->fetch_add(1) >= kMaxKeysInTheMaking) {
        making->fetch_sub(1);
        RD_LOG_LIMITED(*m_LogLimiter, L"ProduceSessionKey(): too many keys in the making", LogLevel::Error,
                       boost::wformat(L"MeetingAuthentication[%1%]::ProduceSessionKey(): %2% keys are being made "
                                      L"already; none for %3%") %
                           m_Session.RemoteSessionID % kMaxKeysInTheMaking % participantID);
        done({});
        return;
    }
    const auto once = std::make_shared<KeyReadyOnce>([making, done = std::move(done)](const rdhelper::ByteArrayTuple& blob) {
        making->fetch_sub(1);
        done(blob);
    });
    const KeyReadyCallback ready = [once](const rdhelper::ByteArrayTuple& blob) { once->Fire(blob); };
    if (capabilities & kCapabilityKeyV3) {
        GetSecureNetworkKeys(participantID, [this, keepAlive, participantID, ready](
                                                const std::shared_ptr<rdencrypt::CryptoKey>& ownKey,
                                                const std::shared_ptr<rdencrypt::CryptoKey>& partnerKey) {
            SendSignedAndCryptedSessionKeyV3(keepAlive, ownKey, partnerKey, participantID, ready);
        });
    } else {
        RequestPublicKey(participantID, [this, keepAlive, participantID, ready](const GetPublicKeyResponse& response) {
            SendSignedAndCryptedSessionKeyV1(keepAlive, response, participantID, ready);
        });
    }
}

void MeetingAuthentication::SendAuthenticationResult(const std::shared_ptr<RDSessionInformation>&,
                                                     const rdhelper::ByteArrayTuple& blob, BCommand result,
                                                     uint64_t remoteSessionID)
{
    if (blob.length != 0) {
        result.SetParamU32(kParamResult, kResultAdmitted);
        result.SetParamBuffer(kParamSessionKeyBlob, blob);
    } else {
        result.SetParamU32(kParamResult, kResultNoKey);
    }
    if (m_Session.MeetingAuthenticationSenderMember)
        m_Session.MeetingAuthenticationSenderMember->ProcessBCommand(result);
    if (remoteSessionID != 0)
        RemoveParticipantSession(remoteSessionID);
    if (result.GetParamU32(kParamResult).value == kResultAdmitted)
        RequestPartnerUdpCarrier();
}

void MeetingAuthentication::RemoveParticipantSession(uint64_t remoteSessionID)
{
    // Released after the lock, so that the record's destruction runs outside it.
    std::shared_ptr<RDSessionInformation> record;
    std::lock_guard lock(mutex);
    const auto found = pendingParticipants.find(remoteSessionID);
    if (found == pendingParticipants.end())
        return;
    record = found->second;
    SealAdmissionSender(*record);
    // Erased first: whatever the members' stop ends finds nothing left to remove.
    pendingParticipants.erase(found);
    RDSessionInfoInitializerLinux().ShutdownMembers(*record);
}

std::shared_ptr<RDSessionInformation> MeetingAuthentication::FindParticipantSession(uint64_t remoteSessionID) const
{
    std::lock_guard lock(mutex);
    const auto found = pendingParticipants.find(remoteSessionID);
    return found == pendingParticipants.end() ? nullptr : found->second;
}

std::size_t MeetingAuthentication::PendingParticipantCount() const
{
    std::lock_guard lock(mutex);
    return pendingParticipants.size();
}

void MeetingAuthentication::RequestPartnerUdpCarrier()
{
    if (!firstResultPending.exchange(false))
        return;
    const bool pseudoRouted =
        m_Session.PseudoRoutableCmdHandlerMember && m_Session.PseudoRoutableCmdHandlerMember->IsPseudoRouterActive();
    if (pseudoRouted && UseUdp() && m_Session.CarrierControlMember)
        m_Session.CarrierControlMember->RequestCarrier(kCarrierUdpToPartner, 1);
}

void MeetingAuthentication::Received_AuthenticationResult(const BCommand& command)
{
    Log.Record("Received_AuthenticationResult");
    const uint32_t result = command.GetParamU32(kParamResult).value;
    if (result == kResultOrganizerAlreadyInMeeting) {
        RD_LOG(LogLevel::Info,
               boost::wformat(L"MeetingAuthentication[%1%]::Received_AuthenticationResult(): OrganizerAlreadyInMeeting") %
                   m_Session.RemoteSessionID);
        SendMeetingState(kMeetingStateOrganizerAlreadyIn);
        EndSession(kReasonAuthenticationFailed);
        return;
    }
    if (result != kResultAdmitted) {
        SendMeetingState(kMeetingStateFailed);
        EndSession(kReasonAuthenticationFailed);
        return;
    }
    // A meeting session is admitted once: a repeated result must neither replace the key its
    // streams already run under nor build a fresh routing session.
    if (!m_Session.IsMeeting || m_Admitted.exchange(true))
        return;
    if (m_Session.DirectionControlMember)
        m_Session.DirectionControlMember->HoldCommands();

    if (!command.HasParam(kParamSessionKeyBlob)) {
        // A key already in place (a pseudo-routed session's) is the one its partner has.
        if (!m_Session.SessionKey) {
            auto key = std::make_shared<rdhelper::CAESEncryption>();
            key->GenerateKeys();
            m_Session.SessionKey = std::move(key);
        }
        LogSessionKeyCheck();
        FinishAuthentication(true, command);
        return;
    }

    const uint32_t partnerID = command.GetParamU32(kParamSenderId).value;
    const rdhelper::ByteArrayTuple blob = command.GetParam(kParamSessionKeyBlob);
    const std::shared_ptr<CSignedAndCryptedSessionKey> key =
        SignedAndCryptedSessionKey::FromBinaryData(blob.length, blob.data);
    if (key->GetState() != CSignedAndCryptedSessionKey::StateLoaded) {
        RD_LOG(LogLevel::Error,
               boost::wformat(L"MeetingAuthentication[%1%]::Received_AuthenticationResult(): FromBinaryData state=%2%") %
                   m_Session.RemoteSessionID % key->GetState());
        EndSession(kReasonAuthenticationFailed);
        return;
    }
    RD_LOG(LogLevel::Info,
           boost::wformat(L"MeetingAuthentication[%1%]::Received_AuthenticationResult(): Received meeting sessionkey V%2% from %3%") %
               m_Session.RemoteSessionID % key->GetVersion() % partnerID);
    const std::shared_ptr<RDSessionInformation> keepAlive = m_Session.WeakThis.lock();
    const uint32_t ownID = m_Session.OwnID;
    switch (key->GetVersion()) {
    case 1:
        RequestSignatureKey(partnerID, [this, keepAlive, partnerID, ownID, key, command](const GetSignatureKeyResponse& response) {
            DecryptSessionKeyV1(keepAlive, response, partnerID, ownID, key, command);
        });
        return;
    case 3:
        GetSecureNetworkKeys(partnerID, [this, keepAlive, partnerID, ownID, key, command](
                                            const std::shared_ptr<rdencrypt::CryptoKey>& ownKey,
                                            const std::shared_ptr<rdencrypt::CryptoKey>& partnerKey) {
            DecryptSessionKeyV3(keepAlive, ownKey, partnerKey, partnerID, ownID, key, command);
        });
        return;
    default:
        RD_LOG(LogLevel::Error,
               boost::wformat(L"MeetingAuthentication[%1%]::Received_AuthenticationResult() : unknown key version = %2% ") %
                   m_Session.RemoteSessionID % key->GetVersion());
        EndSession(kReasonAuthenticationFailed);
        return;
    }
}

void MeetingAuthentication::FinishAuthentication(bool success, const BCommand& result)
{
    Log.Record("FinishAuthentication");
    if (!success) {
        EndSession(kReasonAuthenticationFailed);
        return;
    }
    RDSessionInformation& s = m_Session;
    // A joiner's side: the router delivered the result of the meeting's organizer, whose client ID
    // it names. A pseudo router gives that partner, and no other, the Organizer role.
    if (s.MeetingBlock.SessionModeFlag == 0)
        s.MeetingBlock.OrganizerClientID = result.GetParamU32(kParamSenderId).value;
    const bool noPseudoRouter = result.GetParamBool(kParamNoPseudoRouter).value;
    const uint32_t versions = result.GetParamU32(kParamVersions).value;
    const auto sessionOptions = [&s] {
        return s.ParticipantManagerMember && s.ParticipantManagerMember->CheckSessionOptions();
    };

    if (s.MeetingBlock.SessionModeFlag != 0) {
        if (sessionOptions()) {
            s.Direction = IPCHandler::kGuiProcess;
        } else {
            s.Direction = IPCHandler::kDesktopProcess;
            const auto terminals = CTerminalServer::GetInstance();
            const int desktop = terminals ? terminals->StartDesktopInSession(s.OSSessionID) : -1;
            if (desktop == -1) {
                SendMeetingState(kMeetingStateFailed);
                EndSession(kReasonAuthenticationFailed);
                return;
            }
            terminals->SetSessionInfoFlag(desktop, 1);
        }
    }

    PseudoRoutableCmdHandler* const pseudoRouter = s.PseudoRoutableCmdHandlerMember.get();
    const uint32_t mask = s.Direction;
    if (mask == IPCHandler::kDesktopProcess || (mask == IPCHandler::kGuiProcess && sessionOptions())) {
        if (pseudoRouter) {
            if (noPseudoRouter)
                pseudoRouter->StopPseudoRouter();
            else
                pseudoRouter->StartPseudoRouter();
        }
        if (s.SessionControlMember)
            s.SessionControlMember->AnnounceOwnParticipant(true);
    } else {
        if (!rdhelper::AreMeetingVersionsCompatible(versions, kOwnMeetingVersions)) {
            SendMeetingState(kMeetingStateVersionMismatch);
            EndSession(kReasonAuthenticationFailed);
            return;
        }
        if (pseudoRouter)
            pseudoRouter->StopPseudoRouter();
        if (s.SessionControlMember) {
            s.SessionControlMember->AnnounceOwnParticipant(true);
            s.SessionControlMember->SetTimeLimit(result.GetParamU32(kParamTimeLimit).value);
        }
    }

    BCommand handOver(kTypeHandOver, BCommand::ClassSessionControl);
    handOver.SetParamU32(kHandOverMode, s.ConnectionMode);
    handOver.SetParamString(kHandOverIdentifier, s.MeetingBlock.Identifier.ToString());
    handOver.SetParamBool(kHandOverIsMeeting, true);
    handOver.SetParamU32(kHandOverForwardedA, s.MeetingBlock.ForwardedValueA);
    handOver.SetParamString(kHandOverPassword, s.MeetingBlock.Password);
    handOver.SetParamU32(kHandOverFlags, s.MeetingBlock.Flags);
    if (s.RouteWord1 != 0)
        handOver.SetParamU32(kHandOverForwardedC, s.RouteWord1);
    if (s.IPCHandlerMember)
        s.IPCHandlerMember->SendCommand(handOver, s.Direction, false);

    s.Authenticated = true;
    SendMeetingState(kMeetingStateAdmitted);
    if (s.DirectionControlMember)
        s.DirectionControlMember->ReleaseHeldCommands();
}

std::wstring MeetingAuthentication::SessionKeyCheck(const rdhelper::CAESEncryption& key)
{
    uint8_t material[rdhelper::CAESEncryption::KeyMaterialSize];
    uint32_t length = sizeof material;
    if (!key.GetKey(material, length))
        return {};
    uint8_t digest[CryptoPP::SHA256::DIGESTSIZE];
    CryptoPP::SHA256().CalculateDigest(digest, material, length);
    explicit_bzero(material, sizeof material);
    wchar_t text[9] = {};
    std::swprintf(text, 9, L"%02x%02x%02x%02x", digest[0], digest[1], digest[2], digest[3]);
    return text;
}

void MeetingAuthentication::LogSessionKeyCheck() const
{
    const std::shared_ptr<rdhelper::CAESEncryption> key = m_Session.SessionKey;
    if (!key)
        return;
    RD_LOG(LogLevel::Info, boost::wformat(L"MeetingAuthentication[%1%]: session key check %2%") %
                               m_Session.RemoteSessionID % SessionKeyCheck(*key));
}

} // namespace rdnetwork
