// Arbitrary control-centre requests of a local process: the first byte picks the request (a
// packet, the removal of a pending entry, the reachability test), the second what the master
// answers for the recipient's key (this target's own key, a failure, or key bytes taken from the
// input), the rest is a serialised command. Nothing may throw or crash, a packet reaches the
// master only sealed (marker 0x31), and the pending entries stay within their bound.
#include "core/BCommand.h"
#include "crypto/CEncryption.h"
#include "ipc/CProcessConnector.h"
#include "network/CMasterConnectorAsio.h"
#include "network/ControlCenterPacketRelay.h"
#include "network/PendingAuthenticationTexts.h"
#include "../support/MasterKeyPairs.h"
#include "../support/QuietLogging.h"

#include "FuzzInput.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using rdhelper::BCommand;
using rdnetwork::ControlCenterPacketRelay;
using rdnetwork::GetPublicKeyResponse;

class DiscardingConnector : public rdhelper::CProcessConnector {
public:
    DiscardingConnector() : CProcessConnector({})
    {
        SetHalvornID(400000123);
        SetProcessType(ProcessType_GUI);
    }
    bool SendBCommand(const BCommand&) override { return true; }
    std::shared_ptr<BCommand> ReadBCommand() override { return nullptr; }
    void Stop() override {}
    void Close(EventFuncError) override {}
    int GetConnectorType() const override { return ConnectorTypeIntraProcess; }
    std::shared_ptr<rdhelper::CStrand> GetEventStrand() const override { return nullptr; }
};

struct Target {
    std::shared_ptr<DiscardingConnector> gui = std::make_shared<DiscardingConnector>();
    GetPublicKeyResponse ownKey;
    GetPublicKeyResponse answer;
    std::unique_ptr<ControlCenterPacketRelay> relay;

    Target()
    {
        rdhelper::CEncryption::SetPrivateKeys(rdtest::TestExchangePrivateKey, sizeof rdtest::TestExchangePrivateKey,
                                              rdtest::TestSignaturePrivateKey, sizeof rdtest::TestSignaturePrivateKey);
        std::vector<uint8_t> blob(rdhelper::CEncryption::PublicKeyBlobSize);
        uint32_t length = uint32_t(blob.size());
        rdhelper::CEncryption::ExportPublicKey(0, blob.data(), length);
        ownKey.result = GetPublicKeyResponse::kOK;
        ownKey.keyData = rdhelper::ByteArrayTuple::Allocate(length);
        std::memcpy(ownKey.keyData.data.get(), blob.data(), length);

        ControlCenterPacketRelay::Links links;
        links.requestPublicKey = [this](uint32_t, ControlCenterPacketRelay::KeyCallback done) { done(answer); };
        links.sendToMaster = [](BCommand& packet, uint32_t) {
            const auto marker = packet.GetParam(6);
            if (marker.length != 1 || marker.data[0] != ControlCenterPacketRelay::kMarkerSealed)
                std::abort();
        };
        links.localAddresses = [] { return std::vector<std::wstring>{L"10.0.0.1", L"10.0.0.2"}; };
        links.ping = [](const std::wstring&, const std::wstring&, std::function<void()> done) { done(); };
        relay = std::make_unique<ControlCenterPacketRelay>(links);
    }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Target target;
    // Sealing costs an RSA operation per 117 bytes.
    if (size > 8192)
        return 0;
    rdfuzz::FuzzInput input(data, size);
    static constexpr std::array<uint8_t, 3> kTypes{ControlCenterPacketRelay::kPacketType,
                                                   ControlCenterPacketRelay::kRemovePendingType,
                                                   ControlCenterPacketRelay::kPingClientType};
    const uint8_t type = kTypes[input.Byte() % kTypes.size()];
    switch (input.Byte() % 3) {
    case 0: target.answer = target.ownKey; break;
    case 1: target.answer = GetPublicKeyResponse{}; target.answer.result = GetPublicKeyResponse::kFailure; break;
    default: {
        size_t got = 0;
        const uint8_t* key = input.Take(input.Byte(), got);
        target.answer = GetPublicKeyResponse{};
        target.answer.result = GetPublicKeyResponse::kOK;
        target.answer.keyData = rdhelper::ByteArrayTuple::Allocate(uint32_t(got));
        if (got != 0)
            std::memcpy(target.answer.keyData.data.get(), key, got);
        break;
    }
    }
    size_t got = 0;
    const uint8_t* rest = input.Take(size, got);
    BCommand command;
    if (got != 0 && command.TryDeserialize(rest, int32_t(got)) == 0)
        return 0;
    command.SetType(type);
    command.SetParamU8(BCommand::ParamCommandClass, BCommand::ClassIpcControl);
    if (!target.relay->Receive(command, target.gui))
        std::abort();
    if (rdnetwork::PendingAuthenticationTextsInstance().Size() > rdnetwork::PendingAuthenticationTexts::kMaxEntries)
        std::abort();
    return 0;
}
