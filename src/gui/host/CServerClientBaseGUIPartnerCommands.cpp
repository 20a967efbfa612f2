// The partner commands every GUI session handles before its own table: a partner's camera video
// (decoder set-up, packets, resets), the acknowledgements of the own camera's frames, audio state
// and media quality, voice data, recording consent, a new remote file in the file share, and the
// removal of a meeting participant.
#include "gui/host/CServerClientBaseGUI.h"

#include "core/BCommand.h"
#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "data/DataTransceiverManagerGUI.h"
#include "gui/remote/RecordingConsent.h"
#include "gui/remote/CWidgetManager.h"
#include "gui/remote/IRDWidget.h"
#include "gui/remote/IRDWidgetVideo.h"
#if defined(RD_TEST_FEATURES)
#include "gui/testfeature/PrivateStreamTestFeature.h"
#endif
#include "media/AudioConferenceHolder.h"
#include "media/CAudioVideoQoS.h"
#include "media/CCamera.h"
#include "media/MultiMediaChannels.h"
#include "media/CVideoChannel.h"
#include "media/VoiceReceiver.h"
#include "platform/MonotonicClock.h"
#include "session/CConnectParam.h"
#include "session/CParticipantManager.h"
#include "session/CPseudoSocket.h"
#include "ui/kit/CMainThreadCall.h"

#include <boost/format.hpp>

namespace rdgui {

using rdhelper::BCommand;
using rdhelper::ParticipantIdentifier;
using rdshared::CConnectParam;
namespace LogLevel = rdhelper::LogLevel;

namespace {

// The media-quality values of type 50, read only while the own camera runs.
constexpr uint8_t kParamQualityVideo = 2;
constexpr uint8_t kParamQualityThird = 3;
constexpr uint8_t kParamQualityFourth = 4;
constexpr uint8_t kParamQualityFifth = 5;
constexpr uint8_t kParamQualitySixth = 6;
// Parameter 9 of the same command is ParamAudioActive in the header; unlike these values it is
// read whether or not the camera runs.
constexpr uint8_t kParamQualityOptimise = 8;

// Tells a value that was sent from one that is absent: a length of zero gives an empty optional,
// so a quality value sent as 0 or false is not mistaken for a missing one.
template <class T>
std::optional<T> Present(const rdhelper::ParamResult<T>& result)
{
    return result.length ? std::optional<T>(result.value) : std::nullopt;
}

// Matches 43, 54 and the whole range 84 to 87, so 85 and 86 count as voice data although they have
// no constants of their own. The range must end before 88, the new-remote-file notice, which
// ProcessPartnerCommand has to see after the media dispatch returned false.
bool IsVoiceData(uint8_t type)
{
    return type == CServerClientBaseGUI::kTypeVoiceData || type == CServerClientBaseGUI::kTypeVoiceData54 ||
           (type >= CServerClientBaseGUI::kTypeVoiceData84 && type <= CServerClientBaseGUI::kTypeVoiceData87);
}

// The sender's channel slot. In a meeting the partner could name anyone: a slot is made only for
// a participant the meeting lists.
std::shared_ptr<rdmultimedia::VideoChannelSlot>
SenderSlot(rdmultimedia::MultiMediaChannels& channels, const CServerClientBaseGUI& session,
            const ParticipantIdentifier& sender)
{
    // Callers must expect null: an unlisted meeting sender gets what FindVideoChannelSlot finds
    // and nothing new. Outside a meeting, or while there is no participant manager to ask, the
    // membership test is skipped.
    const auto& params = session.GetConnectParam();
    if (params && params->GetConnectionMode() == CConnectParam::ModeMeeting)
        if (const auto manager = session.GetParticipantManager(); manager && !manager->HasParticipant(sender))
            return channels.FindVideoChannelSlot(sender);
    return channels.GetVideoChannelSlot(sender);
}

// In a meeting a participant is seen or heard only while the meeting gives it the right of the
// category (its bit 2): its own stream is no word for that.
constexpr uint32_t kMediaRightBit = 2;

// Answers true only when a meeting's participant manager denies the right. Any other session mode,
// missing connection parameters or a missing manager give false, so the callers then drop nothing
// on this ground.
bool SendsWithoutRight(const CServerClientBaseGUI& session, const ParticipantIdentifier& sender, uint32_t category)
{
    const auto& params = session.GetConnectParam();
    if (!params || params->GetConnectionMode() != CConnectParam::ModeMeeting)
        return false;
    const auto manager = session.GetParticipantManager();
    return manager && !manager->HasRights(sender, category, kMediaRightBit);
}

bool SendsVideoWithoutRight(const CServerClientBaseGUI& session, const ParticipantIdentifier& sender)
{
    return SendsWithoutRight(session, sender, rdshared::CParticipantManager::CategoryVideo);
}

bool SpeaksWithoutRight(const CServerClientBaseGUI& session, const ParticipantIdentifier& sender)
{
    return SendsWithoutRight(session, sender, rdshared::CParticipantManager::CategoryAudio);
}

} // namespace

// Null until PassToVoiceReceiver has stored a receiver. The shared pointer is copied under the
// lock, so the caller can go on using the receiver after the lock is released.
std::shared_ptr<rdmultimedia::VoiceReceiver> CServerClientBaseGUI::GetVoiceReceiver() const
{
    std::lock_guard lock(m_voiceReceiverLock);
    return m_voiceReceiver;
}

// True means the command is consumed; false leaves it to the caller's own handling. Media types
// are tried first, then data-transceiver commands, classic file transfer and last the remote-file
// notice. The null test here also covers DispatchMediaCommand, which dereferences the command
// without a check.
bool CServerClientBaseGUI::ProcessPartnerCommand(const std::shared_ptr<BCommand>& command)
{
    if (!command)
        return false;
    if (DispatchMediaCommand(command))
        return true;
    if (DataTransceiverManagerGUI::IsDataTransceiverCommand(*command)) {
#if defined(RD_TEST_FEATURES)
        // In test builds the feature sees the command before the manager does, and what it accepts
        // never reaches the manager.
        if (testfeature::PrivateStreamTestFeature::Receive(GetSessionID(), command))
            return true;
#endif
        // Without a manager the command is not consumed here: it falls through to the tests below
        // and, if none of them matches, is reported as unhandled.
        if (const auto manager = GetDataTransceiverManager()) {
            const int side = GetSessionSide();
            const int32_t role = side == int(kSideIncoming)      ? DataTransceiverManagerGUI::kRoleIncoming
                                 : side == int(kSideControlling) ? DataTransceiverManagerGUI::kRoleControlling
                                                                 : 0;
            manager->ReceiveCommand(command, role);
            return true;
        }
    }
    if (DataTransceiverManagerGUI::IsClassicFileTransferCommand(*command)) {
        // The classic file transfer's commands go to the session's manager: the incoming side's
        // server threads (kind 2), the controlling side's client thread (kind 1).
        if (const auto manager = GetDataTransceiverManager()) {
            // The kinds run opposite to the side constants, so the side cannot be passed on as it
            // is: side 1 (incoming) becomes kind 2, side 2 (controlling) becomes kind 1, and any
            // other side becomes 0.
            const int side = GetSessionSide();
            const int32_t kind = side == int(kSideIncoming)      ? 2
                                 : side == int(kSideControlling) ? 1
                                                                 : 0;
            manager->ReceivedLegacyCommand(command, kind);
            return true;
        }
    }
    if (command->GetType() == kTypeNewRemoteFile)
        return ReceivedNewRemoteFile(command);
    return false;
}

// Counts the notice on the receiving thread and does the work on the main thread. The count goes
// up before the hand-over and comes down when the call runs, so it covers notices that are queued
// but not yet processed.
bool CServerClientBaseGUI::ReceivedNewRemoteFile(const std::shared_ptr<BCommand>& command)
{
    const auto self = LockSelf();
    // Without a main-thread loop, or before InitSession supplied the self-reference, the notice is
    // left unhandled. This test comes before the counter is touched, so nothing has to be undone.
    if (!CMainThreadCall::GetLoop() || !self)
        return false;
    // fetch_add returns the count before the increment: with 15 waiting it yields 15 and the
    // notice becomes the 16th; with 16 waiting it yields 16 and the increment is taken back.
    // Adding first and testing afterwards keeps the limit when several threads arrive together,
    // which a separate load and add would not.
    if (self->m_pendingNewRemoteFiles.fetch_add(1) >= kMaxPendingNewRemoteFiles) {
        self->m_pendingNewRemoteFiles.fetch_sub(1);
        RD_LOG_LIMITED(*m_logLimiter, L"SCB: new remote file dropped", LogLevel::Warning,
                       boost::wformat(L"SCB: new remote file notice dropped, %1% are waiting") %
                           kMaxPendingNewRemoteFiles);
        // A dropped notice still counts as handled, so the caller does not offer it to other
        // handlers.
        return true;
    }
    // The strong reference in the capture keeps the session alive until the call has run; a bare
    // this could dangle by then. Every accepted notice must reach the decrement, which is why it
    // comes first, ahead of anything that depends on the manager.
    CMainThreadCall::RunOrPost([self, command] {
        self->m_pendingNewRemoteFiles.fetch_sub(1);
        // The manager is looked up when the call runs, not when the notice arrived, so one set or
        // cleared in between is respected. The widget hears of the file only if the manager
        // accepts the notice.
        const auto manager = self->GetDataTransceiverManager();
        if (manager && manager->AcceptNewRemoteFile(command))
            self->HandleNewRemoteFileInFileShareWidget();
    });
    return true;
}

// Narrower than ProcessPartnerCommand: transceiver, file-transfer and remote-file commands are not
// looked at here and come back as false.
bool CServerClientBaseGUI::ProcessSocketCommand(const std::shared_ptr<BCommand>& command)
{
    if (!command || command->GetParamU8(BCommand::ParamCommandClass).value != BCommand::ClassSession)
        return false;
    const bool handled = DispatchMediaCommand(command);
    const auto& params = GetConnectParam();
    // The hook runs after the command has taken effect, and not for a played recording. Missing
    // connection parameters do not count as a player, so the hook is called then too.
    if (handled && !(params && params->GetConnectionMode() == CConnectParam::ModeSessionPlayer))
        OnPartnerCommandHandled(command);
    return handled;
}

// The result says whether the type belongs here, not whether the command had an effect: a handler
// that drops its command for a missing channel or right still leads to true. Callers must pass a
// non-null command.
bool CServerClientBaseGUI::DispatchMediaCommand(const std::shared_ptr<BCommand>& command)
{
    const uint8_t type = command->GetType();
    switch (type) {
    case kTypeVideoDecoderParameters:
        ReceivedVideoDecoderParameters(command);
        return true;
    case kTypeChannelReset:
        ReceivedChannelReset(*command);
        return true;
    case kTypeVideoPacket:
        ReceivedVideoPacket(*command);
        return true;
    case kTypeVideoAcknowledge:
        ReceivedVideoAcknowledge(*command);
        return true;
    // Both types are swallowed without any action, so the callers do not treat them as unknown.
    case kTypeConsumed46:
    case kTypeConsumed70:
        return true;
    // The report serves two readers: this session, for the camera's picture quality, and the voice
    // receiver, which gets the command whole and is fetched now if the session has none yet.
    case kTypeMediaState:
        ReceivedMediaState(*command);
        PassToVoiceReceiver(command);
        return true;
    case kTypeRecordingConsent:
        ReceivedRecordingConsent(*command);
        return true;
    default:
        if (!IsVoiceData(type))
            return false;
        // The right is asked for with each voice command, so withdrawing it silences the
        // participant from the next command on. The dropped command is reported as handled.
        if (SpeaksWithoutRight(*this, command->GetParticipantId())) {
            RD_LOG_LIMITED(*m_logLimiter, L"SCB: voice without the right", LogLevel::Warning,
                           boost::wformat(L"SCB: voice of %1%, which has no audio right, dropped") %
                               command->GetParticipantId());
            return true;
        }
        PassToVoiceReceiver(command);
        return true;
    }
}

// Despite its name this serves three codecs: voice (1) goes to the voice receiver, video (4) sets
// up or renews the sender's channel, and 6 announces an audio-conference source and opens its
// widget. File-transfer and VPN sessions ignore the command altogether.
void CServerClientBaseGUI::ReceivedVideoDecoderParameters(const std::shared_ptr<BCommand>& command)
{
    const auto& params = GetConnectParam();
    const uint32_t mode = params ? params->GetConnectionMode() : 0;
    if (mode == CConnectParam::ModeFileTransfer || mode == CConnectParam::ModeVPN)
        return;
    const uint32_t codec = command->GetParamU32(ParamCodecType).value;
    const ParticipantIdentifier sender = command->GetParticipantId();
    switch (codec) {
    case kCodecVoice:
        PassToVoiceReceiver(command);
        return;
    case kCodecVideo:
        break;
    case kCodecAudioConference: {
        // Only a sender that gets a channel entry is a source: the partner may name anyone.
        const auto channels = Channels();
        // The right is tested before SenderSlot because that call may create the slot; in this
        // order a sender without the audio right leaves none behind.
        if (!channels || SpeaksWithoutRight(*this, sender) || !SenderSlot(*channels, *this, sender))
            return;
        AnnounceMediaSource(sender);
        ActivateAudioConferenceWidget();
        return;
    }
    default:
        RD_LOG_LIMITED(*m_logLimiter, L"SCB: unsupported Codec Type", LogLevel::Error,
                       boost::wformat(L"SCB: Remote Site %1% is using unsupported Codec Type %2%. Discarding packet.") %
                           sender % codec);
        return;
    }
    const auto channels = Channels();
    if (!channels)
        return;
    const auto slot = SenderSlot(*channels, *this, sender);
    if (!slot)
        return;
    // Tested ahead of both branches below, so a sender without the right can neither open a
    // channel nor have an existing one reinitialised.
    if (SendsVideoWithoutRight(*this, sender)) {
        RD_LOG_LIMITED(*m_logLimiter, L"SCB: video without the right", LogLevel::Warning,
                       boost::wformat(L"SCB: no video channel for %1%, which has no video right") % sender);
        return;
    }
    const std::weak_ptr<rdshared::CServerClientBase> session = GetWeakSelf();
    bool reinitialised = false;
    // A sender that already has a channel keeps it and has it reinitialised in place. The channel
    // limit is therefore tested only when a new one would be added, and a sender can change its
    // parameters even while the limit is reached.
    if (const auto channel = slot->GetChannel()) {
        channel->UpdateSinkSession(session);
        channel->Reinit(*command);
        reinitialised = true;
    } else if (channels->GetVideoChannelCount() >= rdmultimedia::MultiMediaChannels::kMaxVideoChannels) {
        RD_LOG_LIMITED(*m_logLimiter, L"SCB: video channel refused", LogLevel::Warning,
                       boost::wformat(L"SCB: no video channel for %1%, %2% are open") % sender %
                           rdmultimedia::MultiMediaChannels::kMaxVideoChannels);
        return;
    } else if (const auto self = LockSelf()) {
        // Making the channel needs a strong session reference; if the session can no longer be
        // locked, the slot stays empty. The source is announced on creation only, not on a
        // reinitialisation.
        slot->SetChannel(rdmultimedia::CreateVideoChannel(self, *command));
        AnnounceMediaSource(sender);
    }
    RD_LOG_LIMITED(*m_logLimiter, L"SCB: Received Video Decoder Parameter Packet", LogLevel::Info,
                   boost::wformat(L"SCB: Received Video Decoder Parameter Packet from %1%%2%") % sender %
                       (reinitialised ? L" (reinit)" : L""));
}

// Does nothing for a played recording, without connection parameters, or when the session supplies
// no audio-conference widget.
void CServerClientBaseGUI::ActivateAudioConferenceWidget()
{
    const auto& params = GetConnectParam();
    if (!params || params->GetConnectionMode() == CConnectParam::ModeSessionPlayer)
        return;
    if (const auto widget = GetAudioConferenceWidget()) {
        widget->ShowView();
        widget->Activate(kActivateAudioConference);
        widget->AnnounceAudioState();
    }
}

void CServerClientBaseGUI::ReceivedChannelReset(const BCommand& command)
{
    const auto channels = Channels();
    if (!channels)
        return;
    const ParticipantIdentifier sender = command.GetParticipantId();
    // The all-channels flag takes precedence: when it is set, the channel bits are not read.
    if (command.GetParamBool(ParamAllChannels).value) {
        // A meeting's participant speaks for its own channel only, not for the others' video.
        const auto& params = GetConnectParam();
        if (params && params->GetConnectionMode() == CConnectParam::ModeMeeting)
            channels->Remove(sender);
        else
            channels->RemoveAll();
        return;
    }
    // Only a participant with a slot: a reset names the sender, who may be anyone.
    if (!SenderSlot(*channels, *this, sender))
        return;
    const uint8_t bits = command.GetParamU8(ParamChannelBits).value;
    // The whole mask goes to the reset, while the steps after it concern the picture alone and are
    // skipped when the video bit is not set.
    channels->ResetChannel(sender, bits);
    // The sender's tile shows its picture at once: its channel's end may wait for a picture still
    // being decoded.
    if ((bits & rdmultimedia::MultiMediaChannels::kVideoChannel) == 0)
        return;
    // The tile belongs to this session's video widget, so the search needs the session itself. If
    // the session, the widget manager or the widget is missing, the channel is still reset and
    // only the tile update is left out.
    const auto self = LockSelf();
    const auto manager = CWidgetManager::GetInstance();
    if (self && manager)
        if (const auto video = std::dynamic_pointer_cast<IRDWidgetVideo>(manager->FindWidget(IRDWidgetVideo::kType, self)))
            video->StopParticipantVideo(sender.ToUInt64());
}

void CServerClientBaseGUI::ReceivedVideoPacket(const BCommand& command)
{
    const ParticipantIdentifier sender = command.GetParticipantId();
    // A played recording has nobody to acknowledge to.
    const auto& params = GetConnectParam();
    const bool played = params && params->GetConnectionMode() == CConnectParam::ModeSessionPlayer;
    // The acknowledgement goes out before any check, so a packet dropped further down is
    // acknowledged as well. It copies the number from parameter 2 of the packet to parameter 1 of
    // the answer: packet 57 is answered by a type 45 command carrying 57, which the other end
    // reads in ReceivedVideoAcknowledge.
    BCommand answer(kTypeVideoAcknowledge, sender);
    answer.SetParamU32(ParamAcknowledgedNumber, command.GetParamU32(ParamPacketNumber).value);
    if (const auto& socket = GetSocket(); socket && !played)
        socket->Send(answer, rdshared::CPseudoSocket::SendClassVoice, rdshared::CPseudoSocket::DestinationService, {}, 0);
    const auto channels = Channels();
    if (!channels)
        return;
    // A packet for a participant without a channel is dropped; it makes no slot.
    const auto slot = channels->FindVideoChannelSlot(sender);
    // A slot may exist without a channel, for instance when a media-state report made it before
    // any decoder parameters arrived; such packets are dropped too.
    const auto channel = slot ? slot->GetChannel() : nullptr;
    if (!channel)
        return;
    // A right withdrawn after the channel was made ends the pictures too.
    if (SendsVideoWithoutRight(*this, sender)) {
        RD_LOG_LIMITED(*m_logLimiter, L"SCB: video packet without the right", LogLevel::Warning,
                       boost::wformat(L"SCB: video packet of %1%, which has no video right, dropped") % sender);
        return;
    }
    channel->UpdateSinkSession(GetWeakSelf());
    // The local result holds the buffer while DecodePacket works on the raw pointer, so it must
    // outlive the call.
    const auto packet = command.GetParam(ParamPacketData);
    channel->DecodePacket(packet.data.get(), packet.length);
}

// The counterpart of the answer sent in ReceivedVideoPacket: it tells the own camera which frame
// this participant has received. Without an existing camera the acknowledgement is ignored.
void CServerClientBaseGUI::ReceivedVideoAcknowledge(const BCommand& command)
{
    if (const auto camera = rdmultimedia::CCamera::GetExistingInstance())
        camera->ReportAcknowledgement(GetWeakSelf(), command.GetParticipantId(),
                                    command.GetParamU32(ParamAcknowledgedNumber).value);
}

// Works in two stages: the slot and the audio log line apply to any report, while the quality
// values matter only with a running camera and an accepted receiver.
void CServerClientBaseGUI::ReceivedMediaState(const BCommand& command)
{
    const auto channels = Channels();
    const ParticipantIdentifier sender = command.GetParticipantId();
    // Called for its side effect; the returned slot is not needed here.
    if (channels)
        SenderSlot(*channels, *this, sender);
    // The audio state is only logged in this method; acting on it is left to the voice receiver,
    // which DispatchMediaCommand hands the same command.
    const std::optional<bool> audioActive = Present(command.GetParamBool(ParamAudioActive));
    if (audioActive) {
        // A report without a sender is the partner's own.
        const auto& params = GetConnectParam();
        std::wstring named = (boost::wformat(L"%1%") % sender).str();
        if (sender == ParticipantIdentifier() && params)
            named = std::to_wstring(params->PartnerID);
        RD_LOG_LIMITED(*m_logLimiter, L"SCB: Received AudioActive", LogLevel::Info,
                       boost::wformat(L"SCB: Received AudioActive from %1%. Audio active=%2%") % named % *audioActive);
    }
    // Only while the own camera runs: a report then may change which sessions get its video.
    if (!IsCameraActive())
        return;
    // A meeting's receivers are those it lists, any other session's its partner alone: a report
    // naming another would make a record of the camera's receivers and choose its picture size.
    ParticipantIdentifier receiver = sender;
    if (const auto& params = GetConnectParam(); params && params->GetConnectionMode() == CConnectParam::ModeMeeting) {
        if (const auto manager = GetParticipantManager(); manager && !manager->HasParticipant(sender))
            return;
    } else {
        // With partner A, a report without a sender is taken as A's, one from A passes, and one
        // from B is dropped. While the partner is unknown every report is dropped, including one
        // without a sender, which would otherwise compare equal to the empty partner.
        const ParticipantIdentifier partner = GetSessionPartner();
        if (receiver == ParticipantIdentifier())
            receiver = partner;
        if (partner == ParticipantIdentifier() || receiver != partner)
            return;
    }
    // Values that were not sent stay empty, so UpdateReceiver can tell them from a sent 0 or
    // false.
    rdmultimedia::CAudioVideoQoS::MediaQuality quality;
    quality.video = Present(command.GetParamBool(kParamQualityVideo));
    quality.fifth = Present(command.GetParamU32(kParamQualityFifth));
    quality.sixth = Present(command.GetParamU32(kParamQualitySixth));
    quality.third = Present(command.GetParamU32(kParamQualityThird));
    quality.fourth = Present(command.GetParamU32(kParamQualityFourth));
    quality.optimise = Present(command.GetParamBool(kParamQualityOptimise));
    const auto qos = channels ? channels->GetQoS() : nullptr;
    // Without a QoS object nothing counts as changed, yet an explicit optimise request still
    // reaches the camera below.
    const bool changed = qos && qos->UpdateReceiver(GetWeakSelf(), receiver, quality);
    const bool optimise = quality.optimise.value_or(false);
    if (!optimise && !changed)
        return;
    bool force = false;
    if (optimise) {
        const uint64_t now = rdplatform::MonotonicClock::NowMilliseconds();
        uint64_t last = m_lastForcedOptimise.load();
        // After a forced report at 10000 ms, one at 11500 only re-optimises (1500 is below 2000)
        // and one at 12000 forces again. UINT64_MAX needs its own test, because the unsigned
        // subtraction would wrap to now + 1, a small number on a young clock. The exchange lets
        // one of several simultaneous reports win, and refused reports do not move the stored
        // time.
        force = (last == UINT64_MAX || now - last >= kForcedOptimiseIntervalMilliseconds) &&
                m_lastForcedOptimise.compare_exchange_strong(last, now);
    }
    if (const auto camera = rdmultimedia::CCamera::GetExistingInstance())
        camera->OptimizeEncParameters(force);
}

// Fetches the shared receiver on first use and keeps it for the session. An empty result is not
// final: the next command asks the holder again.
void CServerClientBaseGUI::PassToVoiceReceiver(const std::shared_ptr<BCommand>& command)
{
    std::shared_ptr<rdmultimedia::VoiceReceiver> receiver = GetVoiceReceiver();
    if (!receiver) {
        receiver = rdmultimedia::AudioConferenceHolder::GetVoiceReceiver();
        // Locked only for the store: GetVoiceReceiver above takes the same non-recursive mutex, so
        // holding it across that call would deadlock.
        std::lock_guard lock(m_voiceReceiverLock);
        m_voiceReceiver = receiver;
    }
    // The session ID goes along because the receiver is shared and must tell the sessions'
    // commands apart.
    if (receiver)
        receiver->ProcessCommand(command, GetSessionID());
}

void CServerClientBaseGUI::ReceivedRecordingConsent(const BCommand& command)
{
    std::shared_ptr<RecordingConsent> consent;
    {
        std::lock_guard lock(m_recordingConsentLock);
        if (!m_recordingConsent) {
            // The session owns the consent object, so the callback holds it weakly; a strong
            // capture would form a cycle and neither would be freed. Once the session is gone, the
            // callback yields no recorder.
            std::weak_ptr<CServerClientBaseGUI> weak = GetWeakSelf();
            m_recordingConsent = RecordingConsent::Create(GetSocket(), GetConnectParam(), [weak](const std::wstring& id) {
                const auto self = weak.lock();
                return self ? self->GetRecorderForRecording(id) : nullptr;
            });
        }
        consent = m_recordingConsent;
    }
    // Called on the local copy after the lock is released, so handling one command does not hold
    // up another thread that needs the object.
    consent->Received(command);
}

void CServerClientBaseGUI::Received_MeetingRemoveParticipant(const std::shared_ptr<BCommand>& command)
{
    // The base class runs first and for every command, even a null or incomplete one; the checks
    // below decide only whether media channels are removed.
    CServerClientBase::Received_MeetingRemoveParticipant(command);
    if (!command)
        return;
    // Kind 0 is the one acted on, so a missing parameter is recognised by its length and not by
    // its value.
    const auto kind = command->GetParamU32(ParamRemovalKind);
    if (!kind.length) {
        RD_LOG_LIMITED(*m_logLimiter, L"Received_MeetingRemoveParticipant missing", LogLevel::Warning,
                       L"CServerClientBaseGUI::Received_MeetingRemoveParticipant(): Parameter missing.");
        return;
    }
    if (kind.value != 0)
        return;
    // The victim takes precedence: a command with both parameters 101 and 1 removes the channels
    // of the participant in 101, and 1 is used only when 101 is absent.
    const uint8_t param = command->HasParam(ParamVictimParticipant) ? ParamVictimParticipant : ParamSourceParticipant;
    if (!command->HasParam(param)) {
        RD_LOG_LIMITED(*m_logLimiter, L"Received_MeetingRemoveParticipant missing participant", LogLevel::Warning,
                       L"CServerClientBaseGUI::Received_MeetingRemoveParticipant(): Parameter missing "
                       L"(VictimParticipant or SourceParticipant).");
        return;
    }
    // The participant comes from the chosen parameter, not from the command's sender, who may be
    // someone else.
    if (const auto channels = Channels())
        channels->Remove(ParticipantIdentifier::FromBuffer(command->GetParam(param)));
}

} // namespace rdgui
