// Arbitrary bytes as one of the four handshake messages (client hello, server hello, client
// handshake, server handshake), received by a connection in the state that expects it, either
// whole or in one parameter of the genuine message. One genuine handshake at start leaves the
// genuine messages and, for each, the receiving connection as it was just before the message
// arrived; each input puts that state back and hands the connection the message, so that an input
// costs the one step it tests rather than a handshake. The receiver may refuse; nothing may escape
// or crash, and a message that slipped through leaves the connection able to send or refuse.
#include "core/BCommand.h"
#include "core/Logging.h"
#include "crypto/SecureNetworkCommands.h"
#include "crypto/SecureNetworkConnection.h"
#include "../support/LoopbackSecureNetwork.h"
#include "../support/QuietLogging.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

namespace cmd = rdhelper::SecureNetworkCommands;
using rdhelper::BCommand;
using Connection = rdencrypt::SecureNetworkConnection;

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

// One kind of message: the genuine one, the connection that receives it with its state before it
// (none for the client hello, which makes a connection of its own), and for an answer the
// callback that the answer reaches.
struct Step {
    BCommand genuine;
    std::shared_ptr<Connection> receiver;
    std::shared_ptr<const Connection::Snapshot> before;
    rdencrypt::SecureNetwork::ResponseCallback callback;
};

struct Handshake {
    rdtest::LoopbackMachines machines;
    Step steps[4];

    Handshake()
    {
        auto& link = *machines.link;
        link.SetTap([this](uint32_t, uint32_t, BCommand& command, bool isAnswer) {
            if (isAnswer)
                return true;
            if (command.GetType() == cmd::ClientHello) {
                steps[0].genuine = command;
            } else if (command.GetType() == cmd::ClientHandshake) {
                steps[2].genuine = command;
                steps[2].receiver = machines.server->LastConnection();
                steps[2].before = steps[2].receiver->TakeSnapshot();
            }
            return true;
        });
        link.SetAnswerWatch([this](const BCommand& answer, const rdencrypt::SecureNetwork::ResponseCallback& callback) {
            const int index = answer.GetType() == cmd::ServerHello ? 1 : answer.GetType() == cmd::ServerHandshake ? 3 : -1;
            if (index < 0)
                return;
            const auto client = machines.client->LastConnection();
            steps[index] = {answer, client, client->TakeSnapshot(), callback};
        });
        const auto client = machines.client->Connect(200);
        link.SetAnswerWatch(nullptr);
        // From here on, whatever a receiver sends on is dropped: each input tests one step.
        link.SetTap([](uint32_t, uint32_t, BCommand&, bool) { return false; });
        if (client->GetState() != Connection::StateEstablished)
            std::abort();
        for (const Step& step : steps)
            if (step.genuine.GetType() == 0)
                std::abort();
    }
};

Handshake& Shared()
{
    static Handshake* handshake = new Handshake;
    return *handshake;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    // The channel's progress lines (a refused message's connection and the whole command) are
    // formatted only for a verbose log; refusals and errors still are.
    rdhelper::CLogging::Instance().SetLogLevel(rdhelper::LogLevel::Info);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > 8192)
        return 0;
    Handshake& handshake = Shared();
    const int kind = data[0] % 4;
    Step& step = handshake.steps[kind];
    // Even: the whole message; odd: parameter data[1] / 2 of the genuine one.
    const rdhelper::ByteArrayTuple rest = rdhelper::ByteArrayTuple::Allocate(uint32_t(size - 2));
    std::copy(data + 2, data + size, rest.data.get());
    BCommand message = step.genuine;
    if (data[1] % 2 == 0)
        message = BCommand::FromBuffer(rest);
    else
        message.SetParamBuffer(data[1] / 2, rest);

    const auto& server = handshake.machines.server;
    const auto& client = handshake.machines.client;
    auto ack = rdhelper::CRCmdAck::Create([](rdhelper::CRCmdAck::TContent&) {});
    std::shared_ptr<Connection> receiver = step.receiver;
    if (step.before)
        receiver->Restore(*step.before);
    if (kTargets[kind].isAnswer) {
        step.callback({}, message);
    } else {
        const auto last = server->LastConnection();
        server->ReceiveCommand(message, 100, ack);
        // A client hello makes a connection of its own, dropped again after the input.
        if (server->LastConnection() != last)
            receiver = server->LastConnection();
    }
    if (receiver && receiver->GetState() == Connection::StateEstablished)
        receiver->SendSecurePacket(receiver->IsIncoming() ? 100 : 200, cmd::PayloadType_None, {},
                                   receiver->IsIncoming() ? server : client, {});
    if (receiver && receiver != step.receiver)
        server->Close(receiver);
    server->ClearRecords();
    client->ClearRecords();
    return 0;
}
