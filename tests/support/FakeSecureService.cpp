#include "support/FakeSecureService.h"

#include "core/CRCmdAck.h"
#include "core/RCmdErrorCategory.h"
#include "crypto/SecureNetworkCommands.h"
#include "support/FixedRsaKeys.h"
#include "support/LoopbackSecureNetwork.h"

#include <limits>

namespace rdtest {

FakeSecureService::FakeSecureService(uint32_t id, Handler handler)
    : m_handler(std::move(handler)), m_link(std::make_shared<LoopbackLink>(true))
{
    m_front = LoopbackSecureNetwork::Create(m_link, id, {}, FixedRsaKey(3));
    m_front->DropDelayedCalls();
    m_front->SetRecording(false);
    m_front->SetDataHandler([this](const rdencrypt::SecureNetworkData& data) {
        // An empty m_handler counts as not handled, like a handler that returns none.
        const std::optional<rdhelper::BCommand> answer = m_handler ? m_handler(data.senderID, data.command)
                                                                   : std::nullopt;
        if (data.ack)
            data.ack->SetResult(answer ? answer->Serialize() : rdhelper::ByteArrayTuple(),
                                answer ? rdrcmd::AckResult_Success : rdrcmd::AckResult_NotHandled);
    });
    // The service answers only in acknowledgements: nothing it would send on its own leaves.
    m_link->SetTap([id](uint32_t, uint32_t to, rdhelper::BCommand&, bool isAnswer) { return isAnswer || to == id; });
}

FakeSecureService::~FakeSecureService()
{
    m_front->Close();
    for (auto& [id, client] : m_clients)
        client->Close();
}

bool FakeSecureService::IsChannelRecord(const rdhelper::BCommand& record)
{
    namespace Commands = rdhelper::SecureNetworkCommands;
    if (record.GetParamU8(rdhelper::BCommand::ParamCommandClass).value != rdhelper::BCommand::ClassSecureNetwork)
        return false;
    const uint8_t type = record.GetType();
    return type == Commands::ClientHello || type == Commands::ClientHandshake || type == Commands::SecurePacket ||
           type == Commands::SecureNetworkError;
}

std::optional<rdhelper::BCommand> FakeSecureService::Answer(uint32_t senderID, const rdhelper::BCommand& record)
{
    // The handler runs inside this lock; the mutex is recursive, so it may call Answer again on
    // the same thread.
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
    // A success without payload gives an empty command, which the caller can tell from none (not
    // handled).
    if (answered->payloadLength == 0)
        return rdhelper::BCommand();
    rdhelper::BCommand answer;
    // The length is checked before the cast: 2147483648 would turn negative as int32_t.
    if (answered->payloadLength > uint32_t(std::numeric_limits<int32_t>::max()) ||
        answer.TryDeserialize(answered->payload.get(), int32_t(answered->payloadLength)) == 0)
        return std::nullopt;
    return answer;
}

} // namespace rdtest
