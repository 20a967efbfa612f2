// Arbitrary router-command chunks into the relay of this client's router connection. The input
// is a list of frames: a control byte, a 16-bit length and that many bytes of CMD_ROUTERCMD
// payload. Control bits 0-1 aim the chunk (as sent, at this client, at another client, at a
// server ID) so that delivery, relaying and the answers are all reached. Whatever arrives,
// nothing may fault, and every answer the relay sends is one whole router command of this client.
#include "../support/SilentRemoteSession.h"
#include "StrandPool.h"
#include "core/CCommand.h"
#include "core/CLogging.h"
#include "core/LittleEndian.h"
#include "core/RCmdAckMap.h"
#include "core/RouterCmd.h"
#include "ipc/CIOService.h"
#include "ipc/CStrand.h"
#include "network/RouterCommandHandlerRelayClient.h"
#include "transport/AsioSettings.h"
#include "transport/CKeepAliveChannel.h"
#include "transport/CRouterCommandHandlerSend.h"
#include "transport/IProcessCommandHandler.h"
#include "transport/RemoteSession.h"
#include "transport/TransportSettings.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

constexpr uint32_t kOwnId = 1001;
// The chunk being delivered: one for a server ID goes back to the router unchanged, whatever
// sender it names.
std::vector<uint8_t> g_Delivered;

// Checks what the relay hands on: relayed chunks stay within a transport command, and its own
// answers come from this client as one whole chunk.
class CheckingChannel : public rdasiolib::CKeepAliveChannel {
public:
    void SendCmds(const std::vector<rdhelper::CCommand>& commands, uint32_t) override
    {
        for (const rdhelper::CCommand& command : commands) {
            if (command.GetLength() < rdhelper::RouterCmdHeader::kSize ||
                command.GetLength() > rdhelper::CCommand::MaxPayloadLength)
                std::abort();
            const rdhelper::RouterCmdHeader header = rdhelper::RouterCmdHeader::Read(command.GetData());
            if (header.senderId != kOwnId ||
                std::equal(command.GetData(), command.GetData() + command.GetLength(), g_Delivered.begin(),
                           g_Delivered.end()))
                continue;
            rdhelper::RouterCmd pieces;
            rdhelper::BCommand answer;
            if (!pieces.AddCCommand(command) || !pieces.DeserializeBCmd(answer))
                std::abort();
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::FillStrandPool();
    rdhelper::CLogging::Instance().SetLogLevel(1000);
    auto settings = std::make_shared<rdasiolib::AsioSettings>([] { return std::vector<std::wstring>{}; });
    settings->SetProperty(L"ClientID", int32_t(kOwnId), false, rdhelper::ChangedByLogic);
    rdasiolib::SetTransportSettings(settings);
    rdasiolib::CKeepAliveChannel::SetInstance(std::make_shared<CheckingChannel>());
    rdasiolib::CRouterCommandHandlerSendFactory::Install();
    rdnetwork::RouterCommandHandlerRelayFactoryClient::Install();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    rdtest::SilentRemoteSession session;
    session.SetPartnerFlags(rdasiolib::RemoteSession::kPartnerFlagRouterCommands);
    {
        rdasiolib::IProcessCommandHandler handler(session);
        size_t position = 0;
        while (size - position >= 3) {
            const uint8_t control = data[position];
            const uint32_t length =
                std::min<size_t>(rdhelper::ReadLittleEndian<uint16_t>(data + position + 1), size - position - 3);
            position += 3;
            std::vector<uint8_t> payload(data + position, data + position + length);
            position += length;
            static constexpr uint32_t kTargets[] = {0, kOwnId, 3003, 4};
            if ((control & 3) && payload.size() >= rdhelper::RouterCmdHeader::kSize)
                rdhelper::WriteLittleEndian(payload.data() + 8, kTargets[control & 3]);
            g_Delivered = payload;
            handler.ProcessGatewayCommand(
                rdhelper::CCommand(rdhelper::CMD_ROUTERCMD, payload.data(), static_cast<uint32_t>(payload.size())),
                rdhelper::CarrierType::Router, nullptr);
        }
    }
    rdhelper::RCmdAckMap::ClearAll();
    return 0;
}
