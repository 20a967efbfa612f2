/*
 * Plays the service that clients register their session codes with. Answer feeds a client's record
 * into m_front, whose data handler calls Received to update the registrations, and returns what
 * the acknowledgement carried. Traffic the other way, announcements and refusals, is sent on
 * m_front's connections, and the link's tap passes it to m_send as router commands. Refusals go
 * out from a thread of their own, after the registration's answer. m_mutex guards the state they
 * share.
 */
#include "support/FakeRegistrationService.h"

#include "core/CRCmdAck.h"
#include "core/RCmdErrorCategory.h"
#include "crypto/SecureNetworkCommands.h"
#include "support/FixedRsaKeys.h"
#include "support/LoopbackSecureNetwork.h"

#include <chrono>
#include <limits>

namespace rdtest {

namespace {

constexpr uint8_t kRegistrationClass = 19;
constexpr uint8_t kRegisterType = 1;
constexpr uint8_t kUnregisterType = 3;
constexpr uint8_t kSupportClass = 21;
constexpr uint8_t kRequestConnectionType = 2;
constexpr uint8_t kRegistrationErrorType = 4;
constexpr uint32_t kErrorInvalidCode = 2;
constexpr uint32_t kInstantSupportService = 17;

rdhelper::ByteArrayTuple Bytes(const std::string& text)
{
    auto bytes = rdhelper::ByteArrayTuple::Allocate(static_cast<uint32_t>(text.size()));
    std::copy(text.begin(), text.end(), bytes.data.get());
    return bytes;
}

} // namespace

FakeRegistrationService::FakeRegistrationService(SendRouterCommand send)
    : m_send(std::move(send)), m_link(std::make_shared<LoopbackLink>(true))
{
    m_front = LoopbackSecureNetwork::Create(m_link, kID, {}, FixedRsaKey(2));
    m_front->DropDelayedCalls();
    m_front->SetRecording(false);
    // Whatever Received leaves unaccepted is acknowledged as not handled, and Answer turns that
    // into no answer.
    m_front->SetDataHandler([this](const rdencrypt::SecureNetworkData& data) {
        bool accepted = false;
        Received(data.command, data.senderID, accepted);
        if (data.ack)
            data.ack->SetResult({}, accepted ? rdrcmd::AckResult_Success : rdrcmd::AckResult_NotHandled);
    });
    // What the service's connections send to a client leaves as a router command; the answer is
    // not waited for.
    m_link->SetTap([this](uint32_t from, uint32_t to, rdhelper::BCommand& command, bool isAnswer) {
        // Acknowledgements and commands to the service itself stay on the link; only commands to a
        // client reach m_send.
        if (isAnswer || to == kID)
            return true;
        m_send(from, to, command);
        return false;
    });
}

FakeRegistrationService::~FakeRegistrationService()
{
    {
        // Set under the lock so that the refusal thread can't miss it between testing its
        // condition and going to sleep. The block ends before the join, because the thread needs
        // the mutex to wake up and return.
        std::lock_guard held(m_mutex);
        m_stopping = true;
    }
    m_refusalsChanged.notify_all();
    if (m_refusalThread.joinable())
        m_refusalThread.join();
    // Only after the join, since the thread sends through m_front. Refusals still queued are
    // dropped.
    m_front->Close();
    for (auto& [id, client] : m_clients)
        client->Close();
}

// The case AnnounceCallers sends to each client; a test that needs other data passes its own to
// AnnounceCaller.
rdhelper::BCommand FakeRegistrationService::CaseMetadata()
{
    rdhelper::BCommand metadata;
    metadata.SetParamU32(219, kCallerID);
    metadata.SetParamBuffer(221, Bytes("fake verifier"));
    metadata.SetParamBuffer(222, Bytes("fake salt"));
    metadata.SetParamString(203, kAnswerText);
    metadata.SetParamString(204, L"Test Customer");
    metadata.SetParamString(224, L"20260101T090000");
    return metadata;
}

// Takes no lock itself: it relies on Answer holding m_mutex around ReceiveCommand. Returning early
// leaves accepted as the caller set it, false.
void FakeRegistrationService::Received(const rdhelper::BCommand& command, uint32_t senderID, bool& accepted)
{
    if (command.GetParamU8(rdhelper::BCommand::ParamCommandClass).value != kRegistrationClass ||
        command.GetParamU32(1).value != kInstantSupportService)
        return;
    if (command.GetType() == kUnregisterType) {
        // Unregistering is accepted even from a sender that had no entry, but the observer is
        // told, with code 0, only when an entry went away.
        if (m_registrations.erase(senderID) != 0 && m_observer)
            m_observer(senderID, 0);
        accepted = true;
        return;
    }
    if (command.GetType() != kRegisterType)
        return;
    // Parameter 2 holds a whole serialized command, whose parameter 1 is the code. Its length is
    // checked before the cast, as a larger one would not fit the int32_t that TryDeserialize
    // takes.
    const rdhelper::ByteArrayTuple bytes = command.GetParam(2);
    rdhelper::BCommand data;
    if (bytes.length == 0 || bytes.length > uint32_t(std::numeric_limits<int32_t>::max()) ||
        data.TryDeserialize(bytes.data.get(), int32_t(bytes.length)) == 0)
        return;
    // An invalid code is accepted here too: the client first gets a normal answer and learns of
    // the refusal from a separate command. Such a code isn't entered, and an earlier entry of the
    // sender stays.
    accepted = true;
    if (m_invalidCodes.count(data.GetParamU32(1).value) != 0) {
        m_refusals.emplace_back(senderID, data.GetParamU32(1).value);
        return;
    }
    m_registrations[senderID] = data.GetParamU32(1).value;
    // Runs with m_mutex held, so an observer must not call Registrations or the announcing methods
    // from this thread.
    if (m_observer)
        m_observer(senderID, data.GetParamU32(1).value);
}

// Body of the refusal thread. It holds m_mutex except while waiting, so the sends below run under
// the lock.
void FakeRegistrationService::SendRefusals()
{
    std::unique_lock held(m_mutex);
    for (;;) {
        m_refusalsChanged.wait(held, [this] { return m_stopping || !m_refusals.empty(); });
        if (m_stopping)
            return;
        // The answer the router sends for the registration leaves meanwhile.
        m_refusalsChanged.wait_for(held, std::chrono::milliseconds(200), [this] { return m_stopping; });
        if (m_stopping)
            return;
        std::vector<std::pair<uint32_t, uint32_t>> refusals;
        // Empties the queue, without which the first wait would return at once and send the same
        // refusals again.
        refusals.swap(m_refusals);
        for (const auto& [client, code] : refusals)
            SendRefusal(client, code);
    }
}

// Tries the connections from the last to the first until one takes the packet; if none does, the
// refusal is lost silently.
void FakeRegistrationService::SendRefusal(uint32_t client, uint32_t code)
{
    rdhelper::BCommand refusal(kRegistrationErrorType, kSupportClass);
    refusal.SetParamU32(1, code);
    refusal.SetParamU32(2, kErrorInvalidCode);
    refusal.SetParamString(3, L"The session code is no longer valid");
    const auto connections = m_front->Connections();
    for (auto connection = connections.rbegin(); connection != connections.rend(); ++connection)
        if ((*connection)->SendSecurePacket(client, rdhelper::SecureNetworkCommands::PayloadType_BCommand,
                                            refusal.Serialize(), m_front, {}))
            break;
}

// Returns how many codes became invalid by this call: with 111 already invalid and 111 and 222
// registered, it returns 1. The registrations stay, so these codes can still be announced, but
// registering them again is refused.
int FakeRegistrationService::InvalidateRegisteredCodes()
{
    std::lock_guard held(m_mutex);
    const std::size_t before = m_invalidCodes.size();
    for (const auto& [client, code] : m_registrations)
        m_invalidCodes.insert(code);
    return int(m_invalidCodes.size() - before);
}

void FakeRegistrationService::ObserveRegistrations(std::function<void(uint32_t client, uint32_t code)> observer)
{
    std::lock_guard held(m_mutex);
    m_observer = std::move(observer);
}

// No value means the record wasn't accepted or its answer couldn't be read; an empty command means
// success without a payload.
std::optional<rdhelper::BCommand> FakeRegistrationService::Answer(uint32_t senderID, const rdhelper::BCommand& record)
{
    std::lock_guard held(m_mutex);
    // A sender gets its peer on the link once, with its first record; the peer is kept for later
    // ones and closed by the destructor.
    if (!m_clients.count(senderID))
        m_clients[senderID] = LoopbackSecureNetwork::Create(m_link, senderID, {}, FixedRsaKey(1));
    std::optional<rdhelper::CRCmdAck::TContent> answered;
    {
        auto ack = rdhelper::CRCmdAck::Create([&answered](rdhelper::CRCmdAck::TContent& content) { answered = content; });
        m_front->ReceiveCommand(record, senderID, ack);
    }
    if (!m_refusals.empty()) {
        // Started with the first refusal only. The new thread blocks on m_mutex until this method
        // returns, so no refusal can leave before that.
        if (!m_refusalThread.joinable())
            m_refusalThread = std::thread([this] { SendRefusals(); });
        m_refusalsChanged.notify_all();
    }
    if (!answered || answered->result != rdrcmd::AckResult_Success)
        return std::nullopt;
    if (answered->payloadLength == 0)
        return rdhelper::BCommand();
    rdhelper::BCommand answer;
    if (answer.TryDeserialize(answered->payload.get(), int32_t(answered->payloadLength)) == 0)
        return std::nullopt;
    return answer;
}

std::map<uint32_t, uint32_t> FakeRegistrationService::Registrations() const
{
    std::lock_guard held(m_mutex);
    return m_registrations;
}

// Counts the clients for which a connection took the packet, which doesn't show that it arrived.
int FakeRegistrationService::AnnounceCallers(const std::string& routerAddress)
{
    std::lock_guard held(m_mutex);
    int sent = 0;
    for (const auto& [client, code] : m_registrations)
        sent += SendAnnouncement(client, code, routerAddress, CaseMetadata()) ? 1 : 0;
    return sent;
}

// If several clients registered the same code, only the first in the map, the one with the lowest
// ID, is called.
bool FakeRegistrationService::AnnounceCaller(uint32_t code, const std::string& routerAddress,
                                             const rdhelper::BCommand& caseData)
{
    std::lock_guard held(m_mutex);
    for (const auto& [client, registered] : m_registrations)
        if (registered == code)
            return SendAnnouncement(client, code, routerAddress, caseData);
    return false;
}

// Recognizes what SendAnnouncement builds, by class, type and a code other than 0 in parameter 1.
bool FakeRegistrationService::IsServersCall(const rdhelper::BCommand& command)
{
    return command.GetParamU8(rdhelper::BCommand::ParamCommandClass).value == kSupportClass &&
           command.GetType() == kRequestConnectionType && command.GetParamU32(1).value != 0;
}

// The caller holds m_mutex. The address is widened byte by byte, which keeps the text intact for
// ASCII only.
bool FakeRegistrationService::SendAnnouncement(uint32_t client, uint32_t code, const std::string& routerAddress,
                                               const rdhelper::BCommand& caseData)
{
    rdhelper::BCommand request(kRequestConnectionType, kSupportClass);
    request.SetParamU32(1, code);
    request.SetParamString(3, std::wstring(routerAddress.begin(), routerAddress.end()));
    request.SetParamBuffer(4, caseData.Serialize());
    const auto connections = m_front->Connections();
    // Stops at the first connection that takes the request, so that the client isn't called twice.
    for (auto connection = connections.rbegin(); connection != connections.rend(); ++connection)
        if ((*connection)->SendSecurePacket(client, rdhelper::SecureNetworkCommands::PayloadType_BCommand,
                                            request.Serialize(), m_front, {}))
            return true;
    return false;
}

} // namespace rdtest
