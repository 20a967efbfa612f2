// Arbitrary bytes as one of the four handshake messages (client hello, server hello, client
// handshake, server handshake), received by a connection in the state that expects it: two
// loopback machines run a genuine handshake and the message of the chosen kind is replaced on the
// way, either whole or in one parameter. The receiver may refuse; nothing may escape or crash.
#include "core/BCommand.h"
#include "crypto/SecureNetworkCommands.h"
#include "crypto/SecureNetworkConnection.h"
#include "../support/FixedRsaKeys.h"
#include "../support/LoopbackSecureNetwork.h"
#include "../support/QuietLogging.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

namespace cmd = rdhelper::SecureNetworkCommands;
using rdhelper::BCommand;

// The four messages as they cross the link: type and whether they travel as an answer.
constexpr struct {
    uint8_t type;
    bool isAnswer;
} kTargets[] = {
    {cmd::ClientHello, false},
    {cmd::ServerHello, true},
    {cmd::ClientHandshake, false},
    {cmd::ServerHandshake, true},
};

struct Machines {
    std::shared_ptr<rdtest::LoopbackLink> link = std::make_shared<rdtest::LoopbackLink>(true);
    std::shared_ptr<rdtest::LoopbackSecureNetwork> client =
        rdtest::LoopbackSecureNetwork::Create(link, 100, {101}, rdtest::FixedRsaKey(1));
    std::shared_ptr<rdtest::LoopbackSecureNetwork> server =
        rdtest::LoopbackSecureNetwork::Create(link, 200, {201}, rdtest::FixedRsaKey(2));

    Machines()
    {
        client->DropDelayedCalls();
        server->DropDelayedCalls();
    }
};

Machines& Shared()
{
    static Machines* machines = new Machines;
    return *machines;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > 8192)
        return 0;
    Machines& machines = Shared();
    const auto target = kTargets[data[0] % 4];
    // Even: the whole message; odd: parameter data[1] / 2 of the genuine one.
    const bool whole = data[1] % 2 == 0;
    const uint8_t param = data[1] / 2;
    const rdhelper::ByteArrayTuple rest = rdhelper::ByteArrayTuple::Allocate(uint32_t(size - 2));
    std::copy(data + 2, data + size, rest.data.get());

    bool done = false;
    machines.link->SetTap([&](uint32_t, uint32_t, BCommand& command, bool isAnswer) {
        if (done || isAnswer != target.isAnswer || command.GetType() != target.type)
            return true;
        done = true;
        if (whole)
            command = BCommand::FromBuffer(rest);
        else
            command.SetParamBuffer(param, rest);
        return true;
    });
    machines.client->Connect(200);
    // A message that slipped through must leave the connections usable: a payload either goes
    // or is refused.
    for (const auto& connection : machines.client->Connections())
        connection->SendSecurePacket(200, cmd::PayloadType_None, {}, machines.client, {});
    machines.link->SetTap(nullptr);
    machines.client->Close();
    machines.server->Close();
    return 0;
}
