#include "support/PseudoSocketPair.h"

#include "session/CConnectParam.h"
#include "session/CParticipantManager.h"
#include "session/CPseudoSocket.h"
#include "session/CTimedCallback.h"
#include "support/MeetingCommands.h"

#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <utility>

namespace rdtest {

using rdhelper::BCommand;
using rdhelper::ParticipantIdentifier;
using ReplyCallback = rdinterprocessbase::InterProcessBase::ReplyCallback;

namespace pseudosocketpair {

constexpr uint8_t kPairRegisterStream = 1;
constexpr uint8_t kPairCloseStream = 2;
constexpr uint8_t kPairSubscription = 3;
constexpr uint8_t kPairParamSource = 1;
constexpr uint8_t kPairParamTarget = 2;
constexpr uint8_t kPairParamStreamId = 3;
constexpr uint8_t kPairParamError = 4;
constexpr uint8_t kPairParamStreamType = 100;
constexpr uint8_t kPairParamSubscribe = 100;
constexpr uint32_t kPairFileStreamType = 8;
constexpr uint32_t kPairErrorRefused = 1;
// The session's standard streams, chosen by selector instead of by ID.
constexpr uint32_t kFirstStandardSelector = 2;
constexpr uint32_t kLastStandardSelector = 8;
constexpr auto kPairIdleLimit = std::chrono::seconds(20);

} // namespace pseudosocketpair

using namespace pseudosocketpair;

// The process's IPC link while the pair lives. A sender on another thread may still hold the link
// when the pair goes: from then on it refuses every command.
class PseudoSocketPair::Link : public rdinterprocessbase::InterProcessBase {
public:
    explicit Link(PseudoSocketPair* pair) : InterProcessBase(ProcessTypeGUI, {}), m_Pair(pair) {}

    uint32_t SendCommand(BCommand& command, uint32_t, ReplyCallback callback, uint32_t, bool) override
    {
        std::lock_guard lock(m_PairLock);
        return m_Pair ? m_Pair->Route(command, std::move(callback)) : 0;
    }

    void Detach()
    {
        std::lock_guard lock(m_PairLock);
        m_Pair = nullptr;
    }

protected:
    void EventConnectFailed() override {}
    void EventReadFailed() override {}
    void TerminateProcess() override {}

private:
    std::mutex m_PairLock;
    PseudoSocketPair* m_Pair;
};

PseudoSocketPair::PseudoSocketPair(uint32_t sessionIdA, uint32_t sessionIdB)
{
    Setup({sessionIdA, sessionIdB});
}

PseudoSocketPair::PseudoSocketPair(uint32_t sessionIdA, uint32_t sessionIdB, uint32_t sessionIdC)
{
    Setup({sessionIdA, sessionIdB, sessionIdC});
}

void PseudoSocketPair::Setup(const std::vector<uint32_t>& sessions)
{
    for (std::size_t i = 0; i < sessions.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (sessions[i] == sessions[j] || sessions[i] == 0 || sessions[j] == 0)
                throw std::invalid_argument("PseudoSocketPair needs different session IDs");
    m_SideCount = sessions.size();
    for (std::size_t side = 0; side < m_SideCount; ++side) {
        End& end = m_Ends[side];
        end.sessionId = sessions[side];
        end.participant = ParticipantIdentifier(sessions[side], static_cast<int32_t>(side + 1));
        end.params = std::make_shared<rdshared::CConnectParam>();
        end.params->SessionID = end.sessionId;
        end.manager = std::make_shared<rdshared::CParticipantManager>();
        end.manager->SetConnectParams(end.params);
        end.manager->SetMyParticipantIdentifier(end.participant);
        end.params->ParticipantManager = end.manager;
        end.params->PartnerUsesRegisteredStreams = true;
        end.socket = rdshared::CPseudoSocket::Create();
        end.socket->Register(end.sessionId);
    }
    m_Link = std::make_shared<Link>(this);
    m_PreviousLink = rdshared::InterProcessSharedInstance.Get();
    rdshared::InterProcessSharedInstance.Set(m_Link);
    m_Thread = std::thread([this] { Run(); });
}

PseudoSocketPair::~PseudoSocketPair()
{
    rdshared::InterProcessSharedInstance.Set(m_PreviousLink);
    m_Link->Detach();
    {
        std::lock_guard lock(m_Lock);
        m_Stopping = true;
    }
    m_Changed.notify_all();
    m_Thread.join();
    for (std::size_t side = 0; side < m_SideCount; ++side) {
        m_Ends[side].socket->Close(false);
        m_Ends[side].params->ParticipantManager.reset();
    }
}

void PseudoSocketPair::Drop(Side from, Match match, uint32_t occurrence)
{
    std::lock_guard lock(m_Lock);
    m_Rules.push_back({from, std::move(match), occurrence, Action::Drop, 0});
}

uint64_t PseudoSocketPair::Delay(Side from, Match match, uint32_t occurrence)
{
    std::lock_guard lock(m_Lock);
    const uint64_t held = m_NextHeld++;
    m_Rules.push_back({from, std::move(match), occurrence, Action::Delay, held});
    return held;
}

bool PseudoSocketPair::Release(uint64_t held)
{
    std::lock_guard lock(m_Lock);
    const auto found = m_Held.find(held);
    if (found == m_Held.end())
        return false;
    for (Delivery& delivery : found->second)
        m_Queue.push_back(std::move(delivery));
    m_Held.erase(found);
    std::erase_if(m_AnswerRules, [held](const Rule& rule) { return rule.held == held; });
    m_Changed.notify_all();
    return true;
}

uint64_t PseudoSocketPair::DelayAnswer(Side from, Match match, uint32_t occurrence)
{
    std::lock_guard lock(m_Lock);
    const uint64_t held = m_NextHeld++;
    m_AnswerRules.push_back({from, std::move(match), occurrence, Action::Delay, held});
    // Found by Release even before anything is held.
    m_Held[held];
    return held;
}

void PseudoSocketPair::Reorder(Side from, Match match, uint32_t occurrence)
{
    std::lock_guard lock(m_Lock);
    m_Rules.push_back({from, std::move(match), occurrence, Action::Reorder, 0});
}

void PseudoSocketPair::SetRegistration(Side side, Registration answer)
{
    std::lock_guard lock(m_Lock);
    m_Registration[side] = answer;
}

const wchar_t* PseudoSocketPair::NameOf(Side side)
{
    static const wchar_t* const names[] = {L"Alice", L"Bob", L"Carol"};
    return names[side];
}

void PseudoSocketPair::PublishFileStreams(Participants participants)
{
    // As a full synchronisation does: the participants first, then the end of it.
    for (std::size_t side = 0; side < m_SideCount; ++side) {
        m_Ends[side].manager->MarkFullSynchronisationStarted();
        for (std::size_t other = 0; participants == Participants::Listed && other < m_SideCount; ++other)
            m_Ends[side].manager->AddParticipant(*meeting::Participant(m_Ends[other].participant, 0, NameOf(Side(other))));
        m_Ends[side].manager->SynchronizationComplete();
    }
    std::lock_guard lock(m_Lock);
    m_Publishing = true;
}

void PseudoSocketPair::PublishStreamTypes(const std::set<uint32_t>& types)
{
    std::lock_guard lock(m_Lock);
    m_PublishedTypes.insert(types.begin(), types.end());
}

bool PseudoSocketPair::AnnounceFileStream(Side owner, uint32_t streamId)
{
    {
        std::lock_guard lock(m_Lock);
        if (!m_Publishing || streamId == 0 || m_Streams.count(streamId))
            return false;
        m_Streams[streamId] = {owner, kPairFileStreamType, {}, {}};
        BCommand announcement(kPairRegisterStream, BCommand::ClassMeeting);
        announcement.SetParamU32(kPairParamStreamType, kPairFileStreamType);
        announcement.SetParamBuffer(kPairParamSource, m_Ends[owner].participant.ToBuffer());
        announcement.SetParamU32(kPairParamStreamId, streamId);
        announcement.SetParamU32(kPairParamError, 0);
        Announce(announcement);
    }
    return WaitUntilIdle();
}

std::vector<PseudoSocketPair::Side> PseudoSocketPair::Subscribers(uint32_t streamId) const
{
    std::lock_guard lock(m_Lock);
    const auto found = m_Streams.find(streamId);
    if (found == m_Streams.end())
        return {};
    return {found->second.subscribers.begin(), found->second.subscribers.end()};
}

bool PseudoSocketPair::Published(uint32_t streamId) const
{
    const auto found = m_Streams.find(streamId);
    return m_Publishing && found != m_Streams.end() &&
           (found->second.type == kPairFileStreamType || m_PublishedTypes.count(found->second.type) != 0);
}

void PseudoSocketPair::Announce(const BCommand& announcement)
{
    for (std::size_t side = 0; side < m_SideCount; ++side) {
        Delivery delivery;
        delivery.to = Side(side);
        delivery.command = std::make_shared<BCommand>(announcement);
        delivery.meeting = true;
        Queue(std::move(delivery));
    }
}

bool PseudoSocketPair::WaitUntilIdle()
{
    std::unique_lock lock(m_Lock);
    return m_Changed.wait_for(lock, kPairIdleLimit, [this] { return m_Queue.empty() && !m_Running; });
}

uint64_t PseudoSocketPair::PacketsSent(Side from) const
{
    std::lock_guard lock(m_Lock);
    return m_Sent[from];
}

uint64_t PseudoSocketPair::PacketsDelivered(Side to) const
{
    std::lock_guard lock(m_Lock);
    return m_Delivered[to];
}

uint64_t PseudoSocketPair::PacketsDropped(Side from) const
{
    std::lock_guard lock(m_Lock);
    return m_Dropped[from];
}

std::vector<BCommand> PseudoSocketPair::Unroutable(Side from) const
{
    std::lock_guard lock(m_Lock);
    return m_Unroutable[from];
}

std::vector<BCommand> PseudoSocketPair::MeetingCommands(Side from) const
{
    std::lock_guard lock(m_Lock);
    return m_MeetingCommands[from];
}

bool PseudoSocketPair::OwnsStream(Side side, uint32_t streamId) const
{
    std::lock_guard lock(m_Lock);
    const auto found = m_Streams.find(streamId);
    return found != m_Streams.end() && found->second.owner == side;
}

uint32_t PseudoSocketPair::StreamOfType(Side side, uint32_t type) const
{
    std::lock_guard lock(m_Lock);
    for (const auto& [id, stream] : m_Streams)
        if (stream.owner == side && stream.type == type)
            return id;
    return 0;
}

uint32_t PseudoSocketPair::Route(BCommand& command, ReplyCallback reply)
{
    // The IPC link numbers what it sends, as the real one does.
    if (!command.HasParam(BCommand::ParamRequestId))
        command.SetParamU32(BCommand::ParamRequestId, BCommand::NextRequestId());
    const uint32_t sessionId = command.GetParamU32(BCommand::ParamSessionId).value;
    std::size_t side = 0;
    while (side < m_SideCount && m_Ends[side].sessionId != sessionId)
        ++side;
    if (side == m_SideCount)
        return 0;
    const Side from = Side(side);
    if (command.GetParamU8(BCommand::ParamCommandClass).value == BCommand::ClassMeeting)
        RouteMeetingCommand(from, command, std::move(reply));
    else
        RoutePacket(from, command, std::move(reply));
    return command.GetParamU32(BCommand::ParamRequestId).value;
}

void PseudoSocketPair::RouteMeetingCommand(Side from, BCommand& command, ReplyCallback reply)
{
    std::lock_guard lock(m_Lock);
    m_MeetingCommands[from].push_back(command);
    if (command.GetType() == kPairCloseStream) {
        const uint32_t streamId = command.GetParamU32(kPairParamStreamId).value;
        if (const auto found = m_Streams.find(streamId); found != m_Streams.end() && found->second.owner == from) {
            if (Published(streamId)) {
                BCommand closed(kPairCloseStream, BCommand::ClassMeeting);
                closed.SetParamU32(kPairParamStreamId, streamId);
                closed.SetParamU32(kPairParamError, 0);
                Announce(closed);
            }
            m_Streams.erase(found);
        }
        return;
    }
    if (command.GetType() == kPairSubscription) {
        const uint32_t streamId = command.GetParamU32(kPairParamStreamId).value;
        const auto found = m_Streams.find(streamId);
        if (!Published(streamId) || found == m_Streams.end())
            return;
        const bool subscribe = command.GetParamU8(kPairParamSubscribe).value != 0;
        // The service refuses what changes nothing, and announces nothing then.
        if (subscribe ? !found->second.subscribers.insert(from).second : found->second.subscribers.erase(from) == 0)
            return;
        BCommand notice(kPairSubscription, BCommand::ClassMeeting);
        notice.SetParamBuffer(kPairParamSource, m_Ends[from].participant.ToBuffer());
        notice.SetParamU32(kPairParamStreamId, streamId);
        notice.SetParamU8(kPairParamSubscribe, subscribe ? 1 : 0);
        notice.SetParamU32(kPairParamError, 0);
        Announce(notice);
        return;
    }
    const bool registration =
        command.GetType() == kPairRegisterStream && command.GetParamBool(BCommand::ParamStreamRegistrationFlag).value;
    if (!registration || !reply)
        return;
    Delivery answer;
    answer.reply = std::move(reply);
    if (m_Registration[from] == Registration::TimeOut) {
        answer.replyResult = rdclientbase::CallbackTimedOut;
        Queue(std::move(answer));
        return;
    }
    auto response = std::make_shared<BCommand>(kPairRegisterStream, BCommand::ClassMeeting);
    response->SetParamU32(BCommand::ParamAnsweredRequest, command.GetParamU32(BCommand::ParamRequestId).value);
    const uint32_t type = command.GetParamU32(kPairParamStreamType).value;
    response->SetParamU32(kPairParamStreamType, type);
    // The service's answer names the registering participant, as the request did.
    response->SetParamBuffer(kPairParamSource, m_Ends[from].participant.ToBuffer());
    // A private stream can only lead to another participant.
    const ParticipantIdentifier target = ParticipantIdentifier::FromBuffer(command.GetParam(kPairParamTarget));
    if (command.HasParam(kPairParamTarget) && (SideOf(target) == m_SideCount || SideOf(target) == std::size_t(from))) {
        response->SetParamU32(kPairParamError, kPairErrorRefused);
    } else {
        response->SetParamU32(kPairParamError, 0);
        const uint32_t streamId = NewStream(from, type, target);
        if (m_Registration[from] != Registration::WithoutStreamId)
            response->SetParamU32(kPairParamStreamId, streamId);
        // Every manager learns of a file stream before its owner hears the answer.
        if (Published(streamId)) {
            BCommand announcement(command);
            announcement.RemoveRoutingParams();
            announcement.SetParamU8(BCommand::ParamCommandClass, BCommand::ClassMeeting);
            announcement.SetParamBuffer(kPairParamSource, m_Ends[from].participant.ToBuffer());
            announcement.SetParamU32(kPairParamStreamId, streamId);
            announcement.SetParamU32(kPairParamError, 0);
            announcement.SetParamU32(BCommand::ParamAnsweredRequest, command.GetParamU32(BCommand::ParamRequestId).value);
            Announce(announcement);
        }
    }
    answer.replyCommand = std::move(response);
    answer.replyResult = rdclientbase::CallbackAnswered;
    QueueAnswer(from, command, std::move(answer));
}

void PseudoSocketPair::RoutePacket(Side from, const BCommand& command, ReplyCallback reply)
{
    std::lock_guard lock(m_Lock);
    ++m_Sent[from];
    const uint32_t streamId = StreamOfPacket(from, command);
    if (streamId == 0) {
        m_Unroutable[from].push_back(command);
        return;
    }
    // What the network side hands each receiving GUI.
    std::vector<Delivery> deliveries;
    const auto target = ParticipantIdentifier::FromBuffer(command.GetParam(BCommand::ParamTargetParticipant));
    for (const Side to : Recipients(from, streamId, command.GetParamU32(BCommand::ParamStreamSelector).value, target)) {
        auto arriving = std::make_shared<BCommand>(command);
        arriving->RemoveRoutingParams();
        arriving->SetParticipantId(m_Ends[from].participant);
        arriving->SetParamU32(BCommand::ParamStreamId, streamId);
        arriving->SetParamU32(BCommand::ParamSessionId, m_Ends[to].sessionId);
        deliveries.push_back({to, std::move(arriving), {}, 0, nullptr});
    }

    // Every rule that matches counts the packet; the first that reaches its occurrence takes it.
    bool taken = false;
    std::size_t taking = 0;
    for (std::size_t i = 0; i < m_Rules.size(); ++i) {
        Rule& rule = m_Rules[i];
        if (rule.from != from || (rule.match && !rule.match(command)))
            continue;
        if (rule.remaining > 1) {
            --rule.remaining;
        } else if (!taken) {
            taken = true;
            taking = i;
        }
    }
    if (taken) {
        const Rule rule = std::move(m_Rules[taking]);
        m_Rules.erase(m_Rules.begin() + static_cast<std::ptrdiff_t>(taking));
        switch (rule.action) {
        case Action::Drop:
            ++m_Dropped[from];
            break;
        case Action::Delay:
            m_Held.emplace(rule.held, std::move(deliveries));
            break;
        case Action::Reorder:
            for (Delivery& delivery : deliveries)
                m_Reordered[from].push_back(std::move(delivery));
            break;
        }
    }
    if (!taken) {
        for (Delivery& delivery : deliveries)
            Queue(std::move(delivery));
        for (Delivery& behind : m_Reordered[from])
            Queue(std::move(behind));
        m_Reordered[from].clear();
    }
    // The network side confirms a send once it has taken the command, whatever becomes of it,
    // naming the stream it took it on.
    if (!reply)
        return;
    auto confirmation = std::make_shared<BCommand>(command.GetType(), BCommand::ClassNone);
    confirmation->SetParamU32(BCommand::ParamAnsweredRequest, command.GetParamU32(BCommand::ParamRequestId).value);
    confirmation->SetParamU32(BCommand::ParamStreamId, streamId);
    QueueAnswer(from, command, {from, nullptr, std::move(reply), rdclientbase::CallbackAnswered, std::move(confirmation)});
}

void PseudoSocketPair::QueueAnswer(Side from, const BCommand& command, Delivery answer)
{
    for (auto rule = m_AnswerRules.begin(); rule != m_AnswerRules.end(); ++rule) {
        if (rule->from != from || (rule->match && !rule->match(command)))
            continue;
        // Occurrence 0 holds every matching answer until the release.
        if (rule->remaining > 1) {
            --rule->remaining;
            continue;
        }
        m_Held[rule->held].push_back(std::move(answer));
        if (rule->remaining == 1)
            m_AnswerRules.erase(rule);
        return;
    }
    Queue(std::move(answer));
}

std::vector<PseudoSocketPair::Side> PseudoSocketPair::Recipients(Side from, uint32_t streamId, uint32_t selector,
                                                                 const ParticipantIdentifier& target) const
{
    if (selector == BCommand::StreamSelectorPrivate)
        return {Side(SideOf(target))};
    std::vector<Side> sides;
    if (Published(streamId)) {
        for (const Side side : m_Streams.at(streamId).subscribers)
            if (side != from)
                sides.push_back(side);
        return sides;
    }
    for (std::size_t side = 0; side < m_SideCount; ++side)
        if (side != std::size_t(from))
            sides.push_back(Side(side));
    return sides;
}

std::size_t PseudoSocketPair::SideOf(const ParticipantIdentifier& participant) const
{
    std::size_t side = 0;
    while (side < m_SideCount && m_Ends[side].participant != participant)
        ++side;
    return side;
}

uint32_t PseudoSocketPair::StreamOfPacket(Side from, const BCommand& command)
{
    const uint32_t selector = command.GetParamU32(BCommand::ParamStreamSelector).value;
    if (selector == BCommand::StreamSelectorPrivate) {
        const auto target = ParticipantIdentifier::FromBuffer(command.GetParam(BCommand::ParamTargetParticipant));
        if (SideOf(target) == m_SideCount || SideOf(target) == std::size_t(from))
            return 0;
        const auto key = std::make_tuple(std::size_t(from), selector, target.ToUInt64());
        if (const auto found = m_ImplicitStreams.find(key); found != m_ImplicitStreams.end())
            return found->second;
        return m_ImplicitStreams[key] = NewStream(from, 0, target);
    }
    if (selector >= kFirstStandardSelector && selector <= kLastStandardSelector) {
        const auto key = std::make_tuple(std::size_t(from), selector, uint64_t(0));
        if (const auto found = m_ImplicitStreams.find(key); found != m_ImplicitStreams.end())
            return found->second;
        return m_ImplicitStreams[key] = NewStream(from, 0, {});
    }
    const uint32_t streamId = command.GetParamU32(BCommand::ParamStreamId).value;
    const auto found = m_Streams.find(streamId);
    return found != m_Streams.end() && found->second.owner == from ? streamId : 0;
}

uint32_t PseudoSocketPair::NewStream(Side owner, uint32_t type, const ParticipantIdentifier& target)
{
    while (m_Streams.count(m_NextStreamId))
        ++m_NextStreamId;
    const uint32_t streamId = m_NextStreamId++;
    m_Streams[streamId] = {owner, type, target, {}};
    return streamId;
}

void PseudoSocketPair::Queue(Delivery delivery)
{
    m_Queue.push_back(std::move(delivery));
    m_Changed.notify_all();
}

void PseudoSocketPair::Run()
{
    std::unique_lock lock(m_Lock);
    for (;;) {
        m_Changed.wait(lock, [this] { return m_Stopping || !m_Queue.empty(); });
        if (m_Stopping)
            return;
        Delivery next = std::move(m_Queue.front());
        m_Queue.pop_front();
        m_Running = true;
        lock.unlock();
        // Receivers and callbacks may send again: nothing of the pair is held while they run.
        const bool packet = next.command != nullptr && !next.meeting;
        const Side to = next.to;
        if (next.meeting)
            m_Ends[to].manager->Received_MeetingCommand(next.command);
        else if (packet)
            m_Ends[to].socket->Deliver(next.command);
        if (next.reply)
            next.reply(next.replyCommand, next.replyResult);
        next = {};
        lock.lock();
        if (packet)
            ++m_Delivered[to];
        m_Running = false;
        m_Changed.notify_all();
    }
}

} // namespace rdtest
