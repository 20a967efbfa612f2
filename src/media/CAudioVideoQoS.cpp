#include "media/CAudioVideoQoS.h"

#include "core/Logging.h"
#include "media/MultiMediaChannels.h"
#include "media/stats/AudioVideoQoSInfo.h"
#include "platform/MonotonicClock.h"
#include "session/CConnectParam.h"
#include "session/CEventHub.h"
#include "session/CEventProperties.h"
#include "session/CServerClientBase.h"

#include <boost/format.hpp>

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <vector>

namespace rdmultimedia {

namespace {

using rdhelper::ParticipantIdentifier;
using SessionPointer = std::shared_ptr<rdshared::CServerClientBase>;

std::shared_ptr<MultiMediaChannels> ChannelsOf(const SessionPointer& session)
{
    const auto& params = session ? session->GetConnectParam() : nullptr;
    return params ? params->MultiMediaChannels : nullptr;
}

struct SentFrame {
    bool used = false;
    uint32_t number = 0;
    uint64_t sentMicroseconds = 0;
    uint32_t size = 0;
};

struct AckSlot {
    bool valid = false;
    uint32_t frame = 0;
    uint64_t roundTripMicroseconds = 0;
    uint32_t size = 0;
};

// Frames up to this size may be small ones, whose delay is the base.
constexpr uint64_t kLargeFrameBytes = 2048;

} // namespace

class CAudioVideoQoS::Implementation : public rdshared::IEventHandler {
public:
    void HandleEvent(rdshared::eEventType type, const std::shared_ptr<rdshared::CEventProperties>& properties) override
    {
        if (type != rdshared::EVENT_MEETING_REMOVED_PARTICIPANT || !properties)
            return;
        const uint64_t value = uint64_t(properties->GetInt64(rdshared::EventParam::ParticipantID));
        const ParticipantIdentifier participant(uint32_t(value), int32_t(uint32_t(value >> 32)));
        const bool hasSession = properties->HasValue(rdshared::EventParam::SessionID);
        const uint32_t sessionId = rdshared::EventSessionId(*properties);
        // Declared before the lock: a session whose last holder this is goes after the unlock.
        SessionPointer owner;
        std::unique_lock lock(m_lock);
        const auto found = m_receivers.find(participant);
        if (found == m_receivers.end())
            return;
        // Another session's meeting may list the same identifier: only the record's own session
        // takes it away.
        owner = found->second.session.lock();
        if (owner && hasSession && owner->GetSessionID() != sessionId)
            return;
        m_receivers.erase(found);
    }

    void ReportFrameSent(uint32_t number, uint64_t sentMicroseconds, uint32_t size)
    {
        const uint64_t now = rdplatform::MonotonicClock::NowMilliseconds();
        std::unique_lock lock(m_lock);
        m_sent[number % kSentFrameRing] = {true, number, sentMicroseconds, size};
        m_lastSent = number;
        m_anySent = true;
        for (auto& [participant, receiver] : m_receivers)
            CheckTimeout(participant, receiver, now, number + 1);
    }

    bool ReportAcknowledgement(const SessionReference& session, const ParticipantIdentifier& participant,
                               uint32_t number, uint32_t divisor, uint32_t& bandwidthOut, uint32_t& frameSizeOut)
    {
        const uint64_t nowMicroseconds = rdplatform::MonotonicClock::NowMicroseconds();
        std::unique_lock lock(m_lock);
        const SentFrame& sent = m_sent[number % kSentFrameRing];
        if (!m_anySent || !sent.used || sent.number != number || number > m_lastSent)
            return false;
        // An acknowledgement makes no record: only a receiver of the camera has one to pace.
        Receiver* receiver = Find(participant, session, false);
        if (!receiver)
            return false;
        // A frame acknowledged before brought no bytes: the window counts each frame once.
        const bool repeat = receiver->lastAcknowledged && number <= *receiver->lastAcknowledged;
        receiver->lastAcknowledged = std::max(receiver->lastAcknowledged.value_or(0), number);
        receiver->lastAckMilliseconds = nowMicroseconds / 1000;
        // The record counts from 1 (0 is its start value); frames count from 0.
        receiver->info->OnAcknowledgement(number + 1, uint32_t(nowMicroseconds / 1000));
        receiver->connectionValid = true;
        receiver->retried = false;
        receiver->timeoutArmed = !receiver->ignored;
        // A frame acknowledged again has no new round trip: a partner repeating one would choose
        // its own estimate. Nor has one stamped after now, which was stamped on another clock.
        if (repeat || sent.sentMicroseconds > nowMicroseconds)
            return false;
        receiver->slots[number % kSentFrameRing] = {true, number, nowMicroseconds - sent.sentMicroseconds, sent.size};
        const uint32_t ring = uint32_t(kSentFrameRing);
        const uint32_t period = ring / std::clamp<uint32_t>(divisor, 1, ring);
        if (number % period != period - 1 || !Estimate(*receiver))
            return false;

        // The lowest bandwidth and the largest frame size of the camera's receivers with an
        // estimate, in sessions that carry video; without any the outputs stay as they were.
        std::optional<uint32_t> lowest;
        uint32_t largest = 0;
        for (const auto& [id, r] : m_receivers) {
            if (!r.hasEstimate || !r.enabled || !r.subscribed)
                continue;
            const auto channels = ChannelsOf(r.session.lock());
            if (!channels || !(channels->GetActiveChannels() & kVideoChannel))
                continue;
            lowest = std::min(lowest.value_or(UINT32_MAX), r.bandwidth);
            largest = std::max(largest, r.averageFrameSize);
        }
        if (lowest) {
            bandwidthOut = *lowest;
            frameSizeOut = largest;
        }
        return true;
    }

    bool UpdateReceiver(const SessionReference& session, const ParticipantIdentifier& participant,
                        const MediaQuality& quality)
    {
        std::vector<std::pair<SessionPointer, bool>> bits;
        bool changed = false;
        {
            std::unique_lock lock(m_lock);
            Receiver* receiver = Find(participant, session);
            if (!receiver)
                return false;
            if (quality.video) {
                if (*quality.video && !receiver->enabled)
                    Reset(*receiver);
                receiver->enabled = *quality.video;
            }
            if (quality.fifth && quality.sixth) {
                receiver->widthA = *quality.fifth;
                receiver->heightA = *quality.sixth;
            }
            if (quality.third && quality.fourth) {
                receiver->widthB = *quality.third;
                receiver->heightB = *quality.fourth;
            }
            changed = Evaluate(bits);
        }
        // The sessions' masks are changed outside the lock: the session may ask back.
        for (const auto& [s, receives] : bits)
            changed = SetAllowedVideo(s, receives) || changed;
        return changed;
    }

    void SetReceiverSubscribed(const SessionReference& session, const ParticipantIdentifier& participant, bool subscribed)
    {
        std::unique_lock lock(m_lock);
        if (Receiver* receiver = Find(participant, session))
            receiver->subscribed = subscribed;
    }

    void Sizes(uint32_t& width, uint32_t& height, bool limit) const
    {
        std::shared_lock lock(m_lock);
        width = limit ? m_limit.first : m_requested.first;
        height = limit ? m_limit.second : m_requested.second;
    }

    void ResetReceivers()
    {
        std::unique_lock lock(m_lock);
        for (auto& [participant, receiver] : m_receivers)
            Reset(receiver);
    }

    void SetSessionReceiversEnabled(const SessionReference& session, bool enabled)
    {
        const auto target = session.lock();
        std::unique_lock lock(m_lock);
        for (auto& [participant, receiver] : m_receivers)
            if (receiver.subscribed && target && receiver.session.lock() == target)
                receiver.enabled = enabled;
    }

    void IgnoreParticipant(const ParticipantIdentifier& participant, bool ignore)
    {
        std::unique_lock lock(m_lock);
        const auto found = m_receivers.find(participant);
        if (found == m_receivers.end())
            return;
        found->second.ignored = ignore;
        found->second.info->SetAcksSuspended(ignore);
        if (ignore)
            found->second.timeoutArmed = false;
    }

    bool IsAnyParticipantIgnored() const
    {
        std::shared_lock lock(m_lock);
        return std::any_of(m_receivers.begin(), m_receivers.end(), [](const auto& r) { return r.second.ignored; });
    }

    uint32_t GetMaxFrameRate() const
    {
        std::shared_lock lock(m_lock);
        if (!m_anySent)
            return kFullFrameRate;
        std::optional<uint32_t> slowest;
        for (const auto& [participant, r] : m_receivers) {
            if (!r.enabled || !r.subscribed || r.ignored || !r.timeoutArmed || !r.connectionValid || !r.lastAcknowledged ||
                r.retried)
                continue;
            const auto channels = ChannelsOf(r.session.lock());
            if (!channels || !(channels->GetActiveChannels() & kVideoChannel))
                continue;
            slowest = std::min(slowest.value_or(UINT32_MAX), *r.lastAcknowledged);
        }
        if (!slowest)
            return kFullFrameRate;
        const uint32_t lag = m_lastSent > *slowest ? m_lastSent - *slowest : 0;
        if (lag <= 4)
            return kFullFrameRate;
        if (lag <= 6)
            return 12;
        if (lag <= 10)
            return 6;
        return kLowestFrameRate;
    }

    bool MustDropFrames() const
    {
        const uint64_t now = rdplatform::MonotonicClock::NowMilliseconds();
        std::shared_lock lock(m_lock);
        if (m_receivers.empty())
            return false;
        // One that is due to be tried again lets the next picture out.
        return std::none_of(m_receivers.begin(), m_receivers.end(), [now](const auto& r) {
            return r.second.connectionValid ||
                   now >= r.second.invalidSinceMilliseconds + kAcknowledgementTimeoutMilliseconds;
        });
    }

    std::optional<ReceiverState> GetReceiver(const ParticipantIdentifier& participant) const
    {
        std::shared_lock lock(m_lock);
        const auto found = m_receivers.find(participant);
        if (found == m_receivers.end())
            return std::nullopt;
        return found->second;
    }

    std::size_t Count() const
    {
        std::shared_lock lock(m_lock);
        return m_receivers.size();
    }

private:
    struct Receiver : ReceiverState {
        // The participant's quality-of-service record: its acknowledgements and the watch whose
        // lines report a lost and a restored connection.
        std::shared_ptr<AudioVideoQoSInfo> info;
        SessionReference session;
        uint64_t lastAckMilliseconds = 0;
        uint64_t invalidSinceMilliseconds = 0;
        // The round trip of each acknowledged frame, in the slot of its sent frame.
        std::array<AckSlot, kSentFrameRing> slots{};
        bool hasEstimate = false;
        // Tried again after its silence and not heard since: its old lag would pace the others.
        bool retried = false;
    };

    // The receiver's estimate from its round trips: the two quickest frames give the base delay
    // and the size of a small frame; the delay of the larger frames beyond the base is taken as
    // their transmission time. False (the estimate as it was) without such frames.
    bool Estimate(Receiver& receiver)
    {
        std::vector<const AckSlot*> valid;
        for (std::size_t i = 0; i < kSentFrameRing; ++i) {
            AckSlot& slot = receiver.slots[i];
            // A slot whose frame has left the ring of sent frames is stale.
            if (slot.valid && (!m_sent[i].used || m_sent[i].number != slot.frame))
                slot.valid = false;
            if (slot.valid)
                valid.push_back(&slot);
        }
        if (valid.size() < 2)
            return false;
        std::partial_sort(valid.begin(), valid.begin() + 2, valid.end(), [](const AckSlot* a, const AckSlot* b) {
            return a->roundTripMicroseconds < b->roundTripMicroseconds;
        });
        const uint64_t base = (valid[0]->roundTripMicroseconds + valid[1]->roundTripMicroseconds) / 2;
        const uint64_t averageSize = (uint64_t(valid[0]->size) + valid[1]->size) / 2;
        const uint64_t threshold = std::max<uint64_t>(averageSize, kLargeFrameBytes);
        uint64_t count = 0, extra = 0, bytes = 0;
        for (const AckSlot* slot : valid)
            if (slot->size > threshold && slot->roundTripMicroseconds > base) {
                ++count;
                extra += slot->roundTripMicroseconds - base;
                bytes += slot->size;
            }
        if (count == 0 || bytes == 0)
            return false;
        receiver.bandwidth = uint32_t(std::min<uint64_t>(bytes * 1000000 / extra, UINT32_MAX));
        receiver.averageFrameSize = uint32_t(std::min<uint64_t>(bytes / count + averageSize, UINT32_MAX));
        receiver.hasEstimate = true;
        return true;
    }

    static void Reset(Receiver& receiver)
    {
        receiver.hasEstimate = false;
        receiver.retried = false;
        receiver.connectionValid = true;
        receiver.timeoutArmed = false;
        receiver.info->RestartWatch();
    }

    // The participant's record bound to the session, made when new and there is room. A record
    // bound to another session that still runs is that session's: a partner or router naming the
    // same identifier elsewhere gets none.
    Receiver* Find(const ParticipantIdentifier& participant, const SessionReference& session, bool make = true)
    {
        auto found = m_receivers.find(participant);
        if (found == m_receivers.end()) {
            if (!make)
                return nullptr;
            // The records of ended sessions make room: otherwise they would fill the table for good.
            if (m_receivers.size() >= kMaxReceivers)
                for (auto it = m_receivers.begin(); it != m_receivers.end();)
                    it = it->second.session.expired() ? m_receivers.erase(it) : std::next(it);
            if (m_receivers.size() >= kMaxReceivers)
                return nullptr;
            found = m_receivers.emplace(participant, Receiver{}).first;
            found->second.info = std::make_shared<AudioVideoQoSInfo>(participant);
        }
        const SessionReference& bound = found->second.session;
        if (session.expired())
            return &found->second;
        if (!bound.expired() && (bound.owner_before(session) || session.owner_before(bound)))
            return nullptr;
        found->second.session = session;
        return &found->second;
    }

    void CheckTimeout(const ParticipantIdentifier&, Receiver& receiver, uint64_t now, uint32_t frameNumber)
    {
        receiver.info->CheckTimeout(frameNumber, uint32_t(now));
        if (!receiver.connectionValid) {
            // A receiver that fell silent is tried again after as long: while every connection is
            // invalid no picture goes out, so no acknowledgement could ever make one valid again.
            if (now >= receiver.invalidSinceMilliseconds + kAcknowledgementTimeoutMilliseconds) {
                receiver.connectionValid = true;
                receiver.retried = true;
                receiver.timeoutArmed = true;
                receiver.lastAckMilliseconds = now;
            }
            return;
        }
        if (!receiver.timeoutArmed || now < receiver.lastAckMilliseconds)
            return;
        const uint64_t silent = now - receiver.lastAckMilliseconds;
        if (silent <= kAcknowledgementTimeoutMilliseconds)
            return;
        receiver.connectionValid = false;
        receiver.invalidSinceMilliseconds = now;
    }

    // Under the lock: the size minima over the enabled receivers of the sessions that carry media,
    // and for each such session whether it has an enabled receiver. True when a minimum changed.
    bool Evaluate(std::vector<std::pair<SessionPointer, bool>>& bits)
    {
        std::map<SessionPointer, bool> sessions;
        std::pair<uint32_t, uint32_t> a{0, 0}, b{0, 0};
        auto lower = [](uint32_t& into, uint32_t value) {
            if (value > 0 && (into == 0 || value < into))
                into = value;
        };
        for (const auto& [participant, r] : m_receivers) {
            auto session = r.session.lock();
            const auto channels = ChannelsOf(session);
            // The sessions that switched media on: an allowed bit cleared here must be able to
            // come back, so the allowed mask cannot decide which sessions count.
            if (!channels || !(channels->GetRequestedChannels() & kMediaChannels))
                continue;
            bool& receives = sessions[session];
            if (!r.enabled)
                continue;
            receives = true;
            lower(a.first, r.widthA);
            lower(a.second, r.heightA);
            lower(b.first, r.widthB);
            lower(b.second, r.heightB);
        }
        const auto requested = std::make_pair(a.first ? a.first : kDefaultWidth, a.second ? a.second : kDefaultHeight);
        const auto limit = std::make_pair(b.first ? b.first : kDefaultWidth, b.second ? b.second : kDefaultHeight);
        const bool changed = requested != m_requested || limit != m_limit;
        m_requested = requested;
        m_limit = limit;
        bits.assign(sessions.begin(), sessions.end());
        return changed;
    }

    // Sets or clears the session's allowed video bit (its audio bit, which nothing reads, goes
    // too); true when the video bit changed.
    static bool SetAllowedVideo(const SessionPointer& session, bool receives)
    {
        const auto channels = ChannelsOf(session);
        if (!channels)
            return false;
        const uint32_t before = channels->GetAllowedChannels();
        const uint32_t after = (receives ? before | kVideoChannel : before & ~kVideoChannel) & ~kAudioChannel;
        channels->SetAllowedChannels(after);
        return (before & kVideoChannel) != (after & kVideoChannel);
    }

    mutable std::shared_mutex m_lock;
    std::map<ParticipantIdentifier, Receiver> m_receivers;
    std::array<SentFrame, kSentFrameRing> m_sent{};
    uint32_t m_lastSent = 0;
    bool m_anySent = false;
    std::pair<uint32_t, uint32_t> m_requested{kDefaultWidth, kDefaultHeight};
    std::pair<uint32_t, uint32_t> m_limit{kDefaultWidth, kDefaultHeight};
};

namespace {

std::mutex& ImplementationLock()
{
    static std::mutex lock;
    return lock;
}

std::weak_ptr<CAudioVideoQoS::Implementation>& ImplementationSlot()
{
    static std::weak_ptr<CAudioVideoQoS::Implementation> slot;
    return slot;
}

std::shared_ptr<CAudioVideoQoS::Implementation> SharedImplementation()
{
    std::lock_guard<std::mutex> lock(ImplementationLock());
    if (auto existing = ImplementationSlot().lock())
        return existing;
    auto made = std::make_shared<CAudioVideoQoS::Implementation>();
    ImplementationSlot() = made;
    rdshared::CEventHub::GetInstance()->RegisterEvent(rdshared::EVENT_MEETING_REMOVED_PARTICIPANT, made);
    return made;
}

} // namespace

CAudioVideoQoS::CAudioVideoQoS() : m_impl(SharedImplementation()) {}

CAudioVideoQoS::~CAudioVideoQoS() = default;

bool CAudioVideoQoS::HasImplementation()
{
    std::lock_guard<std::mutex> lock(ImplementationLock());
    return !ImplementationSlot().expired();
}

void CAudioVideoQoS::ReportFrameSent(uint32_t frameNumber, uint64_t sentMicroseconds, uint32_t encodedSize)
{
    m_impl->ReportFrameSent(frameNumber, sentMicroseconds, encodedSize);
}

bool CAudioVideoQoS::ReportAcknowledgement(const SessionReference& session, const ParticipantIdentifier& participant,
                                           uint32_t frameNumber, uint32_t divisor, uint32_t& bandwidthOut,
                                           uint32_t& frameSizeOut)
{
    return m_impl->ReportAcknowledgement(session, participant, frameNumber, divisor, bandwidthOut, frameSizeOut);
}

bool CAudioVideoQoS::UpdateReceiver(const SessionReference& session, const ParticipantIdentifier& participant,
                                    const MediaQuality& quality)
{
    return m_impl->UpdateReceiver(session, participant, quality);
}

void CAudioVideoQoS::SetReceiverSubscribed(const SessionReference& session, const ParticipantIdentifier& participant,
                                           bool subscribed)
{
    m_impl->SetReceiverSubscribed(session, participant, subscribed);
}

void CAudioVideoQoS::GetRequestedSize(uint32_t& width, uint32_t& height) const
{
    m_impl->Sizes(width, height, false);
}

void CAudioVideoQoS::GetSizeLimit(uint32_t& width, uint32_t& height) const
{
    m_impl->Sizes(width, height, true);
}

void CAudioVideoQoS::ResetReceivers()
{
    m_impl->ResetReceivers();
}

void CAudioVideoQoS::SetSessionReceiversEnabled(const SessionReference& session, bool enabled)
{
    m_impl->SetSessionReceiversEnabled(session, enabled);
}

void CAudioVideoQoS::IgnoreParticipant(const ParticipantIdentifier& participant, bool ignore)
{
    m_impl->IgnoreParticipant(participant, ignore);
}

bool CAudioVideoQoS::IsAnyParticipantIgnored() const
{
    return m_impl->IsAnyParticipantIgnored();
}

uint32_t CAudioVideoQoS::GetMaxFrameRate() const
{
    return m_impl->GetMaxFrameRate();
}

bool CAudioVideoQoS::MustDropFrames() const
{
    return m_impl->MustDropFrames();
}

std::optional<CAudioVideoQoS::ReceiverState> CAudioVideoQoS::GetReceiver(const ParticipantIdentifier& participant) const
{
    return m_impl->GetReceiver(participant);
}

std::size_t CAudioVideoQoS::GetReceiverCount() const
{
    return m_impl->Count();
}

} // namespace rdmultimedia
