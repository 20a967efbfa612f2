/*
 * Keeps the streams of one session and what waits until they exist. Incoming meeting commands pass
 * Received_MeetingCommand(), which updates the stream maps and the participant manager; outgoing
 * commands pass OutgoingRDCommand(), which finds or requests a stream and queues on it. A
 * registration is a round trip: a request number is remembered, the answer brings the stream ID,
 * and commands queued meanwhile move to the stream. Packets and subscriptions that arrive ahead of
 * their stream are parked and adopted later. Separate locks guard these tables; m_StreamLock is
 * taken before m_PrivateLock and before a stream's own mutex.
 */
#include "network/CStreamManager.h"

#include "core/BCommand.h"
#include "core/BCommandStreamReader.h"
#include "core/CCommand.h"
#include "core/CParticipant.h"
#include "core/LittleEndian.h"
#include "core/Logging.h"
#include "crypto/CAESEncryption.h"
#include "network/CDataStreamIn.h"
#include "network/CDataStreamOut.h"
#include "network/CPacketCache.h"
#include "network/IPCHandler.h"
#include "network/MeetingCommandReceiver.h"
#include "network/RDSessionInformation.h"
#include "network/SessionControl.h"
#include "network/SessionMembers.h"
#include "platform/MonotonicClock.h"
#include "session/CInteractionDefaults.h"
#include "session/MeetingAccessControl.h"

#include <boost/format.hpp>

#include <algorithm>

namespace rdnetwork {

using rdhelper::BCommand;
using rdhelper::LogLevel::Error;
using rdhelper::LogLevel::Info;
using rdhelper::LogLevel::Verbose;
using rdhelper::LogLevel::Warning;
using rdhelper::ParticipantIdentifier;

namespace {

// Index, type, priority, 102, 103, compression level, required features.
const std::array<CStreamManager::KnownStream, CStreamManager::kKnownStreamCount> kKnownStreamDefaults = [] {
    // The position in the table is the selector that commands use: 2 is Misc, 3 Screen, 4 Audio, 5
    // Video, 6 Chat, 7 File and 8 VPN. Rows 0 and 1 are fillers, since selectors start at
    // kFirstKnownSelector. The rows and kKnownStreamCount have to change together, because the
    // loop below runs over the array's size and not the table's.
    std::array<CStreamManager::KnownStream, CStreamManager::kKnownStreamCount> known{};
    const struct {
        uint32_t type;
        uint8_t priority;
        bool property102;
        bool property103;
        uint32_t level;
        uint64_t features;
    } table[] = {
        {BCommand::StreamType_Unknown, 128, false, false, 0, 0}, {BCommand::StreamType_Unknown, 128, false, false, 0, 0},
        {BCommand::StreamType_Misc, 128, true, false, 2, 1},     {BCommand::StreamType_Screen, 128, false, false, 4, 15},
        {BCommand::StreamType_Audio, 192, false, false, 1, 1},   {BCommand::StreamType_Video, 64, false, false, 1, 1},
        {BCommand::StreamType_Chat, 128, false, true, 1, 1},     {BCommand::StreamType_File, 64, true, false, 2, 1},
        {BCommand::StreamType_VPN, 128, false, false, 2, 0},
    };
    for (std::size_t i = 0; i < known.size(); ++i) {
        known[i].Type = table[i].type;
        known[i].Priority = table[i].priority;
        known[i].Property102 = table[i].property102;
        known[i].Property103 = table[i].property103;
        known[i].CompressionLevel = table[i].level;
        known[i].RequiredFeatures = table[i].features;
    }
    return known;
}();

// Meeting commands steer private streams only by these known-stream selectors.
constexpr uint32_t kFirstKnownSelector = 2;
constexpr uint32_t kPrivateStreamType = BCommand::StreamType_Misc;
constexpr uint32_t kPrivateStreamLevel = 2;
constexpr uint64_t kPrivateStreamFeatures = 1;
constexpr uint8_t kProperty104Set = 1;

std::wstring ParticipantText(const ParticipantIdentifier& participant)
{
    return std::to_wstring(participant.GetLow()) + L":" + std::to_wstring(participant.GetHigh());
}

ParticipantIdentifier ParticipantParam(const BCommand& command, uint8_t id)
{
    return ParticipantIdentifier::FromBuffer(command.GetParam(id));
}

bool IsScreenType(uint32_t type)
{
    return type == BCommand::StreamType_Screen || type == BCommand::StreamType_ScreenVideo;
}

constexpr uint32_t kModeRemoteControl = 1;

// An ID with just one half set counts as missing as well, so such a participant is accepted
// neither as the source of a stream nor as the target of a private one.
bool IsHalfZero(const ParticipantIdentifier& participant)
{
    return participant.GetLow() == 0 || participant.GetHigh() == 0;
}

// The command without parameter `id`, rebuilt from its wire form (type, count, then per parameter
// the id, a 4-byte length and the bytes).
void RemoveParameter(BCommand& command, uint8_t id)
{
    if (!command.HasParam(id))
        return;
    const rdhelper::ByteArrayTuple bytes = command.Serialize();
    std::vector<uint8_t> kept;
    kept.reserve(bytes.length);
    kept.push_back(bytes.data[0]);
    // Placeholder for the count, filled in once the number of kept entries is known.
    kept.push_back(0);
    uint8_t count = 0;
    uint32_t at = BCommand::HeaderSize;
    while (at + BCommand::EntryHeaderSize <= bytes.length) {
        // An entry is the ID byte, four length bytes and the value. For a 4-byte value in an entry
        // at offset 2, the length is read at 3 and the next entry starts at 2 + 5 + 4 = 11.
        const uint32_t length = rdhelper::ReadLittleEndian<uint32_t>(bytes.data.get() + at + 1);
        const uint32_t end = at + BCommand::EntryHeaderSize + length;
        if (bytes.data[at] != id) {
            kept.insert(kept.end(), bytes.data.get() + at, bytes.data.get() + end);
            ++count;
        }
        at = end;
    }
    kept[1] = count;
    BCommand rebuilt;
    rebuilt.Deserialize(kept.data(), static_cast<int32_t>(kept.size()));
    command = std::move(rebuilt);
}

} // namespace

// The log limiter's lambda holds a reference to the session and reads RemoteSessionID when it is
// called, so it follows an ID that is set later. The session has to outlive this object.
CStreamManager::CStreamManager(RDSessionInformation& session)
    : DataAccumulator(session),
      m_KnownStreams(kKnownStreamDefaults),
      m_Cipher(std::make_unique<rdhelper::CAESEncryption>()),
      m_LogLimiter([&session] { return L"CStreamManager[" + std::to_wstring(session.RemoteSessionID) + L"]"; })
{
    RD_LOG(Verbose, boost::wformat(L"CStreamManager[%1%]::CStreamManager():") % m_Session.RemoteSessionID);
}

CStreamManager::~CStreamManager()
{
    // Comes first because the slots capture `this` and must not be started while the members go
    // away.
    m_Connections.clear();
    RD_LOG(Verbose, boost::wformat(L"CStreamManager[%1%]::~CStreamManager():") % m_Session.RemoteSessionID);
    const LimiterStatistics statistics = GetLimiterStatistics();
    if (statistics.LimitedSends != 0 && statistics.Waits != 0 && statistics.LimitsReached != 0)
        RD_LOG(Info, boost::wformat(L"CStreamManager::~CStreamManager(): LimitedStreams: AccumulatedTime: %1%ms, %2% "
                                    L"limited sends triggered %3% waits, %4% limits reached") %
                         statistics.AccumulatedWaitMs % statistics.LimitedSends % statistics.Waits %
                         statistics.LimitsReached);
    // The counter lives in the session, which outlives this manager, so the manager's share is
    // handed back with its end.
    m_Session.PartialCommandBytes.fetch_sub(m_PartialBytes.load());
}

void CStreamManager::Initialize()
{
    const std::weak_ptr<RDSessionInformation> owner = m_Session.WeakThis;
    // A record made outside the registry has no owner to track; the connections still end with
    // this manager.
    const auto tracked = [&owner](auto slot) {
        // track_foreign() makes the signal hold the session for the length of a slot call and drop
        // the slot once the session has expired, so `this` is not called for a session that is
        // already being destroyed.
        if (!owner.expired())
            slot.track_foreign(owner);
        return slot;
    };
    using Filter = BCommandClassHandler::Filter;
    using Notify = BCommandClassHandler::Notify;
    // A filter ends a command by returning true. The replay of early subscriptions hangs on
    // AfterSignal instead, because the stream must be registered by then.
    if (auto* receiver = m_Session.MeetingCommandReceiverMember.get()) {
        m_Connections.emplace_back(receiver->FilterSignal.connect(
            tracked(Filter::slot_type([this](BCommand& command) { return Received_MeetingCommand(command); }))));
        m_Connections.emplace_back(receiver->AfterSignal.connect(
            tracked(Notify::slot_type([this](BCommand& command) { ReplayEarlySubscription(command); }))));
    }
    if (auto* sender = m_Session.MeetingCommandSenderMember.get()) {
        m_Connections.emplace_back(sender->FilterSignal.connect(
            tracked(Filter::slot_type([this](BCommand& command) { return IsOwnParticipantRemoved(command); }))));
        m_Connections.emplace_back(sender->AfterSignal.connect(
            tracked(Notify::slot_type([this](BCommand& command) { AfterMeetingCommandSent(command); }))));
    }
}

// A true result ends the command here. The handlers report success, so their result is negated: a
// registration that StreamRegistered() refuses goes no further, while an accepted one is passed
// on. End of session, client notices and stream limits are dealt with completely here, and types
// not listed are passed on.
bool CStreamManager::Received_MeetingCommand(BCommand& command)
{
    if (!command.HasParam(kParamError)) {
        RD_LOG_LIMITED(m_LogLimiter, L"Received_MeetingCommand(): without error parameter", rdhelper::LogLevel::Critical,
                       boost::wformat(L"CStreamManager[%1%]::Received_MeetingCommand(): received MeetingCommand without "
                                      L"error parameter (command type %2%, source%3%) %4%") %
                           m_Session.RemoteSessionID % command.GetType() %
                           ParticipantText(ParticipantParam(command, kParamSource)) % command.ToString());
        return true;
    }
    RemoveParameter(command, kParamRouterNote);
    const uint32_t error = command.GetParamU32(kParamError).value;
    if (error != 0) {
        RD_LOG_LIMITED(m_LogLimiter, L"Received_MeetingCommand(): with error", Error,
                       boost::wformat(L"CStreamManager[%1%]::Received_MeetingCommand(): received MeetingCommand with "
                                      L"error %2%, ignoring command %3%: %4%") %
                           m_Session.RemoteSessionID % error % command.GetType() % command.ToString());
        // An error answer to a registration must still release what waits for that request;
        // otherwise the pending number would block a new request for the same stream.
        if (command.GetType() == kTypeStreamRegistration)
            RegistrationRefused(command.GetParamU32(BCommand::ParamAnsweredRequest).value);
        return true;
    }
    switch (command.GetType()) {
    case kTypeStreamRegistration: return !StreamRegistered(command);
    case kTypeStreamRemoval: return !StreamUnregistered(command);
    case kTypeSubscription: return !StreamSubscribed(command);
    case kTypeParticipantAdded: return !ParticipantAdded(command);
    case kTypeParticipantRemoved: return !ParticipantRemoved(command);
    case kTypeEndOfSession: ReceivedEndSession(command); return true;
    case kTypeClientNotice: ForwardClientNotice(command); return true;
    case kTypeStreamLimits: ReceivedStreamLimits(command); return true;
    default: return false;
    }
}

// Turns a registration announcement into a stream object. One from the own participant must answer
// a request remembered here and becomes an outgoing stream; one from another participant becomes
// an incoming stream, within the limits. The steps are: check the ID, build the record, enter it
// in its map, then tell the participant manager and start sending. False means refused, or not
// taken by the participant manager.
bool CStreamManager::StreamRegistered(BCommand& command)
{
    const ParticipantIdentifier source = ParticipantParam(command, kParamSource);
    if (IsHalfZero(source)) {
        RD_LOG_LIMITED(m_LogLimiter, L"StreamRegistered(): source", Error,
                       boost::wformat(L"CStreamManager[%1%]::StreamRegistered(): source=%2%") % m_Session.RemoteSessionID %
                           ParticipantText(source));
        return false;
    }
    const uint32_t id = command.GetParamU32(kParamStreamId).value;
    const auto refuseKnown = [&] {
        RD_LOG_LIMITED(m_LogLimiter, L"StreamRegistered: already exists", Error,
                       boost::wformat(L"CStreamManager::StreamRegistered: stream with ID=%1% already exists!") % id);
        return false;
    };
    {
        // Looked up before the request number is used up or early packets are adopted, so a
        // duplicate ID costs neither. The lock is released again and another announcement could
        // slip in, which is why both branches repeat the test when they insert.
        std::lock_guard lock(m_StreamLock);
        if (m_OwnStreams.count(id) || m_IncomingStreams.count(id))
            return refuseKnown();
    }

    const bool own = source == GetOwnParticipant();
    const uint32_t level = command.GetParamU32(kParamCompressionLevel).value;
    const uint32_t answer = command.GetParamU32(BCommand::ParamAnsweredRequest).value;
    std::shared_ptr<CDataStreamOut> out;
    std::shared_ptr<CDataStreamIn> in;
    std::shared_ptr<rdhelper::DataStream> record;
    uint32_t ownerMask = 0;
    if (own) {
        if (answer == 0) {
            RD_LOG_LIMITED(m_LogLimiter, L"StreamRegistered(): own stream, but answerToBCommand=0", Error,
                           boost::wformat(L"CStreamManager[%1%]::StreamRegistered(): own stream, but answerToBCommand=0") %
                               m_Session.RemoteSessionID);
            return false;
        }
        // Taking the number removes it, so a second announcement that answers the same request is
        // refused below. An empty result differs from a mask of 0, which means a known request
        // without recorded owner processes.
        const std::optional<uint32_t> registration = TakeOwnRegistration(answer);
        if (!registration) {
            RD_LOG_LIMITED(m_LogLimiter, L"StreamRegistered(): own stream answering no registration", Error,
                           boost::wformat(L"CStreamManager[%1%]::StreamRegistered(): own stream, but answerToBCommand=%2% "
                                          L"answers no registration sent, streamID=%3% refused") %
                               m_Session.RemoteSessionID % answer % id);
            return false;
        }
        ownerMask = *registration;
        // `record` and `out` share one object: the common fields are filled through the first, and
        // the queue is reached through the second.
        record = out = std::make_shared<CDataStreamOut>(level);
    } else {
        record = in = std::make_shared<CDataStreamIn>(level);
        // Done before the stream is in the map, while no other thread can reach it.
        AdoptAnticipatedPackets(*in, id);
    }
    record->flag103 = command.GetParamBool(kParamProperty103).value;
    record->source = source;
    record->streamId = id;
    record->type = command.GetParamU32(kParamStreamType).value;
    // Without the parameter the record's own default priority stands.
    if (const auto priority = command.GetParamU8(kParamPriority); priority.length)
        record->priority = priority.value;
    record->flag102 = command.GetParamBool(kParamProperty102).value;
    record->isPrivate = command.GetParamBool(kParamProperty104).value;
    record->isCached = command.GetParamBool(kParamCongestionControlled).value;
    record->requiredFeatures = command.GetParamUInt64(kParamRequiredFeatures).value;
    record->flag240 = command.GetParamBool(kParamProperty240).value;
    record->requestNumber = answer;
    if (own)
        record->ownerProcessMask = ownerMask;
    RD_LOG_LIMITED(m_LogLimiter, L"StreamRegistered(): streamID", Info,
                   boost::wformat(L"CStreamManager[%5%]::StreamRegistered(): streamID=%1% type=%2% (%3%), source=%4%") %
                       id % record->type % rdhelper::StreamTypeName(record->type, true) % ParticipantText(source) %
                       m_Session.RemoteSessionID);

    if (own) {
        std::function<void(uint32_t)> callback;
        // A callback belongs to a stream asked for with AddRegistrationCallback(), as
        // RegisterStream() does. When one is found, the answered number is taken off the command,
        // and the search of the known streams further down then reads 0 and is skipped.
        if (!command.HasParam(kParamKnownIndex)) {
            std::lock_guard lock(m_CallbackLock);
            if (const auto found = m_RegistrationCallbacks.find(answer); found != m_RegistrationCallbacks.end()) {
                // Moved out here and called later under m_StreamLock, so the callback lock and the
                // stream lock are not nested.
                callback = std::move(found->second);
                m_RegistrationCallbacks.erase(found);
                RemoveParameter(command, BCommand::ParamAnsweredRequest);
                out->requestNumber = 0;
            }
        }
        {
            std::lock_guard lock(m_StreamLock);
            if (m_OwnStreams.count(id) || m_IncomingStreams.count(id))
                return refuseKnown();
            if (const uint32_t request = command.GetParamU32(BCommand::ParamAnsweredRequest).value; request != 0) {
                for (uint32_t index = 0; index < kKnownStreamCount; ++index) {
                    KnownStream& known = m_KnownStreams[index];
                    if (known.PendingRequest != request)
                        continue;
                    // PendingRequest stays set beside the ID. GetKnownStreamID() goes by the ID
                    // first, and StreamUnregistered() clears both.
                    known.StreamID = id;
                    {
                        std::lock_guard streamLock(*out->mutex);
                        // The waiting commands enter the queue while m_StreamLock is held. A
                        // sender learns the new ID under the same lock, so its command cannot
                        // overtake the older ones.
                        for (const auto& waiting : known.Waiting)
                            out->Queue.push_back(MakeStreamEntry(*waiting));
                    }
                    known.Waiting.clear();
                    known.WaitingBytes = 0;
                    command.SetParamU32(kParamKnownIndex, index);
                    RemoveParameter(command, BCommand::ParamAnsweredRequest);
                    out->requestNumber = 0;
                    break;
                }
            }
            // Entered before the callback runs: PrivateStreamRegistered() looks the stream up in
            // this map and relies on the lock held here. It takes m_PrivateLock inside
            // m_StreamLock, so code that holds m_PrivateLock must not take m_StreamLock.
            m_OwnStreams.emplace(id, out);
            if (callback)
                callback(id);
        }
        // ParticipantAdded() handles the other order. Here the stream is entered first and the
        // viewers are read after it; there the viewer is entered first and the streams are read
        // after it. Whichever comes second sees the other, as long as the viewer fits into
        // m_Viewers, and when both run at once the subscription may go out twice.
        if (IsScreenType(record->type) && SubscribesPartnersToOwnScreen()) {
            std::set<ParticipantIdentifier> viewers;
            {
                std::lock_guard lock(m_ViewerLock);
                viewers = m_Viewers;
            }
            for (const ParticipantIdentifier& viewer : viewers)
                SubscribeToOwnScreen(viewer, id);
        }
        // The queue may already hold commands that waited for the stream, so it joins the send set
        // now, ahead of TriggerSendData() at the end.
        MarkStreamPending(out);
    } else {
        std::lock_guard lock(m_StreamLock);
        if (m_IncomingStreams.count(id) || m_OwnStreams.count(id))
            return refuseKnown();
        // Adds 1 per stream of this source. Two limits apply, one for a single source and one for
        // the whole table, and reaching either refuses the announcement.
        std::size_t ofSource = 0;
        for (const auto& [streamId, stream] : m_IncomingStreams)
            ofSource += stream->source == source;
        if (ofSource >= kMaxIncomingStreamsPerSource || m_IncomingStreams.size() >= kMaxIncomingStreams) {
            RD_LOG_LIMITED(m_LogLimiter, L"StreamRegistered(): too many streams", Error,
                           boost::wformat(L"CStreamManager[%1%]::StreamRegistered(): too many streams (%2% of source=%3%, "
                                          L"%4% in all), streamID=%5% refused") %
                               m_Session.RemoteSessionID % ofSource % ParticipantText(source) %
                               m_IncomingStreams.size() % id);
            return false;
        }
        m_IncomingStreams.emplace(id, in);
    }

    int added = 0;
    if (auto* participants = m_Session.ParticipantManagerMember.get()) {
        added = participants->AddRegStream(*record);
        // A stream the participant manager does not hold is never removed through it.
        if (!own && added != kResultDone) {
            bool forgotten = false;
            {
                std::lock_guard lock(m_StreamLock);
                // The lock was released since the insertion, so the ID may have been removed and
                // announced again. Comparing the object makes sure that the entry erased is the
                // one made by this call.
                if (const auto found = m_IncomingStreams.find(id);
                    found != m_IncomingStreams.end() && found->second == in) {
                    m_IncomingStreams.erase(found);
                    forgotten = true;
                }
            }
            if (forgotten)
                ForgetIncomingStream(*in);
        }
        // VPN and print streams of other participants are handed to the subscription check at
        // once, unless property 102 is set on them.
        if (!record->flag102 && !own &&
            (record->type == BCommand::StreamType_VPN || record->type == BCommand::StreamType_Print))
            participants->CheckAndSubscribeNewStream(*record);
    }
    TriggerSendData();
    return added == kResultDone;
}

bool CStreamManager::StreamUnregistered(BCommand& command)
{
    const uint32_t id = command.GetParamU32(kParamStreamId).value;
    std::shared_ptr<CDataStreamIn> removed;
    {
        std::lock_guard lock(m_StreamLock);
        // Clearing both the ID and the request number lets the next command for this slot register
        // the stream anew.
        for (KnownStream& known : m_KnownStreams)
            if (known.StreamID == id) {
                known.StreamID = 0;
                known.PendingRequest = 0;
            }
        m_OwnStreams.erase(id);
        if (const auto found = m_IncomingStreams.find(id); found != m_IncomingStreams.end()) {
            // Kept alive past the erase and handed to ForgetIncomingStream() after m_StreamLock is
            // released.
            removed = std::move(found->second);
            m_IncomingStreams.erase(found);
        }
    }
    if (removed)
        ForgetIncomingStream(*removed);
    RD_LOG_LIMITED(m_LogLimiter, L"StreamUnregistered(): StreamID", Verbose,
                   boost::wformat(L"CStreamManager[%1%]::StreamUnregistered(): StreamID=%2%") % m_Session.RemoteSessionID %
                       id);
    auto* participants = m_Session.ParticipantManagerMember.get();
    return participants && participants->RemoveRegStream(id) == kResultDone;
}

// Handles a change of one subscriber on one stream. A partner's notice can restart the own screen,
// the own subscription resets the reading state of an incoming stream, and the participant manager
// records the change. An own subscription that names a stream not yet registered is parked for
// ReplayEarlySubscription().
bool CStreamManager::StreamSubscribed(BCommand& command)
{
    const uint32_t id = command.GetParamU32(kParamStreamId).value;
    const bool subscribed = command.GetParamBool(kParamSubscribed).value;
    // The target names the subscriber when someone else made the subscription, as
    // SubscribeToOwnScreen() does for its viewers; without one the source subscribed itself.
    const ParticipantIdentifier subscriber =
        ParticipantParam(command, command.HasParam(kParamTarget) ? kParamTarget : kParamSource);
    RD_LOG_LIMITED(
        m_LogLimiter, L"StreamSubscribed(): StreamID", Verbose,
        boost::wformat(L"CStreamManager[%1%]::StreamSubscribed(): StreamID=%2% subscriber=%3% subscribed=%4%") %
            m_Session.RemoteSessionID % id % ParticipantText(subscriber) % subscribed);

    // The router's notice restarts the own screen too: the viewer may have subscribed itself, as a
    // meeting's viewers do, or the owner's subscription may have reached the router after packets
    // that went another way. From the notice on, the viewer gets every packet.
    if (subscriber != GetOwnParticipant() && (SubscribesPartnersToOwnScreen() || m_Session.IsMeeting))
        RestartOwnStreamOnNotice(id, subscriber, subscribed);

    if (subscriber == GetOwnParticipant() && id != 0 && !FindIncomingStream(id) && !FindOwnStream(id)) {
        std::lock_guard lock(m_EarlySubscriptionLock);
        const auto same = [id](const auto& entry) { return entry.first == id; };
        // One entry per stream ID remains, the latest. An early unsubscription just removes the
        // parked one, and at the limit the oldest entry makes room.
        m_EarlySubscriptions.erase(std::remove_if(m_EarlySubscriptions.begin(), m_EarlySubscriptions.end(), same),
                                   m_EarlySubscriptions.end());
        if (subscribed) {
            if (m_EarlySubscriptions.size() >= kMaxEarlySubscriptions)
                m_EarlySubscriptions.pop_front();
            m_EarlySubscriptions.emplace_back(id, std::make_shared<BCommand>(command));
        }
        // False makes the filter hold the command back; the parked copy is run through the
        // receiver again after the registration.
        return false;
    }
    if (subscriber == GetOwnParticipant()) {
        if (const auto stream = FindIncomingStream(id)) {
            std::optional<rdhelper::CCommand> restart;
            {
                std::lock_guard lock(*stream->mutex);
                // A command half read before the change must not be completed with bytes that come
                // after it, so the parser starts empty and the count of partial bytes is brought
                // up to date with it.
                stream->Parser->Clear();
                CountPartialCommand(*stream);
                stream->Subscribed = subscribed;
                if (stream->Cache->FrontIsStreamStart()) {
                    // Taken out under the stream's mutex and posted below without it. Other
                    // packets in the cache stay where they are.
                    restart = stream->Cache->Front();
                    stream->Cache->PopFront();
                }
            }
            if (restart)
                PostIncomingStreamCommand(*restart, false);
        }
    }
    // Stream ID 0 names no stream, and every known stream that is not registered has it.
    if (id != 0) {
        std::lock_guard lock(m_StreamLock);
        for (uint32_t index = 0; index < kKnownStreamCount; ++index)
            if (m_KnownStreams[index].StreamID == id)
                command.SetParamU32(kParamSubscriptionKnownIndex, index);
    }
    auto* participants = m_Session.ParticipantManagerMember.get();
    return participants && participants->ModifySubscriber(command) == kResultDone;
}

bool CStreamManager::ParticipantAdded(BCommand& command)
{
    auto* participants = m_Session.ParticipantManagerMember.get();
    if (!participants || participants->AddParticipant(command) != kResultDone) {
        RD_LOG_LIMITED(m_LogLimiter, L"ParticipantAdded(): Participant add failed", Error,
                       boost::wformat(L"CStreamManager[%1%]::ParticipantAdded(): Participant add failed ") %
                           m_Session.RemoteSessionID);
        return false;
    }
    const ParticipantIdentifier added = ParticipantParam(command, kParamSource);
    // The own arrival opens streams instead; sharing limits and subscribing to the screen concern
    // other participants.
    if (added == GetOwnParticipant()) {
        OwnParticipantAdded();
        return true;
    }
    if (m_ShareLimits.load())
        SendStreamLimits(added);
    if (SubscribesPartnersToOwnScreen() && !IsHalfZero(added)) {
        {
            std::lock_guard lock(m_ViewerLock);
            // A viewer beyond the limit is still subscribed by the loop below to the screens open
            // now, but it is not remembered for screens opened later.
            if (m_Viewers.size() < kMaxViewers)
                m_Viewers.insert(added);
        }
        for (const auto& stream : OwnStreams())
            if (IsScreenType(stream->type))
                SubscribeToOwnScreen(added, stream->streamId);
    }
    return true;
}

bool CStreamManager::ParticipantRemoved(BCommand& command)
{
    const ParticipantIdentifier participant = ParticipantParam(command, kParamSource);
    {
        std::lock_guard lock(m_ViewerLock);
        // Forgotten first, so that a screen registered from now on is not offered to this viewer,
        // even when the participant manager then fails to remove it.
        m_Viewers.erase(participant);
    }
    auto* participants = m_Session.ParticipantManagerMember.get();
    if (!participants || participants->RemoveParticipant(participant) != kResultDone)
        return false;
    RD_LOG_LIMITED(m_LogLimiter, L"ParticipantRemoved: Participant removed", Verbose,
                   boost::wformat(L"CStreamManager::ParticipantRemoved: Participant removed: %1%") %
                       ParticipantText(participant));
    if (participant == GetOwnParticipant()) {
        RD_LOG(Info, L"CStreamManager::ParticipantRemoved: Our own participant was removed, we must terminate our session");
        // A reason of 0 is replaced, so that EndSession() gets one that names this cause.
        uint32_t reason = command.GetParamU32(kParamRemovalReason).value;
        if (reason == 0)
            reason = kReasonOwnParticipantRemoved;
        if (m_Session.SessionControlMember)
            m_Session.SessionControlMember->EndSession(reason);
    }
    return true;
}

void CStreamManager::ReceivedEndSession(BCommand& command)
{
    // The partner or the router may send it on any session, as often as it likes.
    RD_LOG_LIMITED(m_LogLimiter, L"ReceivedEndSession()", Info,
                   boost::wformat(L"CStreamManager[%1%]::ReceivedEndSession(): reason=%2%") % m_Session.RemoteSessionID %
                       command.GetParamU32(kParamEndReason).value);
}

void CStreamManager::ForwardClientNotice(BCommand& command)
{
    // A new command is made because type and class differ on the local side. Parameters 1 to 3 are
    // carried over as numbers, and the session ID is added to tell the receiving process which
    // session the notice concerns.
    BCommand notice(kTypeClientNoticeForProcesses, BCommand::ClassSessionControl);
    for (const uint8_t id : {uint8_t{1}, uint8_t{2}, uint8_t{3}})
        notice.SetParamU32(id, command.GetParamU32(id).value);
    notice.SetParamU32(BCommand::ParamSessionId, m_Session.RDSessionID);
    if (m_Session.IPCHandlerMember)
        m_Session.IPCHandlerMember->SendCommand(notice, IPCHandler::kGuiProcess, false);
}

// Announces this client to the meeting. The order matters: the own participant ID is stored first
// because AfterMeetingCommandSent() stamps it as the source, and the participant manager receives
// the join before it is sent, so that answers meet a known participant.
void CStreamManager::JoinMeeting(const rdhelper::CParticipant& own, const MeetingAccessControl* access,
                                 const uint8_t* key, uint32_t keyLength, bool adminJoin)
{
    auto* participants = m_Session.ParticipantManagerMember.get();
    if (adminJoin && participants)
        participants->SetInitState(1);
    {
        std::lock_guard lock(m_OwnLock);
        m_OwnParticipant = own.GetId();
    }
    // Without key bytes the cipher is left as it is.
    if (key && keyLength) {
        std::lock_guard lock(m_CryptoLock);
        m_Cipher->SetKey(key, keyLength);
    }

    BCommand join(kTypeParticipantAdded, BCommand::ClassMeeting);
    own.AddToCommand(join);
    // Received_MeetingCommand() drops a command without this parameter, so a meeting command
    // carries it even when there is no error to report.
    join.SetParamU32(kParamError, 0);
    if (access)
        access->WriteToBCommand(kParamAccessValues, join);
    RD_LOG(Verbose, boost::wformat(L"CStreamManager[%1%]::JoinMeeting(): own participant %2%") %
                        m_Session.RemoteSessionID % ParticipantText(own.GetId()));
    if (const auto defaults = m_Session.MeetingBlock.InteractionDefaults)
        defaults->WriteAsOptionCommand(kParamInteractionDefaults, join);
    if (participants)
        participants->AddParticipant(join);
    SendMeetingCommand(join);
}

std::size_t CStreamManager::PresenterChanged()
{
    std::size_t streams = 0;
    {
        std::lock_guard lock(m_StreamLock);
        streams = m_OwnStreams.size() + m_IncomingStreams.size();
    }
    RD_LOG(Verbose, boost::wformat(L"CStreamManager[%1%]::PresenterChanged(): %2% registered streams") %
                        m_Session.RemoteSessionID % streams);
    return streams;
}

bool CStreamManager::IsOwnParticipantRemoved(BCommand&)
{
    // The flag is set by AfterMeetingCommandSent(), that is, after the removal itself has passed
    // this filter. From then on the true result stops further meeting commands.
    return m_OwnParticipantRemoved.load();
}

void CStreamManager::AfterMeetingCommandSent(BCommand& command)
{
    if (command.GetType() == kTypeStreamRegistration) {
        // Registrations that this class did not make itself are first remembered here, with the
        // mask of the processes that own the stream. For known and private streams the number is
        // already entered.
        if (const uint32_t request = command.GetParamU32(BCommand::ParamRequestId).value; request != 0)
            RememberOwnRegistration(request, command.GetParamU32(kParamOwnerProcessMask).value);
    }
    // A removal that names no participant is taken to mean this client.
    if (command.GetType() == kTypeParticipantRemoved &&
        (!command.HasParam(kParamRemovedParticipant) ||
         ParticipantParam(command, kParamRemovedParticipant) == GetOwnParticipant()))
        m_OwnParticipantRemoved = true;
    // Replaces a source that the command may already carry with the own ID.
    command.SetParamBuffer(kParamSource, GetOwnParticipant().ToBuffer());
}

void CStreamManager::UnregisterStream(uint32_t streamId)
{
    // This is just the request. The maps change when the removal comes back and reaches
    // StreamUnregistered().
    BCommand removal(kTypeStreamRemoval, BCommand::ClassMeeting);
    removal.SetParamU32(kParamStreamId, streamId);
    removal.SetParamU32(kParamError, 0);
    SendMeetingCommand(removal);
}

std::vector<std::shared_ptr<CDataStreamOut>> CStreamManager::OwnStreams() const
{
    // A snapshot: callers can send commands while walking it, without holding m_StreamLock, and
    // the shared pointers keep streams alive that are removed meanwhile.
    std::vector<std::shared_ptr<CDataStreamOut>> streams;
    std::lock_guard lock(m_StreamLock);
    for (const auto& [id, stream] : m_OwnStreams)
        streams.push_back(stream);
    return streams;
}

void CStreamManager::UnregisterStreamsOfProcesses(uint32_t processMask)
{
    for (const auto& stream : OwnStreams()) {
        uint32_t owners = 0;
        {
            std::lock_guard lock(*stream->mutex);
            owners = stream->ownerProcessMask;
        }
        // One shared bit is enough: owners 6 and a mask of 2 give 2, and the stream goes. A stream
        // whose owner mask is 0 is left alone.
        if (owners & processMask)
            UnregisterStream(stream->streamId);
    }
}

void CStreamManager::UnregisterScreenStreams()
{
    for (const auto& stream : OwnStreams())
        if (IsScreenType(stream->type))
            UnregisterStream(stream->streamId);
}

void CStreamManager::RememberOwnRegistration(uint32_t requestNumber, uint32_t ownerProcessMask)
{
    std::lock_guard lock(m_OwnerMaskLock);
    // Can run twice for one request, once when it is made and again when it passes the sender; the
    // second call then adds no entry.
    const auto [found, added] = m_OwnerProcessMasks.emplace(requestNumber, ownerProcessMask);
    if (!added) {
        // Known and private streams are remembered before they are sent, without a mask.
        if (ownerProcessMask != 0)
            found->second = ownerProcessMask;
        return;
    }
    m_PendingRegistrationOrder.push_back(requestNumber);
    // Map and order list hold the same numbers. Beyond the limit the oldest request is forgotten,
    // and an answer to it that still arrives is refused by StreamRegistered().
    if (m_PendingRegistrationOrder.size() > kMaxPendingRegistrations) {
        m_OwnerProcessMasks.erase(m_PendingRegistrationOrder.front());
        m_PendingRegistrationOrder.pop_front();
    }
}

void CStreamManager::RememberOwnerProcessMask(uint32_t mask, uint32_t requestNumber)
{
    // The arguments change places here: this method takes the mask first,
    // RememberOwnRegistration() the request number.
    RememberOwnRegistration(requestNumber, mask);
}

std::optional<uint32_t> CStreamManager::TakeOwnRegistration(uint32_t requestNumber)
{
    std::lock_guard lock(m_OwnerMaskLock);
    const auto found = m_OwnerProcessMasks.find(requestNumber);
    if (found == m_OwnerProcessMasks.end())
        return std::nullopt;
    const uint32_t mask = found->second;
    m_OwnerProcessMasks.erase(found);
    // The result of find() can be erased unchecked because the list holds a number for as long as
    // the map does.
    m_PendingRegistrationOrder.erase(
        std::find(m_PendingRegistrationOrder.begin(), m_PendingRegistrationOrder.end(), requestNumber));
    return mask;
}

uint32_t CStreamManager::TakeOwnerProcessMask(uint32_t requestNumber)
{
    // An unknown number and a request without a mask both give 0 here; TakeOwnRegistration() keeps
    // them apart.
    return TakeOwnRegistration(requestNumber).value_or(0);
}

void CStreamManager::RegistrationRefused(uint32_t requestNumber)
{
    // 0 stands for no request, and idle known streams have it as their PendingRequest, so it would
    // match them.
    if (requestNumber == 0)
        return;
    TakeOwnRegistration(requestNumber);
    // The commands that waited for it are dropped with it; the next command asks again.
    {
        std::lock_guard lock(m_StreamLock);
        // The ID test spares a stream that has been registered: its request number stays set and
        // could match as well.
        for (KnownStream& known : m_KnownStreams)
            if (known.StreamID == 0 && known.PendingRequest == requestNumber) {
                known.PendingRequest = 0;
                known.Waiting.clear();
                known.WaitingBytes = 0;
            }
    }
    {
        std::lock_guard lock(m_PrivateLock);
        for (auto entry = m_PrivateStreams.begin(); entry != m_PrivateStreams.end(); ++entry)
            if (entry->second.StreamID == 0 && entry->second.PendingRequest == requestNumber) {
                // The whole entry goes, with its waiting commands, which also frees a place under
                // kMaxPrivateStreams. The loop ends here, since the erased iterator is invalid and
                // a request number belongs to one target.
                m_PrivateStreams.erase(entry);
                break;
            }
    }
    std::lock_guard lock(m_CallbackLock);
    m_RegistrationCallbacks.erase(requestNumber);
}

// Stores a copy and keeps the queue within two limits by dropping from the front. The caller holds
// the lock that guards the queue, m_StreamLock for known streams and m_PrivateLock for private
// ones.
void CStreamManager::QueueWaiting(std::deque<std::shared_ptr<BCommand>>& waiting, uint64_t& waitingBytes,
                                  const BCommand& command)
{
    waiting.push_back(std::make_shared<BCommand>(command));
    waitingBytes += waiting.back()->GetSerializedSize64();
    std::size_t dropped = 0;
    // The newest command survives even when it is larger than kMaxWaitingBytes by itself. With two
    // waiting and their sum too large, the older one goes.
    while (waiting.size() > kMaxWaitingCommands || (waitingBytes > kMaxWaitingBytes && waiting.size() > 1)) {
        waitingBytes -= waiting.front()->GetSerializedSize64();
        waiting.pop_front();
        ++dropped;
    }
    if (dropped != 0)
        RD_LOG_LIMITED(m_LogLimiter, L"OutgoingRDCommand(): waiting commands dropped", Warning,
                       boost::wformat(L"CStreamManager[%1%]::OutgoingRDCommand(): %2% commands (%3% bytes) wait for "
                                      L"their stream's registration, %4% oldest dropped") %
                           m_Session.RemoteSessionID % waiting.size() % waitingBytes % dropped);
}

// Finds the stream for an outgoing command by its selector: a private one by the target
// participant, 2 and up as a known stream, anything else by the stream ID in the command. False
// from the two lookups means that the command was queued for a registration or dropped, so nothing
// is left to do here. A command with an ID that is not an own stream ends without being queued.
void CStreamManager::OutgoingRDCommand(BCommand& command)
{
    if (m_OwnParticipantRemoved.load())
        return;
    const uint32_t selector = command.GetParamU32(BCommand::ParamStreamSelector).value;
    uint32_t streamId = 0;
    if (selector == BCommand::StreamSelectorPrivate) {
        if (!GetPrivateStreamID(command, streamId))
            return;
    } else if (selector >= kFirstKnownSelector && selector < kKnownStreamCount) {
        if (!GetKnownStreamID(command, selector, streamId))
            return;
    } else {
        streamId = command.GetParamU32(BCommand::ParamStreamId).value;
    }
    if (streamId == 0) {
        RD_LOG_LIMITED(m_LogLimiter, L"OutgoingRDCommand(): error StreamID", Error,
                       boost::wformat(L"CStreamManager[%1%]::OutgoingRDCommand(): error StreamID=%2% KnownStream=%3% "
                                      L"CmdType=%4%") %
                           m_Session.RemoteSessionID % streamId % selector % command.GetType());
        return;
    }
    if (const auto stream = FindOwnStream(streamId))
        QueueCommandOnStream(stream, command);
}

// The stream's mutex is released before m_SendSetLock is taken, because the nesting used here and
// in MarkStreamPending() is m_SendSetLock outside and the stream's mutex inside.
void CStreamManager::QueueCommandOnStream(const std::shared_ptr<CDataStreamOut>& stream, BCommand& command)
{
    {
        std::lock_guard lock(*stream->mutex);
        stream->Queue.push_back(MakeStreamEntry(command));
    }
    {
        std::lock_guard lock(m_SendSetLock);
        if (!m_SendSet.count(stream)) {
            {
                std::lock_guard streamLock(*stream->mutex);
                // The time is set when the stream enters the set. One that is already waiting
                // keeps its earlier time, so a steady flow of commands does not push it forward.
                stream->LastSend = std::chrono::system_clock::now();
            }
            m_SendSet.insert(stream);
        }
    }
    SendData();
}

void CStreamManager::MarkStreamPending(const std::shared_ptr<CDataStreamOut>& stream)
{
    // Unlike QueueCommandOnStream(), this sets the time even for a stream that is already in the
    // set.
    std::lock_guard lock(m_SendSetLock);
    {
        std::lock_guard streamLock(*stream->mutex);
        stream->LastSend = std::chrono::system_clock::now();
    }
    m_SendSet.insert(stream);
}

bool CStreamManager::IsStreamPending(const std::shared_ptr<CDataStreamOut>& stream) const
{
    std::lock_guard lock(m_SendSetLock);
    return m_SendSet.count(stream) != 0;
}

void CStreamManager::AddRegistrationCallback(uint32_t requestNumber, std::function<void(uint32_t)> onRegistered)
{
    std::lock_guard lock(m_CallbackLock);
    // Request numbers grow: the first is the oldest.
    if (!m_RegistrationCallbacks.count(requestNumber) && m_RegistrationCallbacks.size() >= kMaxPendingRegistrations)
        m_RegistrationCallbacks.erase(m_RegistrationCallbacks.begin());
    m_RegistrationCallbacks[requestNumber] = std::move(onRegistered);
}

// Gives the ID of a known stream or queues the command until there is one. Looking up, marking the
// request and queueing happen under one hold of m_StreamLock. An answer on another thread is
// therefore handled either before, and the ID is found, or after, and the command is moved with
// the others.
bool CStreamManager::GetKnownStreamID(BCommand& command, uint32_t index, uint32_t& streamId)
{
    std::shared_ptr<BCommand> request;
    {
        std::lock_guard lock(m_StreamLock);
        KnownStream& known = m_KnownStreams[index];
        streamId = known.StreamID;
        if (streamId != 0)
            return true;
        // The first command asks; later ones find the pending number and just join the queue.
        if (known.PendingRequest == 0)
            request = RegisterKnownStream(index);
        QueueWaiting(known.Waiting, known.WaitingBytes, command);
    }
    // Sent after the lock is released, since sending runs signal slots and other code that may
    // take locks of its own.
    if (request)
        SendMeetingCommand(*request);
    return false;
}

// Builds the request and marks it as pending, but leaves the sending to the caller. Both callers
// hold m_StreamLock, which guards the entry changed here.
std::shared_ptr<BCommand> CStreamManager::RegisterKnownStream(uint32_t index)
{
    KnownStream& known = m_KnownStreams[index];
    known.PendingRequest = BCommand::NextRequestId();
    RememberOwnRegistration(known.PendingRequest);
    auto request = std::make_shared<BCommand>(kTypeStreamRegistration, BCommand::ClassMeeting);
    request->SetParamU32(kParamStreamType, known.Type);
    request->SetParamUInt64(kParamRequiredFeatures, known.RequiredFeatures);
    request->SetParamU8(kParamPriority, known.Priority);
    request->SetParamU8(kParamProperty102, known.Property102 ? 1 : 0);
    request->SetParamU8(kParamProperty103, known.Property103 ? 1 : 0);
    request->SetParamU32(kParamCompressionLevel, known.CompressionLevel);
    request->SetParamU32(BCommand::ParamRequestId, known.PendingRequest);
    request->SetParamU32(kParamKnownSelector, index);
    request->SetParamU32(kParamError, 0);
    return request;
}

// Does for one target participant what GetKnownStreamID() does for an index. Without a target the
// first presenter is used to choose the stream; the command itself is not changed.
bool CStreamManager::GetPrivateStreamID(BCommand& command, uint32_t& streamId)
{
    ParticipantIdentifier target = ParticipantParam(command, BCommand::ParamTargetParticipant);
    if (IsHalfZero(target)) {
        RD_LOG_LIMITED(m_LogLimiter, L"GetPrivateStreamID(): without defining target", Warning,
                       boost::wformat(L"CStreamManager[%1%]::GetPrivateStreamID(): Send command on private stream "
                                      L"without defining target: %2%") %
                           m_Session.RemoteSessionID % command.GetType());
        std::vector<ParticipantIdentifier> presenters;
        if (m_Session.ParticipantManagerMember)
            presenters = m_Session.ParticipantManagerMember->GetParticipantsWithRole(rdhelper::CParticipant::RolePresenter)
                             .GetIdentifiers();
        if (presenters.empty()) {
            RD_LOG_LIMITED(m_LogLimiter, L"GetPrivateStreamID(): no presenter", Error,
                           boost::wformat(L"CStreamManager[%1%]::GetPrivateStreamID(): target==0 && "
                                          L"stdPresenterList.empty()") %
                               m_Session.RemoteSessionID);
            return false;
        }
        target = presenters.front();
    }
    // Held over the registration as well. Should the answer be handled on another thread at once,
    // PrivateStreamRegistered() waits for this lock and then finds the entry with its first
    // command.
    std::lock_guard lock(m_PrivateLock);
    if (const auto found = m_PrivateStreams.find(target); found != m_PrivateStreams.end()) {
        streamId = found->second.StreamID;
        if (streamId != 0)
            return true;
        QueueWaiting(found->second.Waiting, found->second.WaitingBytes, command);
        return false;
    }
    // Entries stay for the session, so their number is bounded by refusing new targets.
    if (m_PrivateStreams.size() >= kMaxPrivateStreams) {
        RD_LOG_LIMITED(m_LogLimiter, L"GetPrivateStreamID(): too many private streams", Error,
                       boost::wformat(L"CStreamManager[%1%]::GetPrivateStreamID(): too many private streams (%2%), "
                                      L"command %3% to %4% dropped") %
                           m_Session.RemoteSessionID % m_PrivateStreams.size() % command.GetType() %
                           ParticipantText(target));
        return false;
    }
    // The callback lives in this manager's own map, so it never outlives the manager.
    const auto onRegistered = [this, target](uint32_t id) { PrivateStreamRegistered(target, id); };
    // 0 comes back when a half of the target is zero, and then neither an entry nor a waiting
    // command is left behind.
    if (const uint32_t request =
            RegisterStream(target, kPrivateStreamType, kPrivateStreamFeatures, rdhelper::DataStream::kDefaultPriority,
                           true, true, kPrivateStreamLevel, onRegistered)) {
        PrivateStream& entry = m_PrivateStreams[target];
        entry.PendingRequest = request;
        QueueWaiting(entry.Waiting, entry.WaitingBytes, command);
    }
    return false;
}

uint32_t CStreamManager::RegisterStream(const ParticipantIdentifier& target, uint32_t type, uint64_t requiredFeatures,
                                        uint8_t priority, bool property102, bool sequencesFree, uint32_t compressionLevel,
                                        std::function<void(uint32_t)> onRegistered)
{
    if (IsHalfZero(target))
        return 0;
    const uint32_t request = BCommand::NextRequestId();
    // Callback and request number are entered before the command leaves, because
    // StreamRegistered() refuses an answer to a number it does not find.
    AddRegistrationCallback(request, std::move(onRegistered));
    RememberOwnRegistration(request);
    BCommand registration(kTypeStreamRegistration, BCommand::ClassMeeting);
    registration.SetParamU32(kParamStreamType, type);
    registration.SetParamUInt64(kParamRequiredFeatures, requiredFeatures);
    registration.SetParamBuffer(kParamTarget, target.ToBuffer());
    registration.SetParamU8(kParamPriority, priority);
    registration.SetParamU8(kParamProperty102, property102 ? 1 : 0);
    // The argument has the opposite sense of the parameter: GetPrivateStreamID() passes true, and
    // 0 is sent.
    registration.SetParamU8(kParamProperty103, sequencesFree ? 0 : 1);
    registration.SetParamU32(kParamCompressionLevel, compressionLevel);
    registration.SetParamU8(kParamProperty104, kProperty104Set);
    registration.SetParamU32(kParamError, 0);
    registration.SetParamU32(BCommand::ParamRequestId, request);
    SendMeetingCommand(registration);
    return request;
}

// Runs under the stream mutex, from the announcement's handling.
void CStreamManager::PrivateStreamRegistered(const ParticipantIdentifier& target, uint32_t streamId)
{
    std::lock_guard lock(m_PrivateLock);
    const auto found = m_PrivateStreams.find(target);
    if (found == m_PrivateStreams.end())
        return;
    found->second.StreamID = streamId;
    found->second.PendingRequest = 0;
    // Read without locking, since the caller holds m_StreamLock and has already entered the
    // stream.
    const auto stream = m_OwnStreams.find(streamId);
    if (stream == m_OwnStreams.end())
        return;
    std::lock_guard streamLock(*stream->second->mutex);
    // Filled while m_PrivateLock is held, so a command that reads the new ID afterwards lines up
    // behind the ones that waited.
    for (const auto& waiting : found->second.Waiting)
        stream->second->Queue.push_back(MakeStreamEntry(*waiting));
    found->second.Waiting.clear();
    found->second.WaitingBytes = 0;
}

void CStreamManager::OwnParticipantAdded()
{
    const uint32_t mode = m_Session.ConnectionMode;
    // In these three modes the chat stream is requested at once, before a command needs it.
    if (mode != 1 && mode != 9 && mode != 10)
        return;
    std::shared_ptr<BCommand> request;
    {
        std::lock_guard lock(m_StreamLock);
        // A number other than 0 means that the stream is asked for or already registered.
        if (m_KnownStreams[kKnownStreamChat].PendingRequest == 0)
            request = RegisterKnownStream(kKnownStreamChat);
    }
    if (request)
        SendMeetingCommand(*request);
}

// Runs after a registration has been handled and feeds a parked subscription back through the
// receiver, where StreamSubscribed() now finds the stream.
void CStreamManager::ReplayEarlySubscription(const BCommand& registration)
{
    if (registration.GetType() != kTypeStreamRegistration)
        return;
    const uint32_t id = registration.GetParamU32(kParamStreamId).value;
    std::shared_ptr<BCommand> subscription;
    {
        std::lock_guard lock(m_EarlySubscriptionLock);
        const auto found = std::find_if(m_EarlySubscriptions.begin(), m_EarlySubscriptions.end(),
                                        [id](const auto& entry) { return entry.first == id; });
        if (found == m_EarlySubscriptions.end())
            return;
        // Taken out, and the lock released, before the replay, because StreamSubscribed() may lock
        // m_EarlySubscriptionLock again.
        subscription = std::move(found->second);
        m_EarlySubscriptions.erase(found);
    }
    // The stream may be gone again by now; the parked subscription has already been taken out and
    // is dropped.
    if (!FindIncomingStream(id))
        return;
    RD_LOG_LIMITED(m_LogLimiter, L"ReplayEarlySubscription()", Verbose,
                   boost::wformat(L"CStreamManager[%1%]::ReplayEarlySubscription(): StreamID=%2%") %
                       m_Session.RemoteSessionID % id);
    if (auto* receiver = m_Session.MeetingCommandReceiverMember.get())
        receiver->ProcessBCommand(*subscription);
}

bool CStreamManager::SubscribesPartnersToOwnScreen() const
{
    return !m_Session.IsMeeting && m_Session.ConnectionMode == kModeRemoteControl;
}

void CStreamManager::SubscribeToOwnScreen(const ParticipantIdentifier& viewer, uint32_t streamId)
{
    if (IsHalfZero(viewer) || viewer == GetOwnParticipant())
        return;
    RD_LOG_LIMITED(m_LogLimiter, L"SubscribeToOwnScreen()", Verbose,
                   boost::wformat(L"CStreamManager[%1%]::SubscribeToOwnScreen(): streamID=%2% viewer=%3%") %
                       m_Session.RemoteSessionID % streamId % ParticipantText(viewer));
    BCommand subscription(kTypeSubscription, BCommand::ClassMeeting);
    subscription.SetParamBuffer(kParamTarget, viewer.ToBuffer());
    subscription.SetParamU32(kParamStreamId, streamId);
    subscription.SetParamU32(kParamError, 0);
    subscription.SetParamBool(kParamSubscribed, true);
    SendMeetingCommand(subscription);
    // After the subscription, not before: a restart that left before it would not reach the viewer.
    RestartOwnStream(streamId);
}

void CStreamManager::RestartOwnStream(uint32_t streamId)
{
    if (const auto stream = FindOwnStream(streamId)) {
        std::lock_guard lock(*stream->mutex);
        stream->RestartNext = true;
    }
}

// Restarts the own screen for a viewer whose subscription the router has announced. A recorded
// viewer counts once until it unsubscribes, and restarts caused by notices keep a distance of
// kNoticeRestartIntervalMs, with one at a time scheduled in RestartAt. In a meeting the desktop
// process is told as well, for repeated notices too.
void CStreamManager::RestartOwnStreamOnNotice(uint32_t streamId, const ParticipantIdentifier& subscriber,
                                              bool subscribed)
{
    const auto stream = FindOwnStream(streamId);
    if (!stream || !IsScreenType(stream->type))
        return;
    uint32_t owners = 0;
    {
        std::lock_guard lock(*stream->mutex);
        // Notices come on others' word: repeated ones must not restart the screen again and again.
        if (!subscribed) {
            stream->NoticeRestarted.erase(subscriber);
            return;
        }
        owners = stream->ownerProcessMask;
        const bool again = stream->NoticeRestarted.count(subscriber) != 0;
        // A viewer that no longer fits is not recorded and counts as new at its next notice; the
        // interval still limits the restarts.
        if (!again && stream->NoticeRestarted.size() < kMaxNoticeRestarted)
            stream->NoticeRestarted.insert(subscriber);
        if (!again && !stream->RestartAt) {
            const uint64_t now = rdplatform::MonotonicClock::NowMilliseconds();
            // If the interval were 1000 ms and the last restart at 5000, a notice at 6200 would
            // restart now. One at 5400 moves LastNoticeRestart to 6000 and sets RestartAt to 6000;
            // further notices that find RestartAt set schedule nothing more.
            if (!stream->LastNoticeRestart || now - *stream->LastNoticeRestart >= kNoticeRestartIntervalMs) {
                stream->LastNoticeRestart = now;
                stream->RestartNext = true;
            } else {
                stream->LastNoticeRestart = *stream->LastNoticeRestart + kNoticeRestartIntervalMs;
                stream->RestartAt = stream->LastNoticeRestart;
            }
        }
    }
    // A restart alone gives a meeting's new viewer only updates of a picture it never had. A
    // viewer's own subscription may follow the router's at its join, once the viewer is ready for
    // the screen: each notice asks, and the desktop process bounds how often it starts anew.
    if (!m_Session.IsMeeting)
        return;
    // A stream without a recorded owner is taken to belong to the desktop process; one owned
    // solely by other processes causes no notice there.
    if (owners == 0)
        owners = IPCHandler::kDesktopProcess;
    if ((owners & IPCHandler::kDesktopProcess) == 0)
        return;
    BCommand joined(kTypeScreenViewerJoined, BCommand::ClassSessionControl);
    joined.SetParamU32(BCommand::ParamSessionId, m_Session.RDSessionID);
    joined.SetParamU32(BCommand::ParamStreamId, streamId);
    SendToLocalProcesses(joined, IPCHandler::kDesktopProcess);
}

void CStreamManager::SendToLocalProcesses(BCommand& command, uint32_t processMask)
{
    if (m_Session.IPCHandlerMember)
        m_Session.IPCHandlerMember->SendCommand(command, processMask, false);
}

// Keeps packets of a stream that is not registered yet, one cache per stream ID, for
// AdoptAnticipatedPackets(). The caches are bounded in number and in their bytes together, and the
// stream whose first packet came earliest goes first.
void CStreamManager::AnticipatePacket(uint32_t streamId, const rdhelper::CCommand& packet)
{
    std::lock_guard lock(m_AnticipatedLock);
    auto found = m_Anticipated.find(streamId);
    if (found == m_Anticipated.end()) {
        if (m_Anticipated.size() >= kMaxAnticipatedStreams) {
            // Map and order list change together, so the front of the list names an entry that
            // exists.
            m_Anticipated.erase(m_AnticipatedOrder.front());
            m_AnticipatedOrder.pop_front();
        }
        found = m_Anticipated.emplace(streamId, std::make_shared<CPacketCache>()).first;
        m_AnticipatedOrder.push_back(streamId);
    }
    found->second->Add(packet);
    uint64_t total = 0;
    for (const auto& [id, cache] : m_Anticipated)
        total += cache->TotalBytes();
    // The sum includes the packet just added. One cache is left standing even above the limit.
    // With several, the one evicted can be the cache that has just grown, if it is the oldest.
    while (total > kMaxAnticipatedBytes && m_AnticipatedOrder.size() > 1) {
        const auto oldest = m_Anticipated.find(m_AnticipatedOrder.front());
        total -= oldest->second->TotalBytes();
        m_Anticipated.erase(oldest);
        m_AnticipatedOrder.pop_front();
    }
}

void CStreamManager::AdoptAnticipatedPackets(CDataStreamIn& stream, uint32_t streamId)
{
    std::lock_guard lock(m_AnticipatedLock);
    const auto found = m_Anticipated.find(streamId);
    if (found == m_Anticipated.end())
        return;
    // The cache object itself changes hands, so the packets are not copied, and its bytes no
    // longer count toward kMaxAnticipatedBytes.
    stream.Cache = found->second;
    m_Anticipated.erase(found);
    m_AnticipatedOrder.erase(std::find(m_AnticipatedOrder.begin(), m_AnticipatedOrder.end(), streamId));
}

std::size_t CStreamManager::AnticipatedStreamCount() const
{
    std::lock_guard lock(m_AnticipatedLock);
    return m_Anticipated.size();
}

std::shared_ptr<CDataStreamOut> CStreamManager::FindOwnStream(uint32_t streamId) const
{
    std::lock_guard lock(m_StreamLock);
    const auto found = m_OwnStreams.find(streamId);
    return found == m_OwnStreams.end() ? nullptr : found->second;
}

std::shared_ptr<CDataStreamIn> CStreamManager::FindIncomingStream(uint32_t streamId) const
{
    std::lock_guard lock(m_StreamLock);
    const auto found = m_IncomingStreams.find(streamId);
    return found == m_IncomingStreams.end() ? nullptr : found->second;
}

CStreamManager::KnownStream CStreamManager::GetKnownStream(uint32_t index) const
{
    std::lock_guard lock(m_StreamLock);
    // at() throws std::out_of_range for an index beyond the table. The result is a copy, but the
    // commands in its waiting queue are shared with the original.
    return m_KnownStreams.at(index);
}

ParticipantIdentifier CStreamManager::GetOwnParticipant() const
{
    std::lock_guard lock(m_OwnLock);
    return m_OwnParticipant;
}

void CStreamManager::SendCommandCopy(const rdhelper::CCommand& command)
{
    rdhelper::CCommand copy(command);
    SendCommand(copy);
}

void CStreamManager::SendMeetingCommand(BCommand& command)
{
    // Without a sender the command is dropped.
    if (m_Session.MeetingCommandSenderMember)
        m_Session.MeetingCommandSenderMember->ProcessBCommand(command);
}

} // namespace rdnetwork
