#include "support/FakeRegistrationService.h"

#include "core/CRCmdAck.h"
#include "core/RCmdErrorCategory.h"
#include "crypto/SecureNetworkCommands.h"
#include "support/FixedRsaKeys.h"
#include "support/LoopbackSecureNetwork.h"

#include <limits>

namespace rdtest {

namespace {

constexpr uint8_t kRegistrationClass = 19;
constexpr uint8_t kRegisterType = 1;
constexpr uint8_t kUnregisterType = 3;
constexpr uint8_t kSupportClass = 21;
constexpr uint8_t kRequestConnectionType = 2;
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
    m_front->SetDataHandler([this](const rdencrypt::SecureNetworkData& data) {
        bool accepted = false;
        Received(data.command, data.senderID, accepted);
        if (data.ack)
            data.ack->SetResult({}, accepted ? rdrcmd::AckResult_Success : rdrcmd::AckResult_NotHandled);
    });
    // What the service's connections send to a client leaves as a router command; the answer is
    // not waited for.
    m_link->SetTap([this](uint32_t from, uint32_t to, rdhelper::BCommand& command, bool isAnswer) {
        if (isAnswer || to == kID)
            return true;
        m_send(from, to, command);
        return false;
    });
}

FakeRegistrationService::~FakeRegistrationService()
{
    m_front->Close();
    for (auto& [id, client] : m_clients)
        client->Close();
}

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

void FakeRegistrationService::Received(const rdhelper::BCommand& command, uint32_t senderID, bool& accepted)
{
    if (command.GetParamU8(rdhelper::BCommand::ParamCommandClass).value != kRegistrationClass ||
        command.GetParamU32(1).value != kInstantSupportService)
        return;
    if (command.GetType() == kUnregisterType) {
        m_registrations.erase(senderID);
        accepted = true;
        return;
    }
    if (command.GetType() != kRegisterType)
        return;
    const rdhelper::ByteArrayTuple bytes = command.GetParam(2);
    rdhelper::BCommand data;
    if (bytes.length == 0 || bytes.length > uint32_t(std::numeric_limits<int32_t>::max()) ||
        data.TryDeserialize(bytes.data.get(), int32_t(bytes.length)) == 0)
        return;
    m_registrations[senderID] = data.GetParamU32(1).value;
    accepted = true;
}

std::optional<rdhelper::BCommand> FakeRegistrationService::Answer(uint32_t senderID, const rdhelper::BCommand& record)
{
    std::lock_guard held(m_mutex);
    if (!m_clients.count(senderID))
        m_clients[senderID] = LoopbackSecureNetwork::Create(m_link, senderID, {}, FixedRsaKey(1));
    std::optional<rdhelper::CRCmdAck::TContent> answered;
    {
        auto ack = rdhelper::CRCmdAck::Create([&answered](rdhelper::CRCmdAck::TContent& content) { answered = content; });
        m_front->ReceiveCommand(record, senderID, ack);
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

int FakeRegistrationService::AnnounceCallers(const std::string& routerAddress)
{
    std::lock_guard held(m_mutex);
    int sent = 0;
    for (const auto& [client, code] : m_registrations) {
        rdhelper::BCommand request(kRequestConnectionType, kSupportClass);
        request.SetParamU32(1, code);
        request.SetParamString(3, std::wstring(routerAddress.begin(), routerAddress.end()));
        request.SetParamBuffer(4, CaseMetadata().Serialize());
        const auto connections = m_front->Connections();
        for (auto connection = connections.rbegin(); connection != connections.rend(); ++connection)
            if ((*connection)->SendSecurePacket(client, rdhelper::SecureNetworkCommands::PayloadType_BCommand,
                                                request.Serialize(), m_front, {})) {
                ++sent;
                break;
            }
    }
    return sent;
}

} // namespace rdtest
