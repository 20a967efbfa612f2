/*
 * Runs the command side of one meeting. A command is decoded, tied to the participant its sender's
 * session stands for and dispatched; a data packet goes to the stream it names once its sender
 * proves to be the owner's session. Commands from a session that has not joined wait in a bounded
 * queue and run after its join. Participants, streams, records and that queue share one recursive
 * lock, as methods that hold it call others that take it. Completion handlers travel with their
 * command, and answers leave through a participant's router or, for a sender without one,
 * directly.
 */
#include "network/MeetingControl.h"
#include "core/LittleEndian.h"

#include "core/BCommand.h"
#include "core/CCommand.h"
#include "core/CCommandType.h"
#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "ipc/CDeadlineTimer.h"
#include "ipc/CIOService.h"
#include "network/DataStreamRouter.h"
#include "network/IRemoteSender.h"
#include "network/MeetingFactories.h"
#include "network/ParticipantRouter.h"
#include "platform/MonotonicClock.h"
#include "session/DataStream.h"
#include "transport/PostCompletionHandlers.h"

#include <boost/asio/error.hpp>
#include <boost/format.hpp>

#include <sstream>

namespace rdasiolib {

namespace {

// Numbers the controls of this process from 1 upwards, so that the log lines of several meetings
// can be told apart. The mutex lets controls be constructed on different threads without two
// getting the same number.
uint64_t NextInstanceNumber()
{
    static std::mutex lock;
    static uint64_t counter = 0;
    std::lock_guard<std::mutex> guard(lock);
    return ++counter;
}


} // namespace

CMeetingControl::CMeetingControl(uint32_t mode, uint32_t sessionNumber,
                                 std::shared_ptr<IStreamWriterFactory> writerFactory,
                                 std::shared_ptr<IStreamReaderFactory> readerFactory,
                                 std::shared_ptr<IParticipantRouterFactory> routerFactory,
                                 std::shared_ptr<CPriorizedCommandFactory> commandFactory, uint32_t reportTag)
    : m_SessionNumber(sessionNumber),
      m_WriterFactory(std::move(writerFactory)),
      m_ReaderFactory(std::move(readerFactory)),
      m_RouterFactory(std::move(routerFactory)),
      m_ControlMode(mode),
      m_CommandFactory(std::move(commandFactory)),
      m_EndTimer(std::make_unique<rdhelper::CDeadlineTimer>(*rdhelper::CIOService::GetIOService())),
      m_CreatedAt(static_cast<uint32_t>(rdplatform::MonotonicClock::NowMilliseconds())),
      m_InstanceNumber(NextInstanceNumber()),
      m_ReportTag(reportTag)
{
    // The limiter's callback captures a copy of the name instead of the control, so it does not
    // depend on the control's lifetime. LogName() reads m_InstanceNumber, which is why the limiter
    // is made here, after the members are set.
    const std::wstring name = LogName();
    m_LogLimiter = std::make_unique<rdhelper::LogRepeatLimiter>([name] { return name; });
}

// Takes no lock: once the destructor runs, no other owner is left to reach the queue.
CMeetingControl::~CMeetingControl()
{
    m_EndTimer->Cancel();
    // Senders that never joined: their commands were not run.
    for (HeldCommand& held : m_Held)
        if (held.first || held.second)
            PostCompletionHandlers(std::move(held.first), std::move(held.second), Refused());
}

std::wstring CMeetingControl::LogName() const
{
    return L"CMeetingControl[" + std::to_wstring(m_InstanceNumber) + L"]";
}

// One code for all refusals, so that a handler can tell a command that was not run from one that
// was. CmdMeetingControl and Execute start from it and change it to success only when the command
// has gone through.
const boost::system::error_code& CMeetingControl::Refused()
{
    static const boost::system::error_code code(14, boost::system::system_category());
    return code;
}

// Takes a null sender too, so that refusal messages can be built without a check of their own.
std::wstring CMeetingControl::SessionIdText(const SenderPtr& sender)
{
    return sender ? std::to_wstring(sender->GetRemoteSessionId()) : std::wstring(L"none");
}

rdhelper::ParticipantIdentifier CMeetingControl::IdParam(const rdhelper::BCommand& command, uint8_t id)
{
    return ParticipantIdentifier::FromBuffer(command.GetParam(id));
}

std::wstring CMeetingControl::IdText(const ParticipantIdentifier& id)
{
    return L"[" + std::to_wstring(static_cast<uint32_t>(id.GetHigh())) + L"," + std::to_wstring(id.GetLow()) + L"]";
}

// Milliseconds since the control was created, the time base of the participant records. Unsigned
// subtraction gives the right result across a wrap of the 32-bit clock: created at 0xFFFFFFF0 and
// asked at 0x10, it returns 0x20, or 32 ms. After 2^32 ms, about 49.7 days, the count starts again
// at 0.
uint32_t CMeetingControl::Now() const
{
    return static_cast<uint32_t>(rdplatform::MonotonicClock::NowMilliseconds()) - m_CreatedAt;
}

// Lets any sender through, a null one included. The question is asked before a byte is decoded;
// the checks that depend on the participant come later, in AcceptActingParticipant.
bool CMeetingControl::IsSenderAccepted(SenderPtr)
{
    return true;
}

void CMeetingControl::SetMode(uint32_t mode)
{
    m_ControlMode = mode;
}

void CMeetingControl::OnBecameOrganizer(const RouterPtr&) {}

// Dispatch copies the pointer under the same lock, so a commit already running keeps the replaced
// handler alive until it is done.
void CMeetingControl::SetStreamCommitHandler(std::shared_ptr<IStreamCommitHandler> handler)
{
    std::lock_guard<std::recursive_mutex> lock(m_ParticipantLock);
    m_CommitHandler = std::move(handler);
}

// Only writes the log line. The caller still has to return its refusal and see that the handlers
// are completed.
void CMeetingControl::Refuse(const wchar_t* line, const std::wstring& text)
{
    RD_LOG_LIMITED(*m_LogLimiter, line, rdhelper::LogLevel::Error, LogName() + text);
}

// ---- Entry points ----

void CMeetingControl::CmdMeetingControl(const rdhelper::CCommand& command, const SenderPtr& sender,
                                        const SenderPtr& partner, bool replay, Handler first, Handler second)
{
    // Every handler completes once: refused and undecodable commands with error 14.
    boost::system::error_code outcome = Refused();
    try {
        if (!IsSenderAccepted(sender)) {
            Refuse(L"denied", L"::CmdMeetingControl(): denied, RemoteSessionID " + SessionIdText(sender));
        } else {
            rdhelper::BCommand decoded;
            const int32_t used = command.GetLength() == 0
                                     ? 0
                                     : decoded.TryDeserialize(command.GetData(), static_cast<int32_t>(command.GetLength()));
            // The whole command must decode. An empty one counts as 0 bytes used and fails, and so
            // does one with bytes left over: of 40 bytes, 36 decoded is a failure.
            if (used <= 0 || static_cast<uint32_t>(used) != command.GetLength()) {
                RD_LOG_LIMITED(*m_LogLimiter, L"deserialize", rdhelper::LogLevel::Error,
                               boost::wformat(L"CMeetingControl::CmdMeetingControl() deserialize CCommand: len=%1% "
                                              L"deserialized=%2%") %
                                   command.GetLength() % used);
            } else if (!replay && decoded.GetParamBool(kParamMark).value &&
                       decoded.GetType() != MeetingStreamCommit && decoded.GetType() != MeetingPRRemovePartner) {
                // Marked by another meeting control: not executed here.
                if (partner) {
                    // The bytes go on as they came, with the mark still set. The partner's sender
                    // gets empty handlers, so the caller's own complete with success at once and
                    // do not wait for the transmission. With replay set, or for the two types
                    // exempted above, a marked command is executed here instead.
                    partner->SendCommand(command, {}, {}, IRemoteSender::kActiveCarrier);
                    outcome = {};
                } else {
                    RD_LOG_LIMITED(*m_LogLimiter, L"other meeting control", rdhelper::LogLevel::Warning,
                                   LogName() +
                                       L"::CmdMeetingControl(): Received CCommand from other MeetingControl for "
                                       L"unknown partner: " +
                                       decoded.ToString());
                }
            } else {
                // Execute now answers for the handlers: it completes them or moves them into the
                // queue of held commands. Going on to the completion below would complete them a
                // second time or too early.
                Execute(decoded, sender, first, second);
                return;
            }
        }
    } catch (const std::exception& e) {
        // The outcome is still error 14 here, so a command that throws while it is checked,
        // decoded or passed on ends like a refused one.
        RD_LOG_LIMITED(*m_LogLimiter, L"exception", rdhelper::LogLevel::Error,
                       LogName() + L"::CmdMeetingControl(): " + rdhelper::Utf82WString(e.what()));
    }
    PostCompletionHandlers(std::move(first), std::move(second), outcome);
}

// Runs one decoded command, whether it has just arrived or comes out of the queue, and acts on the
// verdict of AcceptActingParticipant. It catches exceptions itself, so that in ReplayHeld a
// command that throws does not stop the ones behind it.
void CMeetingControl::Execute(rdhelper::BCommand& command, const SenderPtr& sender, Handler& first, Handler& second)
{
    boost::system::error_code outcome = Refused();
    bool joined = false;
    try {
        switch (AcceptActingParticipant(command, sender)) {
        case Acting::Accepted:
            Dispatch(command, sender);
            outcome = {};
            // Reached only if Dispatch did not throw. The replay waits until the join's own
            // handlers have been posted, which puts the join's completion ahead of those of the
            // commands that waited for it.
            joined = command.GetType() == MeetingAddParticipant;
            break;
        case Acting::HeldForJoin:
            // Once the command is held, the queue owns its handlers. Completing them here would
            // report an end to a command that has not run yet.
            if (HoldForJoin(command, sender, first, second))
                return;
            break;
        case Acting::Refused:
            break;
        }
    } catch (const std::exception& e) {
        RD_LOG_LIMITED(*m_LogLimiter, L"exception", rdhelper::LogLevel::Error,
                       LogName() + L"::CmdMeetingControl(): " + rdhelper::Utf82WString(e.what()));
    }
    PostCompletionHandlers(std::move(first), std::move(second), outcome);
    if (joined)
        ReplayHeld(sender);
}

// Moves the command's handlers into the queue and returns true, or leaves them untouched and
// returns false, so that Execute can complete them. Each call first sweeps out what has waited too
// long. No timer does this, so an overdue command still runs if its sender joins before the next
// sweep.
bool CMeetingControl::HoldForJoin(const rdhelper::BCommand& command, const SenderPtr& sender, Handler& first,
                                  Handler& second)
{
    const std::size_t bytes = command.GetWritableSize();
    const uint64_t now = rdplatform::MonotonicClock::NowMilliseconds();
    std::size_t commands = 0;
    std::size_t senderCommands = 0;
    std::size_t senderBytes = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(m_ParticipantLock);
        // A sender that has gone never joins, and one that has not joined in time is not waited for.
        for (auto it = m_Held.begin(); it != m_Held.end();) {
            if (!it->sender.expired() &&
                now - it->heldAt < static_cast<uint64_t>(kHeldForJoinTimeout.count())) {
                // Counted during the sweep, so the limits per sender see only commands that are
                // still waiting.
                if (it->sender.lock() == sender) {
                    ++senderCommands;
                    senderBytes += it->bytes;
                }
                ++it;
                continue;
            }
            if (it->first || it->second)
                PostCompletionHandlers(std::move(it->first), std::move(it->second), Refused());
            // The total must lose exactly what the entry added when it was queued, here and in
            // ReplayHeld, or the room computed below would drift away from what the queue holds.
            m_HeldBytes -= it->bytes;
            it = m_Held.erase(it);
        }
        commands = m_Held.size();
        // The sizes are compared with the room left, not added to the totals, so a very large size
        // cannot overflow a sum. With a limit of 1000 bytes and 900 held, 100 more fit and 101 do
        // not. The subtractions count on totals that stay within their limits, which holds because
        // nothing larger than the remaining room is admitted.
        if (commands < kMaxHeldCommands && bytes <= kMaxHeldBytes - m_HeldBytes &&
            senderCommands < kMaxHeldCommandsPerSender && bytes <= kMaxHeldBytesPerSender - senderBytes) {
            m_HeldBytes += bytes;
            // The queue refers to the sender weakly, so waiting commands do not keep the sender of
            // a closed session alive. The sweep and ReplayHeld have to lock that reference to
            // compare it.
            m_Held.push_back(HeldCommand{command, sender, bytes, std::move(first), std::move(second), now});
            RD_LOG_LIMITED(*m_LogLimiter, L"held for the join", rdhelper::LogLevel::Info,
                           LogName() + L"::CmdMeetingControl(): held until its sender joins, RemoteSessionID " +
                               SessionIdText(sender) + L", " + command.ToString());
            return true;
        }
    }
    Refuse(L"no participant", L"::CmdMeetingControl(): refused, the sender has no participant, " +
                                  std::to_wstring(senderCommands) + L" of its commands are held and " +
                                  std::to_wstring(commands) + L" commands wait for joins, RemoteSessionID " + SessionIdText(sender) + L", " +
                                  command.ToString());
    return false;
}

// Takes the sender's commands out of the queue under the lock and runs them, in the order they
// arrived, after releasing it. Running them inside the loop could change the queue under its
// iterator.
void CMeetingControl::ReplayHeld(const SenderPtr& sender)
{
    std::deque<HeldCommand> mine;
    {
        std::lock_guard<std::recursive_mutex> lock(m_ParticipantLock);
        // A join can be dispatched without leaving a participant behind. The commands then stay
        // queued, as AcceptActingParticipant would only have them held again.
        if (m_Held.empty() || !FindParticipantBySender(sender))
            return;
        for (auto it = m_Held.begin(); it != m_Held.end();) {
            if (it->sender.lock() != sender) {
                ++it;
                continue;
            }
            m_HeldBytes -= it->bytes;
            mine.push_back(std::move(*it));
            it = m_Held.erase(it);
        }
    }
    // A held command is never a join, so this does not recurse.
    for (HeldCommand& held : mine)
        Execute(held.command, sender, held.first, held.second);
}

std::size_t CMeetingControl::GetHeldCount() const
{
    std::lock_guard<std::recursive_mutex> lock(m_ParticipantLock);
    return m_Held.size();
}

// Settles for whom a command speaks. The session decides, not the source the command names: the
// participant is looked up by sender and then compared with the named one. If the session of
// participant A sends MeetingCloseStream naming B, it is refused; naming nobody, it has A filled
// in as its source. That is why the command is not const.
CMeetingControl::Acting CMeetingControl::AcceptActingParticipant(rdhelper::BCommand& command, const SenderPtr& sender)
{
    const uint8_t type = command.GetType();
    // Acting by their sender, or only logged.
    if (type == MeetingPRRemovePartner || type == MeetingEndSession)
        return Acting::Accepted;
    // Held over the whole decision, so the participants cannot change between the look-up by
    // sender and the one by name.
    std::lock_guard<std::recursive_mutex> lock(m_ParticipantLock);
    const RouterPtr acting = FindParticipantBySender(sender);
    const ParticipantIdentifier named = ParticipantIdentifier::FromBuffer(command.GetParam(kParamSource));
    const std::wstring what = L", RemoteSessionID " + SessionIdText(sender) + L", " + command.ToString() + L", named " +
                              IdText(named);
    if (type == MeetingAddParticipant) {
        // One session stands for one participant. FindParticipantBySender returns the first match,
        // so a second participant on the same session would never be found as the acting one.
        if (!acting)
            return Acting::Accepted;
        Refuse(L"second join", L"::CmdMeetingControl(): refused a join from the session of participant " +
                                   IdText(acting->GetId()) + what);
        return Acting::Refused;
    }
    if (!acting) {
        // A sender without a participant is only told that it is unknown; whatever else it sends
        // waits for its join, which it may have sent behind it.
        if ((type == MeetingRegisterStream || type == MeetingStreamCommit) && !HasParticipant(named))
            return Acting::Accepted;
        return Acting::HeldForJoin;
    }
    const ParticipantIdentifier actingId = acting->GetId();
    // Restarts and resets of cached streams come from this control only: relayed, they would make
    // an owner start its stream anew on a participant's word.
    if (type == MeetingRestartCachedStream || type == MeetingResetCachedStream) {
        Refuse(L"control only", L"::CmdMeetingControl(): refused, participant " + IdText(actingId) +
                                    L" sent a command only the meeting control sends" + what);
        return Acting::Refused;
    }
    // A relayed command's source is whoever sent it, whatever it names.
    if (named == ParticipantIdentifier() || IsRelayed(type)) {
        // Overwriting the source makes it agree with the session for whatever reads it behind
        // Dispatch.
        command.SetParamBuffer(kParamSource, actingId.ToBuffer());
        return Acting::Accepted;
    }
    if (named == actingId)
        return Acting::Accepted;
    Refuse(L"other participant",
           L"::CmdMeetingControl(): refused, participant " + IdText(actingId) + L" acts for another" + what);
    return Acting::Refused;
}

// Lists the types that have a case of their own in Dispatch; any other number, an unknown one
// included, counts as relayed. The two lists have to stay in step: a type with a case there but
// missing here would have a wrong source silently replaced where it should be refused.
bool CMeetingControl::IsRelayed(uint8_t type)
{
    switch (type) {
    case MeetingRegisterStream:
    case MeetingCloseStream:
    case MeetingSubscribeStream:
    case MeetingAddParticipant:
    case MeetingRemoveParticipant:
    case MeetingStreamCommit:
    case MeetingChangeRole:
    case MeetingEndSession:
    case MeetingPRRemovePartner:
        return false;
    default:
        return true;
    }
}

// Expects a command that AcceptActingParticipant has let through and does not compare its source
// with the sender again. A return without an exception counts as success in Execute, whatever the
// handler decided about the command.
void CMeetingControl::Dispatch(rdhelper::BCommand& command, const SenderPtr& sender)
{
    switch (command.GetType()) {
    case MeetingRegisterStream:
        Received_MeetingRegisterStream(command, sender);
        break;
    case MeetingCloseStream:
        Received_MeetingCloseStream(command);
        break;
    case MeetingSubscribeStream:
        Received_MeetingSubscribeStream(command);
        break;
    case MeetingAddParticipant:
        Received_MeetingAddParticipant(command, sender);
        break;
    case MeetingRemoveParticipant:
        Received_MeetingRemoveParticipant(command);
        break;
    case MeetingStreamCommit: {
        // Copied under the lock and called outside it, so a long commit does not block the meeting
        // and a handler replaced meanwhile lives until its call ends. With no handler set, the
        // commit is dropped and still completes with success.
        std::shared_ptr<IStreamCommitHandler> handler;
        {
            std::lock_guard<std::recursive_mutex> lock(m_ParticipantLock);
            handler = m_CommitHandler;
        }
        if (handler)
            handler->HandleCommit(command, sender);
        break;
    }
    case MeetingChangeRole:
        Received_MeetingChangeRole(command);
        break;
    case MeetingEndSession:
        Received_MeetingEndSession(command, sender);
        break;
    case MeetingPRRemovePartner:
        Received_MeetingPRRemovePartner(command, sender);
        break;
    default:
        Received_UnknownMeetingCommand(command);
        break;
    }
}

// Checks a packet from the smallest read upwards: enough bytes for the header length, a plausible
// header, a known stream, the right sender. Each early exit completes both handlers with error 14
// itself, since nothing further down will.
void CMeetingControl::CmdDataStream(const rdhelper::CCommand& command, const SenderPtr& sender, bool,
                                    Handler first, Handler second)
{
    const uint32_t length = command.GetLength();
    // The header length takes the first two bytes, so a command of 0 or 1 byte cannot be read at
    // all.
    if (length <= 1) {
        RD_LOG_LIMITED(*m_LogLimiter, L"cmd.ulLength", rdhelper::LogLevel::Error,
                       boost::wformat(L"%1%::CmdDataStream(): cmd.ulLength=%2%") % LogName() % length);
        PostCompletionHandlers(std::move(first), std::move(second), Refused());
        return;
    }
    const uint8_t* payload = command.GetData();
    const uint16_t headerLength = rdhelper::ReadLittleEndian<uint16_t>(payload);
    if (headerLength < kDataStreamHeaderSizeV1) {
        RD_LOG_LIMITED(*m_LogLimiter, L"headerlen", rdhelper::LogLevel::Error,
                       boost::wformat(L"%1%::CmdDataStream(): headerlen=%2% smaller than tDataStreamHeaderSizeV1") %
                           LogName() % headerLength);
        PostCompletionHandlers(std::move(first), std::move(second), Refused());
        return;
    }
    // Equality is refused too: a header of 40 bytes in a command of 40 leaves no data for the
    // stream.
    if (headerLength >= length) {
        RD_LOG_LIMITED(*m_LogLimiter, L"but headerlen", rdhelper::LogLevel::Error,
                       boost::wformat(L"%1%::CmdDataStream(): cmd.ulLength=%2%, but headerlen=%3%") % LogName() %
                           length % headerLength);
        PostCompletionHandlers(std::move(first), std::move(second), Refused());
        return;
    }
    // The ID occupies bytes 8 to 11, so this read relies on kDataStreamHeaderSizeV1 being at least
    // 12.
    const uint32_t streamId = rdhelper::ReadLittleEndian<uint32_t>(payload + 8);
    const StreamPtr stream = GetStream(streamId);
    if (!stream) {
        RD_LOG_LIMITED(*m_LogLimiter, L"invalid StreamID", rdhelper::LogLevel::Warning,
                       boost::wformat(L"%1%::CmdDataStream(): invalid StreamID=%2%, discarding %3% bytes") % LogName() %
                           streamId % length);
        PostCompletionHandlers(std::move(first), std::move(second), Refused());
        return;
    }
    // Only the owner's session sends on a stream.
    const RouterPtr owner = stream->GetOwner();
    // Knowing a stream's ID is not enough to send on it, and a stream without an owner takes data
    // from nobody.
    if (!owner || !owner->IsRemoteSession(sender)) {
        RD_LOG_LIMITED(*m_LogLimiter, L"not the owner", rdhelper::LogLevel::Error,
                       boost::wformat(L"%1%::CmdDataStream(): StreamID=%2% from RemoteSessionID %3%, not its owner's, "
                                      L"discarding %4% bytes") %
                           LogName() % streamId % SessionIdText(sender) % length);
        PostCompletionHandlers(std::move(first), std::move(second), Refused());
        return;
    }
    // From here the stream answers for the handlers.
    stream->HandleDataStreamPacket(command, payload, std::move(first), std::move(second));
}

// ---- Look-ups ----

CMeetingControl::StreamPtr CMeetingControl::GetStream(uint32_t streamId) const
{
    // The caller gets a shared_ptr of its own, so the stream stays usable after the lock is
    // released, even if it is taken out of the map meanwhile.
    std::lock_guard<std::recursive_mutex> lock(m_ParticipantLock);
    const auto found = m_Streams.find(streamId);
    return found == m_Streams.end() ? StreamPtr() : found->second;
}

bool CMeetingControl::HasStream(uint32_t streamId) const
{
    std::lock_guard<std::recursive_mutex> lock(m_ParticipantLock);
    return m_Streams.count(streamId) != 0;
}

CMeetingControl::RouterPtr CMeetingControl::FindParticipant(const ParticipantIdentifier& id) const
{
    std::lock_guard<std::recursive_mutex> lock(m_ParticipantLock);
    const auto found = m_Participants.find(id);
    return found == m_Participants.end() ? RouterPtr() : found->second;
}

bool CMeetingControl::HasParticipant(const ParticipantIdentifier& id) const
{
    std::lock_guard<std::recursive_mutex> lock(m_ParticipantLock);
    return m_Participants.count(id) != 0;
}

// Asks one router after another whether the session is its own, since the map is keyed by
// participant and not by session. A null sender is answered before the search and matches nobody.
CMeetingControl::RouterPtr CMeetingControl::FindParticipantBySender(const SenderPtr& sender) const
{
    if (!sender)
        return {};
    std::lock_guard<std::recursive_mutex> lock(m_ParticipantLock);
    for (const auto& [id, router] : m_Participants)
        if (router->IsRemoteSession(sender))
            return router;
    return {};
}

// Returns a snapshot, so a caller can go through it without the lock and change the participants
// on the way, as EndMeeting does. A router in it may have left the meeting by the time it is used.
std::vector<CMeetingControl::RouterPtr> CMeetingControl::GetParticipants() const
{
    std::lock_guard<std::recursive_mutex> lock(m_ParticipantLock);
    std::vector<RouterPtr> routers;
    routers.reserve(m_Participants.size());
    for (const auto& entry : m_Participants)
        routers.push_back(entry.second);
    return routers;
}

std::size_t CMeetingControl::GetParticipantCount() const
{
    std::lock_guard<std::recursive_mutex> lock(m_ParticipantLock);
    return m_Participants.size();
}

std::vector<uint32_t> CMeetingControl::GetStreamIds() const
{
    std::lock_guard<std::recursive_mutex> lock(m_ParticipantLock);
    std::vector<uint32_t> ids;
    ids.reserve(m_Streams.size());
    for (const auto& entry : m_Streams)
        ids.push_back(entry.first);
    return ids;
}

// Returns the value after the increment, so concurrent callers get different numbers. Relaxed
// order is enough, as the counter does not guard other data.
uint32_t CMeetingControl::NextCommandNumber()
{
    return m_CommandCounter.fetch_add(1, std::memory_order_relaxed) + 1;
}

// ---- Command builders ----

rdhelper::CCommand CMeetingControl::ToMeetingControlCCommand(rdhelper::BCommand command)
{
    // The mark is what CmdMeetingControl looks for at the receiving end: a control that finds it
    // passes the command on instead of executing it. Commands carrying the replay parameter go out
    // as they are.
    if (!command.GetParamBool(kParamReplay).value)
        command.SetParamBool(kParamMark, true);
    rdhelper::CCommand wire;
    const uint32_t size = command.GetWritableSize();
    command.SerializeInto(wire.AssignUninitialised(kMeetingControlCommand, size));
    return wire;
}

// Sets no mark, unlike ToMeetingControlCCommand, and so leaves the command unchanged.
rdhelper::CCommand CMeetingControl::ToMeetingAuthenticationCCommand(const rdhelper::BCommand& command)
{
    rdhelper::CCommand wire;
    const uint32_t size = command.GetWritableSize();
    command.SerializeInto(wire.AssignUninitialised(kMeetingAuthenticationCommand, size));
    return wire;
}

// Builds the announcement from the stored stream alone, so its source is the one recorded there,
// whoever the announcement is sent for.
rdhelper::BCommand CMeetingControl::MakeRegisterStreamCommand(const rdhelper::DataStream& stream)
{
    rdhelper::BCommand command(MeetingRegisterStream, rdhelper::BCommand::ClassMeeting);
    command.SetParamU32(kParamStreamId, stream.streamId);
    command.SetParamBuffer(kParamSource, stream.source.ToBuffer());
    command.SetParamU32(100, stream.type);
    command.SetParamU8(101, stream.priority);
    command.SetParamBool(102, stream.flag102);
    command.SetParamBool(103, stream.flag103);
    command.SetParamU32(105, stream.value105);
    command.SetParamBool(106, stream.isCached);
    command.SetParamBool(104, stream.isPrivate);
    command.SetParamUInt64(107, stream.requiredFeatures);
    return command;
}

// Writes the record in a fixed little-endian layout: ID (8 bytes), roles (1), text length (1), the
// text, joined (4), left (4), removed (1). Only the low 8 bits of the roles are kept. The order of
// the put calls is the format, so a reader depends on it.
std::vector<uint8_t> CMeetingControl::SerializeParticipantRecord(const ParticipantRecord& record)
{
    // UTF-16LE of the text, cut to a whole number of code units within the bound.
    std::vector<uint8_t> text;
    for (wchar_t c : record.connection) {
        const uint32_t code = static_cast<uint32_t>(c);
        uint16_t units[2];
        std::size_t count = 1;
        // Characters above 0xFFFF become a surrogate pair where wchar_t is wide enough to hold
        // them. For 0x1F600 the offset is 0xF600, whose upper bits 0x3D give 0xD83D and whose
        // lower ten bits 0x200 give 0xDE00. Values beyond 0x10FFFF turn into 0xFFFD.
        if (code >= 0x10000 && code <= 0x10FFFF) {
            units[0] = static_cast<uint16_t>(0xD800 + ((code - 0x10000) >> 10));
            units[1] = static_cast<uint16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
            count = 2;
        } else {
            units[0] = code > 0xFFFF ? 0xFFFD : static_cast<uint16_t>(code);
        }
        // Both halves of a pair are measured together, so the cut does not fall between them: with
        // 2 bytes of room left, a character that needs 4 ends the text.
        if (text.size() + 2 * count > kMaxConnectionTextBytes)
            break;
        for (std::size_t i = 0; i < count; ++i) {
            text.push_back(static_cast<uint8_t>(units[i] & 0xFF));
            text.push_back(static_cast<uint8_t>(units[i] >> 8));
        }
    }
    std::vector<uint8_t> out;
    // 19 is the sum of the fixed fields, 8 + 1 + 1 + 4 + 4 + 1.
    out.reserve(19 + text.size());
    auto put = [&out](uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    };
    put(record.id.ToUInt64(), 8);
    put(record.roles & 0xFF, 1);
    // Counts bytes, not characters: three plain letters give 6. The single byte can hold the
    // length only while kMaxConnectionTextBytes is at most 255.
    put(text.size(), 1);
    out.insert(out.end(), text.begin(), text.end());
    put(record.joined, 4);
    put(record.left, 4);
    put(record.removed ? 1 : 0, 1);
    return out;
}

// ---- Ways of answering ----

bool CMeetingControl::SendToParticipant(const rdhelper::CCommand& command, const RouterPtr& participant)
{
    // A missing participant is logged and reported as false, so a caller can hand over the result
    // of a look-up without testing it.
    if (participant)
        return participant->SendCCommand(command);
    RD_LOG_LIMITED(*m_LogLimiter, L"SendToParticipant", rdhelper::LogLevel::Error,
                   boost::wformat(L"%1%::SendToParticipant(): !participant, CCommand %2%, Length %3% Bytes") %
                       LogName() % rdhelper::GetCCommandName(command.GetType()) % command.GetLength());
    return false;
}

// Works on its own copy, so a request can serve as the base of its answer while the caller's
// command keeps its parameters.
bool CMeetingControl::SendAnswer(rdhelper::BCommand command, const RouterPtr& participant, uint32_t result)
{
    command.SetParamU32(kParamResult, result);
    return SendToParticipant(ToMeetingControlCCommand(std::move(command)), participant);
}

// Serializes once and sends the same bytes to all receivers. EndMeeting passes an empty identifier
// to leave nobody out.
void CMeetingControl::SendResultToOthers(rdhelper::BCommand command, uint32_t result,
                                         const ParticipantIdentifier& excluded)
{
    command.SetParamU32(kParamResult, result);
    const rdhelper::CCommand wire = ToMeetingControlCCommand(std::move(command));
    // Stays locked during the sends, so SendCCommand must not wait for another thread that needs
    // this lock.
    std::lock_guard<std::recursive_mutex> lock(m_ParticipantLock);
    for (const auto& [id, router] : m_Participants)
        if (id != excluded)
            router->SendCCommand(wire);
}

// Answers a sender that may have no participant, and so no router to send through. A null sender
// is ignored.
void CMeetingControl::SendDirectAnswer(rdhelper::BCommand command, const SenderPtr& sender, uint32_t result)
{
    if (!sender)
        return;
    command.SetParamU32(kParamResult, result);
    const rdhelper::CCommand wire = ToMeetingControlCCommand(std::move(command));
    // Senders without a participant have no queue to bound what waits for them; these answers are
    // bounded together instead.
    const uint32_t length = wire.GetLength();
    // Adds first and tests afterwards, in one atomic step, so two threads cannot both take the
    // last of the room. With a limit of 1000 and 950 waiting, an answer of 60 brings the count to
    // 1010, is taken off again and dropped.
    if (m_DirectAnswerBytes.fetch_add(length) + length > kMaxDirectAnswerBytes) {
        m_DirectAnswerBytes.fetch_sub(length);
        RD_LOG_LIMITED(*m_LogLimiter, L"direct answers", rdhelper::LogLevel::Error,
                       LogName() + L"::SendDirectAnswer(): too many answers waiting, RemoteSessionID " +
                           SessionIdText(sender));
        return;
    }
    // The completion holds the control weakly, so answers still under way do not keep a finished
    // meeting alive. If the control has gone, there is no count left to correct.
    std::weak_ptr<CMeetingControl> weak = weak_from_this();
    sender->SendCommand(
        wire,
        [weak, length](const boost::system::error_code&) {
            if (const auto self = weak.lock())
                self->m_DirectAnswerBytes.fetch_sub(length);
        },
        {}, IRemoteSender::kActiveCarrier);
}

// ---- Participant records ----

CMeetingControl::ParticipantRecord* CMeetingControl::RecordOf(ParticipantIdentifier id, const wchar_t* caller)
{
    // Finds the record for an ID or creates it, so a participant that comes back under the same ID
    // continues its earlier record. The method takes no lock: callers hold it for as long as they
    // use the returned pointer.
    auto found = m_Records.find(id);
    if (found != m_Records.end())
        return &found->second;
    // Only a new ID meets the limit; records that exist go on being updated. The caller gets null
    // and has to skip its entry.
    if (m_Records.size() >= kMaxParticipantRecords) {
        RD_LOG_LIMITED(*m_LogLimiter, L"records full", rdhelper::LogLevel::Warning,
                       LogName() + L"::" + caller + L"(): " + std::to_wstring(kMaxParticipantRecords) +
                           L" participant records kept, Participant" + IdText(id) + L" not recorded");
        return nullptr;
    }
    ParticipantRecord& record = m_Records.emplace(id, ParticipantRecord{}).first->second;
    record.id = id;
    return &record;
}

void CMeetingControl::RecordParticipantJoined(const RouterPtr& participant)
{
    if (!participant)
        return;
    std::lock_guard<std::recursive_mutex> lock(m_ParticipantLock);
    ParticipantRecord* record = RecordOf(participant->GetId(), L"RecordParticipantJoined");
    if (!record)
        return;
    record->roles = participant->GetRoles();
    record->joined = Now();
    record->connection = GetConnectionDescription(participant->GetRemoteSession());
}

// Has to run while the router still knows its session, because the connection text is read again
// here. Roles are refreshed too, so the record shows them as they were at the end.
void CMeetingControl::RecordParticipantLeft(const RouterPtr& participant, bool removed)
{
    if (!participant)
        return;
    std::lock_guard<std::recursive_mutex> lock(m_ParticipantLock);
    ParticipantRecord* record = RecordOf(participant->GetId(), L"RecordParticipantLeft");
    if (!record)
        return;
    record->left = Now();
    record->removed = removed;
    record->roles = participant->GetRoles();
    record->connection = GetConnectionDescription(participant->GetRemoteSession());
}

void CMeetingControl::RecordParticipantRoles(const RouterPtr& participant)
{
    if (!participant)
        return;
    std::lock_guard<std::recursive_mutex> lock(m_ParticipantLock);
    if (ParticipantRecord* record = RecordOf(participant->GetId(), L"RecordParticipantRoles"))
        record->roles = participant->GetRoles();
}

// RecordParticipantLeft takes the lock again inside this loop, which works because the mutex is
// recursive.
void CMeetingControl::RecordAllParticipantsLeft(bool removed)
{
    std::lock_guard<std::recursive_mutex> lock(m_ParticipantLock);
    for (const auto& entry : m_Participants)
        RecordParticipantLeft(entry.second, removed);
}

// Sees only the count at the moment of the call, so it has to run after a participant was added.
// The comparison is strict and keeps the first time a peak was reached: counts of 3, 5 and 5 leave
// the time of the first 5.
void CMeetingControl::UpdatePeakStatistics()
{
    std::lock_guard<std::recursive_mutex> lock(m_ParticipantLock);
    if (m_PeakParticipantCount < m_Participants.size()) {
        m_TimeToPeak = Now();
        m_PeakParticipantCount = static_cast<uint32_t>(m_Participants.size());
    }
}

uint32_t CMeetingControl::GetPeakParticipantCount() const
{
    std::lock_guard<std::recursive_mutex> lock(m_ParticipantLock);
    return m_PeakParticipantCount;
}

uint32_t CMeetingControl::GetTimeToPeak() const
{
    std::lock_guard<std::recursive_mutex> lock(m_ParticipantLock);
    return m_TimeToPeak;
}

std::vector<CMeetingControl::ParticipantRecord> CMeetingControl::GetParticipantRecords() const
{
    std::lock_guard<std::recursive_mutex> lock(m_ParticipantLock);
    std::vector<ParticipantRecord> records;
    records.reserve(m_Records.size());
    for (const auto& entry : m_Records)
        records.push_back(entry.second);
    return records;
}

// ---- The end of the meeting ----

bool CMeetingControl::IsLastOrganizer(const RouterPtr& participant) const
{
    // A participant that is null or no organizer cannot be the last one. The search below leaves
    // it out by its ID, so the answer is the same whether or not it is still in the map.
    if (!participant || !participant->IsOrganizer())
        return false;
    const ParticipantIdentifier id = participant->GetId();
    std::lock_guard<std::recursive_mutex> lock(m_ParticipantLock);
    for (const auto& [otherId, router] : m_Participants)
        if (otherId != id && router->IsOrganizer())
            return false;
    return true;
}

// Calling this again while the timer runs starts the full delay anew.
void CMeetingControl::StartEndMeetingTimer()
{
    std::lock_guard<std::recursive_mutex> lock(m_ParticipantLock);
    // Setting the expiry cancels a wait still pending; its handler sees the error and does nothing.
    m_EndTimer->ExpiresAfter(std::chrono::duration_cast<rdhelper::CDeadlineTimer::Clock::duration>(kEndMeetingDelay));
    m_EndTimerPending = true;
    // The handler owns a shared_ptr, so the control stays alive until the wait has ended, whether
    // by timeout or by cancellation.
    m_EndTimer->AsyncWait(
        [self = shared_from_this()](const boost::system::error_code& error) { self->EndMeetingTimer(error); });
}

// Clearing the flag matters as much as the cancel: a handler that is already queued with success
// can no longer be cancelled, and without the flag it would end the meeting.
void CMeetingControl::CancelEndMeetingTimer()
{
    std::lock_guard<std::recursive_mutex> lock(m_ParticipantLock);
    m_EndTimerPending = false;
    m_EndTimer->Cancel();
}

bool CMeetingControl::IsEndMeetingTimerPending() const
{
    std::lock_guard<std::recursive_mutex> lock(m_ParticipantLock);
    return m_EndTimerPending;
}

// Tells a true timeout from three others: an error means a cancelled wait, a cleared flag a cancel
// that came too late, and an expiry in the future a restart. With a delay of 60 s, a wait due at
// 60 whose timer is restarted just then finds the expiry at 120 and leaves the meeting alone.
void CMeetingControl::EndMeetingTimer(const boost::system::error_code& error)
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_ParticipantLock);
        // A wait replaced by a later one, or cancelled, is not the meeting's end.
        if (error || !m_EndTimerPending ||
            m_EndTimer->Expiry() > rdhelper::CDeadlineTimer::Clock::now())
            return;
        // Cleared under the lock, so one timeout ends the meeting once. The lock is released
        // before EndMeeting sends and removes.
        m_EndTimerPending = false;
    }
    RD_LOG(rdhelper::LogLevel::Warning, LogName() + L"::EndMeetingTimer(): Timeout");
    EndMeeting(false);
}

// Tells everyone that the meeting is over and then removes them one by one. The announcement has
// to come first, since SendResultToOthers reaches only those still in the participant map. The
// flag picks both the value sent, 1 for an immediate end or 2 for the timer, and the reason given
// for the removals.
void CMeetingControl::EndMeeting(bool endedNow)
{
    rdhelper::BCommand end(MeetingEndSession, rdhelper::BCommand::ClassMeeting);
    end.SetParamU32(kParamValue, endedNow ? 1 : 2);
    SendResultToOthers(std::move(end), ResultSuccess, ParticipantIdentifier());
    const uint32_t reason = endedNow ? ReasonMeetingEndedNow : ReasonMeetingEndedByTimer;
    for (const RouterPtr& router : GetParticipants())
        RemoveParticipant(router, true, reason, false);
}

} // namespace rdasiolib
