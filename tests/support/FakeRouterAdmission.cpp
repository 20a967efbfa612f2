// The fake router's admitted meetings: organizer, challenged joiners, the organizer's results
// routed to the joiners, and the routing among the members once they are in.
#include "support/FakeRouter.h"

#include "core/ByteArrayTuple.h"
#include "core/CParticipant.h"
#include "core/LittleEndian.h"
#include "core/ToCCommands.h"
#include "network/MeetingControl.h"

#include <cryptopp/pwdbased.h>
#include <cryptopp/sha.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace rdtest {
namespace {
namespace admission {

// Class 8 in CMD_MEETING_AUTHENTICATION.
constexpr uint8_t kClass = 8;
constexpr uint8_t kTypeRequest = 1;
constexpr uint8_t kTypeResult = 2;
constexpr uint8_t kTypeChallenge = 4;
constexpr uint8_t kTypeProof = 5;
constexpr uint8_t kParamState = 100;
// Number 100 is used by several command types at once, as are 101 and 102, so a parameter number
// means something only together with the type of its command. Check the type before reading one:
// 100 in a request is the state, in a result the outcome, in a lock the new lock setting.
constexpr uint8_t kParamResult = 100;
constexpr uint8_t kParamChallenge = 100;
constexpr uint8_t kParamProof = 100;
constexpr uint8_t kParamSession = 101;
constexpr uint8_t kParamClient = 102;
constexpr uint8_t kParamCapabilities = 105;
constexpr uint8_t kParamNoPseudoRouter = 107;
constexpr uint8_t kParamVersions = 111;
constexpr uint32_t kStateLogin = 2;
constexpr uint32_t kResultAdmitted = 3;
constexpr uint32_t kResultOrganizerThere = 7;
constexpr uint32_t kMeetingVersions = 25;
// AdmissionProof and TakeProof write this length as a plain 32 in their array types, so a change
// here has to be made there too.
constexpr std::size_t kProofSize = 32;
constexpr unsigned kProofRounds = 1000;

// The meeting kind (byte 43 of the request) of an organizer: with session mode.
constexpr uint32_t kKindOrganizer = 3;

// CMD_ENDSESSION: a tag and the reason, both 16 bits.
constexpr uint16_t kEndSessionTag = 4;
constexpr uint16_t kReasonRefused = 17;
constexpr uint16_t kReasonLockedMeeting = 27;

// The organizer's lock and the people waiting at a locked meeting.
constexpr uint8_t kTypeLock = 12;
constexpr uint8_t kTypeWaiting = 13;
constexpr uint8_t kParamLocked = 100;
constexpr uint8_t kParamWaitingAction = 100;
constexpr uint8_t kParamWaitingParticipant = 101;
constexpr uint8_t kParamWaitingName = 102;
constexpr uint8_t kParamWaitingAccount = 104;
constexpr uint32_t kWaitingAdded = 1;
constexpr uint32_t kWaitingRemoved = 2;
constexpr uint32_t kWaitingAccepted = 3;
constexpr uint32_t kWaitingDenied = 4;
// Second half of the identifier WaitingParticipant builds. It is the same for everyone waiting, so
// the client ID alone tells them apart.
constexpr int32_t kWaitingParticipantLow = 1;


// The 64-bit target starts at byte 8 and ends with the header at byte 16. A command that passes
// the length check in RouteDirectedData therefore holds a whole target field.
constexpr uint32_t kDirectedHeaderSize = 16;
constexpr uint32_t kDirectedTargetAt = 8;
// All bits set addresses the whole meeting. RouteDirectedData treats a target of 0 the same way.
constexpr uint64_t kDirectedToAll = ~uint64_t(0);
// The 32-bit stream ID fills bytes 8 to 11, so the length check in RouteStreamPacket covers the
// read of it.
constexpr uint32_t kStreamHeaderSize = 12;
constexpr uint32_t kStreamIdAt = 8;

constexpr uint8_t kMeetingJoin = 4;

// The statistics record: class 3, type 68.
constexpr uint8_t kStatisticsClass = 3;
constexpr uint8_t kStatisticsType = 68;
constexpr uint8_t kParamMeetingNumber = 1;
constexpr uint8_t kParamPeak = 2;
constexpr uint8_t kParamControlNumber = 3;
constexpr uint8_t kParamEntries = 4;
constexpr uint8_t kParamTimeToPeak = 6;
constexpr uint8_t kParamOptionValue = 8;
constexpr uint32_t kOptionValue = 1;
constexpr const wchar_t* kConnectionText = L"router";

// What a link only tells the router; nothing of it goes to another link.
bool StaysOnItsHop(uint16_t type)
{
    // ServeAdmittedLink tests this before anything else, so these commands are swallowed without a
    // note, even from a link that is not a member yet.
    switch (type) {
    case rdhelper::CMD_IDENTIFY:
    case rdhelper::CMD_REQUESTCONNECT:
    case rdhelper::CMD_CONNECTTOWAITINGTHREAD:
    case rdhelper::CMD_SESSIONMODE:
    case rdhelper::CMD_ACK:
    case rdhelper::CMD_REQUEST_UDP_TO_ROUTER:
        return true;
    default:
        return false;
    }
}

// The end of a session: a member's goes no further than the router, the organizer's to all.
bool EndsTheSession(uint16_t type)
{
    // The organizer's commands of these types also reach links that are still joining, while its
    // other commands go to members alone.
    return type == rdhelper::CMD_ENDSESSION || type == rdhelper::CMD_DISCONNECT || type == rdhelper::CMD_TIMEOUT ||
           type == rdhelper::CMD_DISCONNECT_SWITCHEDTOUDP;
}

// Turns the text into UTF-16 bytes, low byte first, without a terminator. Where wchar_t has 32
// bits, a character above 0xFFFF becomes a surrogate pair: 0x1F600 less 0x10000 is 0xF600, which
// gives the units 0xD83D and 0xDE00 and so the bytes 3D D8 00 DE. Where wchar_t has 16 bits, the
// units are already split and pass through unchanged.
std::string Utf16Le(const std::wstring& text)
{
    std::string bytes;
    const auto unit = [&bytes](uint32_t value) {
        bytes.push_back(char(value & 0xff));
        bytes.push_back(char(value >> 8 & 0xff));
    };
    for (const wchar_t c : text) {
        const uint32_t point = uint32_t(c);
        if (point > 0xFFFF) {
            unit(0xD800 + ((point - 0x10000) >> 10));
            unit(0xDC00 + ((point - 0x10000) & 0x3FF));
        } else {
            unit(point);
        }
    }
    return bytes;
}

// One link of the proof chain: PBKDF2 with HMAC-SHA1 over the secret, salted with the SHA-1 digest
// of the number's four little-endian bytes. Both sides must hash the number in this byte order, or
// their keys differ.
std::array<uint8_t, kProofSize> Derive(const uint8_t* secret, std::size_t length, uint32_t saltValue)
{
    uint8_t saltBytes[4];
    rdhelper::WriteLittleEndian(saltBytes, saltValue);
    uint8_t salt[CryptoPP::SHA1::DIGESTSIZE];
    CryptoPP::SHA1().CalculateDigest(salt, saltBytes, sizeof saltBytes);
    std::array<uint8_t, kProofSize> key{};
    // The 0 is the purpose byte of the library's common interface, which PBKDF2 does not use.
    CryptoPP::PKCS5_PBKDF2_HMAC<CryptoPP::SHA1>().DeriveKey(key.data(), key.size(), 0, secret, length, salt,
                                                            sizeof salt, kProofRounds);
    return key;
}

// Parses a command's payload as a BCommand and yields nothing unless the parser consumes exactly
// the whole payload, so trailing bytes count as unreadable. Empty payloads and lengths beyond
// INT32_MAX are turned down first, because the parser takes a signed length.
std::optional<rdhelper::BCommand> Read(const rdhelper::CCommand& command)
{
    const uint32_t length = command.GetLength();
    rdhelper::BCommand read;
    if (length == 0 || length > uint32_t(INT32_MAX) ||
        read.TryDeserialize(command.GetData(), int32_t(length)) != int32_t(length))
        return std::nullopt;
    return read;
}

} // namespace admission
} // namespace

// Chains three derivations, each keyed with the result before it: the password with the meeting's
// salt, then the client ID, then the challenge. The order matters, and since the client ID and
// challenge go in, a proof fits one client and one challenge only.
std::array<uint8_t, 32> FakeRouter::AdmissionProof(const std::wstring& password, uint32_t salt, uint32_t clientId,
                                                    uint32_t challenge)
{
    const std::string units = admission::Utf16Le(password);
    const auto first = admission::Derive(reinterpret_cast<const uint8_t*>(units.data()), units.size(), salt);
    const auto second = admission::Derive(first.data(), first.size(), clientId);
    return admission::Derive(second.data(), second.size(), challenge);
}

// Switches the router to serving meetings and stores the password, salt and attempt limit that
// TakeProof works with. This has to happen before a link can answer a challenge.
void FakeRouter::AdmitMeetings(Admission admission)
{
    std::lock_guard held(m_Lock);
    m_ServeMeetings = true;
    m_Admission = std::move(admission);
}

// Keeps one answer for each registration type; a later call for the same type replaces the earlier
// one.
void FakeRouter::AnswerStreamRegistrations(uint32_t type, StreamAnswer answer)
{
    std::lock_guard held(m_Lock);
    m_StreamAnswers[type] = answer;
}

std::vector<uint32_t> FakeRouter::BlockedClients() const
{
    std::lock_guard held(m_Lock);
    return {m_Blocked.begin(), m_Blocked.end()};
}

// Link indexes of the members, with the organizer among them but not the joiners still being
// admitted. The result is empty for an unknown number and also once the meeting is over, because
// AdmittedLinkEnded erases it.
std::vector<std::size_t> FakeRouter::MembersOf(uint32_t meeting) const
{
    std::lock_guard held(m_Lock);
    const auto found = m_Admitted.find(meeting);
    if (found == m_Admitted.end())
        return {};
    return {found->second.members.begin(), found->second.members.end()};
}

std::vector<std::size_t> FakeRouter::MemberLinks() const
{
    std::vector<std::size_t> links;
    std::lock_guard held(m_Lock);
    for (const auto& [number, meeting] : m_Admitted)
        links.insert(links.end(), meeting.members.begin(), meeting.members.end());
    // The links were gathered meeting by meeting, so the indexes of different meetings may be out
    // of order until this sort.
    std::sort(links.begin(), links.end());
    return links;
}

// Returns a copy of the reports gathered so far. They are kept apart from the meetings and so
// outlive them.
std::vector<rdhelper::BCommand> FakeRouter::MeetingReports() const
{
    std::lock_guard held(m_Lock);
    return m_Reports;
}

// Blocks until at least this many reports exist or kWaitLimit has passed, and returns false in the
// second case. AdmittedLinkEnded wakes it after storing a report.
bool FakeRouter::WaitForMeetingReports(std::size_t count)
{
    std::unique_lock held(m_Lock);
    return m_Changed.wait_for(held, kWaitLimit, [&] { return m_Reports.size() >= count; });
}

void FakeRouter::UdpForClientOnly(uint32_t clientId)
{
    std::lock_guard held(m_Lock);
    m_UdpClient = clientId;
}

// Without a chosen client every link is served. With one, a link has to have identified itself as
// that client, so a link with no known ID is not served. It takes no lock itself: the caller must
// hold m_Lock.
bool FakeRouter::UdpServes(std::size_t index) const
{
    if (!m_UdpClient)
        return true;
    const auto id = m_LinkIds.find(index);
    return id != m_LinkIds.end() && id->second == *m_UdpClient;
}

// Uses the steady clock, so a change of the system time does not shift the times in the report.
// The 32-bit result wraps after about 49.7 days.
uint32_t FakeRouter::MillisecondsSince(const AdmittedMeeting& meeting) const
{
    return uint32_t(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - meeting.began).count());
}

// Only queues the command together with its link. The sending is left to whoever owns the list, as
// in EndAdmittedLink, where it happens after m_Lock is released.
void FakeRouter::SendAuthentication(std::size_t index, const rdhelper::BCommand& command, Sends& sends)
{
    const rdhelper::ByteArrayTuple bytes = command.Serialize();
    sends.emplace_back(m_Links.at(index),
                       rdhelper::CCommand(rdhelper::CMD_MEETING_AUTHENTICATION, bytes.data.get(), bytes.length));
}

// Enters a link into a meeting, creating the meeting on the first use of its number. An organizer
// becomes a member at once; anyone else becomes a joiner and must answer a challenge, then be
// admitted by the organizer. The caller must hold m_Lock.
void FakeRouter::AdmitLink(std::size_t index, uint32_t source, uint32_t number, uint32_t kind, Sends& sends)
{
    AdmittedMeeting& meeting = m_Admitted[number];
    meeting.number = number;
    m_AdmittedLinks[index] = number;
    // A link that has identified itself counts under that ID; otherwise the source given by the
    // caller stands in.
    const auto identified = m_LinkIds.find(index);
    const uint32_t clientId = identified != m_LinkIds.end() ? identified->second : source;
    // Arrivals hold each client once, in order of first arrival, and MeetingReport follows that
    // order. A client that comes back on another link keeps its first joining time.
    if (std::find(meeting.arrivals.begin(), meeting.arrivals.end(), clientId) == meeting.arrivals.end()) {
        meeting.arrivals.push_back(clientId);
        meeting.attendees[clientId].joined = MillisecondsSince(meeting);
    }
    const std::string at = "meeting " + std::to_string(number) + ": link " + std::to_string(index) + " of " +
                           std::to_string(clientId);
    if (kind == admission::kKindOrganizer) {
        // An organizer whose link has ended no longer holds the place, so a new one may take it.
        // While it lives, a second organizer gets a result instead of a seat: its link stays tied
        // to the meeting but is neither member nor joiner.
        if (meeting.organizer && !m_Ended.at(*meeting.organizer)) {
            rdhelper::BCommand result(admission::kTypeResult, admission::kClass);
            result.SetParamU32(admission::kParamResult, admission::kResultOrganizerThere);
            SendAuthentication(index, result, sends);
            NoteMeeting(at + " asks as a second organizer, refused");
            return;
        }
        meeting.organizer = index;
        meeting.members.insert(index);
        meeting.peak = std::max(meeting.peak, meeting.members.size());
        rdhelper::BCommand result(admission::kTypeResult, admission::kClass);
        result.SetParamU32(admission::kParamResult, admission::kResultAdmitted);
        result.SetParamBool(admission::kParamNoPseudoRouter, true);
        result.SetParamU32(admission::kParamVersions, admission::kMeetingVersions);
        SendAuthentication(index, result, sends);
        NoteMeeting(at + " organizes it");
        // Joiners may have proved the password before there was an organizer to ask; their
        // requests go out now.
        AskOrganizer(meeting, sends);
        return;
    }
    // The entry must exist before the calls below, because both Refuse and Challenge look it up
    // with at().
    Joiner& joiner = meeting.joiners[index];
    joiner.clientId = clientId;
    const auto flags = m_LinkFlags.find(index);
    // Bits in m_ClearedCapabilities are taken out of what the link announced: flags 7 with 2
    // cleared reach the organizer as 5. A link without known flags counts as 0.
    joiner.capabilities = (flags != m_LinkFlags.end() ? flags->second : 0) & ~m_ClearedCapabilities;
    if (m_Blocked.count(clientId)) {
        NoteMeeting(at + " is blocked, refused");
        Refuse(meeting, index, false, sends);
        return;
    }
    NoteMeeting(at + " joins");
    Challenge(meeting, index, sends);
}

// Gives a joiner a fresh random number to prove the password against. It replaces any earlier one,
// so only an answer to the latest challenge can succeed.
void FakeRouter::Challenge(AdmittedMeeting& meeting, std::size_t index, Sends& sends)
{
    Joiner& joiner = meeting.joiners.at(index);
    uint32_t value = 0;
    // Draws again on 0, so a challenge sent out is never zero.
    while (value == 0)
        value = uint32_t(m_Challenges());
    joiner.challenge = value;
    rdhelper::BCommand challenge(admission::kTypeChallenge, admission::kClass);
    challenge.SetParamU32(admission::kParamChallenge, value);
    SendAuthentication(index, challenge, sends);
    NoteMeeting("meeting " + std::to_string(meeting.number) + ": link " + std::to_string(index) + " challenged, " +
                std::to_string(joiner.failures) + " failed before");
}

// Ends a joiner's attempt with CMD_ENDSESSION and marks the client as removed for the report. The
// joiner must still be in the meeting's list; it is left there, and a caller that wants it gone
// erases it afterwards, as TakeDecision does.
void FakeRouter::Refuse(AdmittedMeeting& meeting, std::size_t index, bool block, Sends& sends, uint16_t reason)
{
    Joiner& joiner = meeting.joiners.at(index);
    // With no challenge open, a proof that still arrives is dropped by TakeProof.
    joiner.challenge.reset();
    if (block)
        m_Blocked.insert(joiner.clientId);
    Attendee& attendee = meeting.attendees[joiner.clientId];
    attendee.removed = true;
    // Setting the time here also keeps AdmittedLinkEnded from overwriting it when the link closes
    // later.
    attendee.left = MillisecondsSince(meeting);
    uint8_t payload[4];
    // Both halves are little-endian: tag 4 with reason 27 gives the bytes 04 00 1B 00.
    rdhelper::WriteLittleEndian<uint16_t>(payload, admission::kEndSessionTag);
    rdhelper::WriteLittleEndian<uint16_t>(payload + 2, reason);
    sends.emplace_back(m_Links.at(index), rdhelper::CCommand(rdhelper::CMD_ENDSESSION, payload, sizeof payload));
    NoteMeeting("meeting " + std::to_string(meeting.number) + ": link " + std::to_string(index) + " ended with reason " +
                std::to_string(reason) + (block ? ", client " + std::to_string(joiner.clientId) + " blocked" : ""));
}

// Asks the organizer about every joiner that has proved the password, is not held at the lock and
// has not been asked about before. The asked flag makes repeated calls harmless, so it is called
// after each event that may free a joiner: organizer arrival, good proof, unlocking, accepted
// decision. Without a live organizer nothing is marked, and the joiners stay due for a later call.
void FakeRouter::AskOrganizer(AdmittedMeeting& meeting, Sends& sends)
{
    if (!meeting.organizer || m_Ended.at(*meeting.organizer))
        return;
    for (auto& [link, joiner] : meeting.joiners) {
        if (!joiner.passed || joiner.asked || joiner.waiting || m_Ended.at(link))
            continue;
        joiner.asked = true;
        rdhelper::BCommand request(admission::kTypeRequest, admission::kClass);
        request.SetParamU32(admission::kParamState, admission::kStateLogin);
        // The session ID is how the answer finds its way back: TakeResult compares it with those
        // of the joiners asked about.
        request.SetParamUInt64(admission::kParamSession, SessionIdOf(link));
        request.SetParamU32(admission::kParamClient, joiner.clientId);
        request.SetParamU32(admission::kParamCapabilities, joiner.capabilities);
        SendAuthentication(*meeting.organizer, request, sends);
        NoteMeeting("meeting " + std::to_string(meeting.number) + ": organizer asked to admit link " +
                    std::to_string(link) + ", capabilities " + std::to_string(joiner.capabilities));
    }
}

// Checks a joiner's answer to its open challenge. A right proof leads to the organizer, or to
// waiting if the meeting is locked; a wrong one leads to a new challenge or, at the attempt limit,
// to a refusal that blocks the client.
void FakeRouter::TakeProof(AdmittedMeeting& meeting, std::size_t index, const rdhelper::BCommand& answer, Sends& sends)
{
    const std::string at = "meeting " + std::to_string(meeting.number) + ": link " + std::to_string(index);
    const auto found = meeting.joiners.find(index);
    if (found == meeting.joiners.end() || !found->second.challenge) {
        NoteMeeting(at + " answered no challenge, dropped");
        return;
    }
    Joiner& joiner = found->second;
    const std::array<uint8_t, 32> expected =
        AdmissionProof(m_Admission->password, m_Admission->salt, joiner.clientId, *joiner.challenge);
    // A challenge is used up by its first answer, right or wrong. The expected proof is computed
    // beforehand because it needs the value cleared here.
    joiner.challenge.reset();
    const rdhelper::ByteArrayTuple proof = answer.GetParam(admission::kParamProof);
    // The length is compared first, so memcmp never reads past a shorter proof.
    if (proof.length == expected.size() && std::memcmp(proof.data.get(), expected.data(), expected.size()) == 0) {
        joiner.passed = true;
        NoteMeeting(at + " proved the password");
        // The organizer is told that someone waits, but gets no admission request yet. That
        // follows from TakeDecision or from unlocking in TakeLock.
        if (meeting.locked) {
            joiner.waiting = true;
            TellWaiting(meeting, joiner, admission::kWaitingAdded, sends);
            NoteMeeting(at + " waits at the locked meeting");
            return;
        }
        AskOrganizer(meeting, sends);
        return;
    }
    ++joiner.failures;
    NoteMeeting(at + " failed its proof, " + std::to_string(joiner.failures) + " failed");
    // With a limit of 3, the first two wrong proofs bring new challenges and the third blocks the
    // client ID. A limit of 0 means no limit. The block is by client, so AdmitLink also refuses
    // the same client on a new link.
    if (m_Admission->attempts != 0 && joiner.failures >= m_Admission->attempts) {
        Refuse(meeting, index, true, sends);
        return;
    }
    Challenge(meeting, index, sends);
}

// Builds the same identifier for the same client each time, which lets TakeDecision match the
// organizer's answer to the joiner it was told about.
rdhelper::ParticipantIdentifier FakeRouter::WaitingParticipant(uint32_t clientId)
{
    return rdhelper::ParticipantIdentifier(clientId, admission::kWaitingParticipantLow);
}

// Tells the organizer that someone was added to, or removed from, those waiting. Without a live
// organizer it does nothing, and the joiner's own waiting flag is the caller's to set or clear.
void FakeRouter::TellWaiting(AdmittedMeeting& meeting, const Joiner& joiner, uint32_t action, Sends& sends)
{
    if (!meeting.organizer || m_Ended.at(*meeting.organizer))
        return;
    rdhelper::BCommand waiting(admission::kTypeWaiting, admission::kClass);
    waiting.SetParamU32(admission::kParamWaitingAction, action);
    waiting.SetParamBuffer(admission::kParamWaitingParticipant, WaitingParticipant(joiner.clientId).ToBuffer());
    // A joiner has no name of its own yet: its ID stands for it.
    waiting.SetParamString(admission::kParamWaitingName, std::to_wstring(joiner.clientId));
    waiting.SetParamU32(admission::kParamWaitingAccount, 0);
    SendAuthentication(*meeting.organizer, waiting, sends);
}

// Sets the lock from the organizer's command. Locking affects joiners that prove the password from
// then on; those already asked about go on as before.
void FakeRouter::TakeLock(AdmittedMeeting& meeting, const rdhelper::BCommand& command, Sends& sends)
{
    meeting.locked = command.GetParamBool(admission::kParamLocked).value;
    NoteMeeting("meeting " + std::to_string(meeting.number) + ": " + (meeting.locked ? "locked" : "unlocked"));
    if (meeting.locked)
        return;
    // Unlocked: whoever waited is asked about as anyone else.
    for (auto& [link, joiner] : meeting.joiners)
        if (joiner.waiting) {
            // The flag must be cleared before the AskOrganizer call below, which skips joiners
            // that are still waiting.
            joiner.waiting = false;
            TellWaiting(meeting, joiner, admission::kWaitingRemoved, sends);
        }
    AskOrganizer(meeting, sends);
}

// Applies the organizer's decision on one waiting joiner. Accepting does not make it a member: it
// only goes on to the usual request, and TakeResult admits it. Decisions with another action, or
// for someone not waiting or already gone, are dropped.
void FakeRouter::TakeDecision(AdmittedMeeting& meeting, const rdhelper::BCommand& command, Sends& sends)
{
    const std::string at = "meeting " + std::to_string(meeting.number) + ": ";
    const uint32_t action = command.GetParamU32(admission::kParamWaitingAction).value;
    const rdhelper::ParticipantIdentifier participant =
        rdhelper::ParticipantIdentifier::FromBuffer(command.GetParam(admission::kParamWaitingParticipant));
    const auto joiner = std::find_if(meeting.joiners.begin(), meeting.joiners.end(), [&](const auto& entry) {
        return entry.second.waiting && WaitingParticipant(entry.second.clientId) == participant;
    });
    if (joiner == meeting.joiners.end() || m_Ended.at(joiner->first) ||
        (action != admission::kWaitingAccepted && action != admission::kWaitingDenied)) {
        NoteMeeting(at + "decision " + std::to_string(action) + " on nobody waiting, dropped");
        return;
    }
    const std::size_t link = joiner->first;
    joiner->second.waiting = false;
    // Sent for both outcomes, since the joiner stops waiting either way.
    TellWaiting(meeting, joiner->second, admission::kWaitingRemoved, sends);
    if (action == admission::kWaitingAccepted) {
        NoteMeeting(at + "the organizer admits link " + std::to_string(link));
        AskOrganizer(meeting, sends);
        return;
    }
    NoteMeeting(at + "the organizer turns link " + std::to_string(link) + " away");
    // Refuse looks the joiner up, so it has to run before the erase. The client is not blocked and
    // may try again.
    Refuse(meeting, link, false, sends, admission::kReasonLockedMeeting);
    meeting.joiners.erase(joiner);
}

// Passes the organizer's result on to the joiner it names and, if that result admits, turns the
// joiner into a member. The command is taken by value because the organizer's client ID is written
// into it before it goes on.
void FakeRouter::TakeResult(AdmittedMeeting& meeting, std::size_t index, rdhelper::BCommand result, Sends& sends)
{
    const std::string at = "meeting " + std::to_string(meeting.number) + ": ";
    const rdhelper::ParamResult<uint64_t> session = result.GetParamUInt64(admission::kParamSession);
    const auto joiner = std::find_if(meeting.joiners.begin(), meeting.joiners.end(), [&](const auto& entry) {
        return entry.second.asked && SessionIdOf(entry.first) == session.value;
    });
    // The length check keeps a missing or odd-sized session parameter from matching a joiner by
    // its value alone.
    if (session.length != 8 || joiner == meeting.joiners.end() || m_Ended.at(joiner->first)) {
        NoteMeeting(at + "a result for no joiner asked about, dropped");
        return;
    }
    // Copied out because the joiner is erased below while its link index is still needed.
    const std::size_t link = joiner->first;
    const uint32_t value = result.GetParamU32(admission::kParamResult).value;
    const auto organizer = m_LinkIds.find(index);
    result.SetParamU32(admission::kParamClient, organizer != m_LinkIds.end() ? organizer->second : 0);
    SendAuthentication(link, result, sends);
    NoteMeeting(at + "result " + std::to_string(value) + " for link " + std::to_string(link) +
                (result.HasParam(103) ? " with a key" : " without a key"));
    // A joiner that is turned down leaves the list and is reported as removed. Its link is not
    // closed here.
    if (value != admission::kResultAdmitted) {
        Attendee& attendee = meeting.attendees[joiner->second.clientId];
        attendee.removed = true;
        attendee.left = MillisecondsSince(meeting);
        meeting.joiners.erase(joiner);
        return;
    }
    meeting.joiners.erase(joiner);
    meeting.members.insert(link);
    // Only a new high counts, so the time stays that of the first moment the peak was reached:
    // going from 3 members to 2 and back to 3 changes nothing.
    if (meeting.members.size() > meeting.peak) {
        meeting.peak = meeting.members.size();
        meeting.msToPeak = MillisecondsSince(meeting);
    }
    // Applies only when UDP is limited to one client and this link belongs to it. The start is
    // queued here rather than carried out.
    if (m_Udp && m_UdpClient && UdpServes(link))
        m_UdpStartsDue.push_back(link);
}

// Forwards directed data inside the meeting. Members may address one session or everyone, while a
// joiner not yet admitted reaches the organizer alone, whatever target it wrote.
void FakeRouter::RouteDirectedData(AdmittedMeeting& meeting, std::size_t index, const rdhelper::CCommand& command,
                                   Sends& sends)
{
    const std::string at = "meeting " + std::to_string(meeting.number) + ": link " + std::to_string(index);
    if (command.GetLength() < admission::kDirectedHeaderSize) {
        NoteMeeting(at + " sent directed data shorter than its header, dropped");
        return;
    }
    const uint64_t target = rdhelper::ReadLittleEndian<uint64_t>(command.GetData() + admission::kDirectedTargetAt);
    // Sends a copy with the target field rewritten. Members and joiners receive 0 there; the
    // organizer, when it gets a joiner's data, finds that joiner's session ID and so knows whom to
    // answer.
    const auto deliver = [&](std::size_t to, uint64_t named) {
        std::vector<uint8_t> bytes(command.GetData(), command.GetData() + command.GetLength());
        rdhelper::WriteLittleEndian<uint64_t>(bytes.data() + admission::kDirectedTargetAt, named);
        sends.emplace_back(m_Links.at(to), rdhelper::CCommand(rdhelper::CMD_DATA_DIRECTED, bytes.data(),
                                                              uint32_t(bytes.size())));
    };
    const bool fromMember = meeting.members.count(index) != 0;
    if (!fromMember) {
        if (meeting.joiners.count(index) && meeting.organizer)
            deliver(*meeting.organizer, SessionIdOf(index));
        return;
    }
    // A single session is looked for among the joiners first, where only the organizer may reach
    // it, then among the other members. A sender naming its own session matches nothing, and its
    // data is dropped with a note.
    if (target != admission::kDirectedToAll && target != 0) {
        for (const auto& [link, joiner] : meeting.joiners)
            if (SessionIdOf(link) == target && index == meeting.organizer)
                return deliver(link, 0);
        for (const std::size_t link : meeting.members)
            if (SessionIdOf(link) == target && link != index)
                return deliver(link, 0);
        NoteMeeting(at + " sent directed data for no session of the meeting, dropped");
        return;
    }
    // Joiners are left out: data for everyone goes to the admitted members except the sender.
    for (const std::size_t link : meeting.members)
        if (link != index)
            deliver(link, 0);
}

// Relays a stream packet unchanged to each subscriber of its stream, provided the sending link
// owns that stream. Packets shorter than the header are dropped silently.
void FakeRouter::RouteStreamPacket(AdmittedMeeting& meeting, std::size_t index, const rdhelper::CCommand& command,
                                   Sends& sends)
{
    if (command.GetLength() < admission::kStreamHeaderSize)
        return;
    const uint32_t id = rdhelper::ReadLittleEndian<uint32_t>(command.GetData() + admission::kStreamIdAt);
    const Meeting& routing = meeting.routing;
    const bool owned = std::any_of(routing.streams.begin(), routing.streams.end(),
                                   [&](const MeetingStream& stream) { return stream.id == id && stream.owner == index; });
    if (!owned) {
        // The set remembers each pair of link and stream, so a run of stray packets leaves one
        // note instead of one per packet. The relayed pairs below work the same way.
        if (meeting.strayStreams.insert({index, id}).second)
            NoteMeeting("meeting " + std::to_string(meeting.number) + ": link " + std::to_string(index) +
                        " sends packets of stream " + std::to_string(id) + ", not its own, dropped");
        return;
    }
    for (const auto& [stream, link] : routing.subscriptions)
        if (stream == id) {
            if (meeting.relayedStreams.insert({id, link}).second)
                NoteMeeting("meeting " + std::to_string(meeting.number) + ": stream " + std::to_string(id) +
                            " of link " + std::to_string(index) + " reaches link " + std::to_string(link));
            sends.emplace_back(m_Links.at(link), command);
        }
}

// Dispatches a command from a link that AdmitLink has tied to a meeting; at() throws for any
// other. The order of the tests is the admission rule: authentication and directed data come
// before the membership check because joiners need both to get in, and everything after it is for
// members.
void FakeRouter::ServeAdmittedLink(std::size_t index, const rdhelper::CCommand& command, Sends& sends)
{
    AdmittedMeeting& meeting = m_Admitted.at(m_AdmittedLinks.at(index));
    const uint16_t type = command.GetType();
    const bool member = meeting.members.count(index) != 0;
    const std::string at = "meeting " + std::to_string(meeting.number) + ": link " + std::to_string(index);
    if (admission::StaysOnItsHop(type))
        return;
    if (type == rdhelper::CMD_MEETING_AUTHENTICATION) {
        const std::optional<rdhelper::BCommand> received = admission::Read(command);
        if (!received || received->GetParamU8(rdhelper::BCommand::ParamCommandClass).value != admission::kClass) {
            NoteMeeting(at + " sent an unreadable authentication command");
            return;
        }
        // A proof is taken from any link and checked by TakeProof; lock, decision and result count
        // only from the organizer. An empty organizer equals no index, so without one they end in
        // the dropped note.
        if (received->GetType() == admission::kTypeProof)
            TakeProof(meeting, index, *received, sends);
        else if (received->GetType() == admission::kTypeLock && index == meeting.organizer)
            TakeLock(meeting, *received, sends);
        else if (received->GetType() == admission::kTypeWaiting && index == meeting.organizer)
            TakeDecision(meeting, *received, sends);
        else if (received->GetType() == admission::kTypeResult && index == meeting.organizer)
            TakeResult(meeting, index, *received, sends);
        else
            NoteMeeting(at + " sent authentication type " + std::to_string(received->GetType()) + ", dropped");
        return;
    }
    if (type == rdhelper::CMD_DATA_DIRECTED) {
        RouteDirectedData(meeting, index, command, sends);
        return;
    }
    if (!member) {
        NoteMeeting(at + " is not in the meeting, its command of type " + std::to_string(type) + " dropped");
        return;
    }
    if (type == rdhelper::CMD_MEETING_CONTROL) {
        const std::optional<rdhelper::BCommand> received = admission::Read(command);
        if (!received) {
            NoteMeeting(at + " sent an unreadable meeting command");
            return;
        }
        NoteMeeting(at + " sent type " + std::to_string(received->GetType()));
        // Routing must run first: it fills the joined and joins entries that are read right after
        // it.
        RouteMeetingCommand(meeting.routing, index, *received, sends);
        if (received->GetType() == admission::kMeetingJoin)
            if (const auto joined = meeting.routing.joined.find(index); joined != meeting.routing.joined.end()) {
                // Keeps the participant and roles for the report, because the routing entries
                // disappear when the link ends.
                Attendee& attendee = meeting.attendees[m_LinkIds[index]];
                attendee.participant = joined->second;
                attendee.roles = rdhelper::CParticipant(meeting.routing.joins.at(index)).GetRoles();
            }
        return;
    }
    if (type == rdhelper::CMD_DATA_STREAM) {
        RouteStreamPacket(meeting, index, command, sends);
        return;
    }
    // Whatever else the organizer sends goes to every other link of the meeting, whatever a
    // member sends to the organizer; the end of a member's session stays here.
    if (index == meeting.organizer) {
        // Walks the links tied to the meeting rather than its members, so that the end of the
        // session also reaches those still joining.
        for (const auto& [link, number] : m_AdmittedLinks)
            if (number == meeting.number && link != index && !m_Ended.at(link) &&
                (meeting.members.count(link) || admission::EndsTheSession(type)))
                sends.emplace_back(m_Links.at(link), command);
        return;
    }
    if (!admission::EndsTheSession(type) && meeting.organizer && !m_Ended.at(*meeting.organizer))
        sends.emplace_back(m_Links.at(*meeting.organizer), command);
}

// Builds the statistics record of a meeting, with one entry per client in order of first arrival.
// It reads the attendees, which stay after their links are gone, so people who left early are
// included.
rdhelper::BCommand FakeRouter::MeetingReport(const AdmittedMeeting& meeting) const
{
    std::vector<uint8_t> entries;
    const uint32_t now = MillisecondsSince(meeting);
    for (const uint32_t clientId : meeting.arrivals) {
        const Attendee& attendee = meeting.attendees.at(clientId);
        rdasiolib::CMeetingControl::ParticipantRecord record;
        // A client that never joined as a participant is listed under its client ID with session
        // 0.
        record.id = attendee.participant.value_or(
            rdhelper::ParticipantIdentifier::FromClientAndSession(int32_t(clientId), 0));
        record.roles = attendee.roles;
        record.connection = admission::kConnectionText;
        record.joined = attendee.joined;
        // Whoever has no leaving time is still there and counts as leaving now. One moment is
        // taken for the whole report, so such entries agree.
        record.left = attendee.left.value_or(now);
        record.removed = attendee.removed;
        const std::vector<uint8_t> bytes = rdasiolib::CMeetingControl::SerializeParticipantRecord(record);
        uint8_t length[4];
        // Each record is preceded by its size as four little-endian bytes, so a reader can find
        // the next one: a record of 300 bytes starts with 2C 01 00 00.
        rdhelper::WriteLittleEndian(length, uint32_t(bytes.size()));
        entries.insert(entries.end(), length, length + sizeof length);
        entries.insert(entries.end(), bytes.begin(), bytes.end());
    }
    rdhelper::BCommand report(admission::kStatisticsType, admission::kStatisticsClass);
    report.SetParamU32(admission::kParamMeetingNumber, meeting.number);
    report.SetParamU32(admission::kParamPeak, uint32_t(meeting.peak));
    report.SetParamU32(admission::kParamTimeToPeak, meeting.msToPeak);
    report.SetParamU32(admission::kParamControlNumber, meeting.number);
    report.SetParamU32(admission::kParamOptionValue, admission::kOptionValue);
    report.SetParam(admission::kParamEntries, entries.data(), int32_t(entries.size()));
    return report;
}

// Takes an ended link out of its meeting and, if it was the organizer's, ends the meeting: the
// other links are collected for breaking and the report is stored. A link tied to no meeting is
// ignored, so a second call for the same link does nothing. Needs m_Lock held.
void FakeRouter::AdmittedLinkEnded(std::size_t index, Sends& sends, std::vector<std::shared_ptr<Link>>& breaks)
{
    const auto found = m_AdmittedLinks.find(index);
    if (found == m_AdmittedLinks.end())
        return;
    const uint32_t number = found->second;
    AdmittedMeeting& meeting = m_Admitted.at(number);
    // Removed first, so that the loop over the remaining links below does not meet the organizer's
    // own.
    m_AdmittedLinks.erase(found);
    const auto id = m_LinkIds.find(index);
    if (id != m_LinkIds.end())
        if (const auto attendee = meeting.attendees.find(id->second);
            attendee != meeting.attendees.end() && !attendee->second.left)
            attendee->second.left = MillisecondsSince(meeting);
    meeting.joiners.erase(index);
    meeting.members.erase(index);
    Meeting& routing = meeting.routing;
    routing.joined.erase(index);
    routing.joins.erase(index);
    // The link's own streams go, and then its subscriptions, so RouteStreamPacket no longer finds
    // it as owner or receiver.
    for (auto at = routing.streams.begin(); at != routing.streams.end();)
        at = at->owner == index ? routing.streams.erase(at) : std::next(at);
    for (auto at = routing.subscriptions.begin(); at != routing.subscriptions.end();)
        at = at->second == index ? routing.subscriptions.erase(at) : std::next(at);
    NoteMeeting("meeting " + std::to_string(number) + ": link " + std::to_string(index) + " ended");
    if (meeting.organizer != index)
        return;
    for (auto at = m_AdmittedLinks.begin(); at != m_AdmittedLinks.end();) {
        if (at->second != number) {
            ++at;
            continue;
        }
        // Links that have already ended are untied but not broken again. Those broken later find
        // no entry here, so their own end changes nothing more.
        if (!m_Ended.at(at->first))
            breaks.push_back(m_Links.at(at->first));
        at = m_AdmittedLinks.erase(at);
    }
    // Built while the meeting still exists; members still present get this moment as their leaving
    // time.
    rdhelper::BCommand report = MeetingReport(meeting);
    m_Reports.push_back(report);
    m_Changed.notify_all();
    NoteMeeting("meeting " + std::to_string(number) + ": ended, " + std::to_string(meeting.arrivals.size()) +
                " participants reported");
    // The meeting reference and everything reached through it end here. What follows may use only
    // the report and other copies.
    m_Admitted.erase(number);
    if (m_BuddyServerId == 0)
        return;
    // The report also goes to the buddy server if one is set and has a keep-alive link. It is cut
    // into as many commands as it needs, each queued for that link in order.
    if (const std::shared_ptr<Link> server = KeepAliveLinkOf(m_BuddyServerId))
        for (const rdhelper::CCommand& piece :
             rdhelper::ToCCommands(report, rdhelper::CommandRoutingPrefix::For(kRouterClientId), nullptr, {}))
            sends.emplace_back(server, piece);
}

// Runs the end of a link in two steps: the state changes under m_Lock, then the notes, sends and
// breaks after it is released. The note callback and the links are therefore called without the
// lock held.
void FakeRouter::EndAdmittedLink(std::size_t index)
{
    Sends sends;
    std::vector<std::shared_ptr<Link>> breaks;
    std::vector<std::string> notes;
    MeetingNote meetingNote;
    {
        std::lock_guard held(m_Lock);
        AdmittedLinkEnded(index, sends, breaks);
        // Takes the gathered notes and leaves the list empty, so each is handed out once. This
        // happens even if no callback is set, in which case they are discarded.
        notes.swap(m_MeetingNotes);
        meetingNote = m_MeetingNote;
    }
    if (meetingNote)
        for (const std::string& note : notes)
            meetingNote(note);
    // Queued commands go out before the links are broken.
    for (const auto& [to, command] : sends)
        to->Send(command);
    for (const std::shared_ptr<Link>& link : breaks)
        link->Break();
}

} // namespace rdtest
