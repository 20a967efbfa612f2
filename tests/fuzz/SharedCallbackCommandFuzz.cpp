// Arbitrary commands of a local process for the shared secure channel: the first byte picks the
// control type (a send, a registration, its end, an acknowledgement) and whether the rest is the
// whole command or only its parameter 1; the second byte the class of a secure command that then
// arrives for this computer. Every send is completed. Nothing may throw or crash, every send is
// answered once, and nothing outlives the connection.
#include "core/BCommand.h"
#include "core/CRCmdAck.h"
#include "crypto/ISecureNetwork.h"
#include "crypto/SecureNetworkData.h"
#include "ipc/CProcessConnector.h"
#include "network/SecureNetworkIPCAdapter.h"
#include "../support/QuietLogging.h"

#include "FuzzInput.h"

#include <boost/signals2/signal.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace {

using rdhelper::BCommand;
using rdnetwork::SecureNetworkIPCAdapter;

// Drives a SecureNetworkIPCAdapter between a connector that counts answers and a network that
// stores send callbacks and keeps one signal per command class. The order is fixed: the local
// command is received, a secure command is delivered to whatever was registered for its class, an
// acknowledgement goes back if a number was handed out, the stored sends complete, and the
// connector is forgotten. Adapter, connector and network are made anew for each input, so their
// state does not carry over.
constexpr uint32_t kOwnId = 400000123;

class CountingConnector : public rdhelper::CProcessConnector {
public:
    CountingConnector() : CProcessConnector({})
    {
        SetHalvornID(kOwnId);
        SetProcessType(ProcessType_GUI);
        SetSessionID(1000);
    }
    bool SendBCommand(const BCommand& command) override
    {
        // Type 76 counts as an answer. Type 80 wraps a whole command in parameter 2, and parameter
        // 5 of that inner command is the number a later type 81 quotes back.
        if (command.GetType() == 76)
            ++answers;
        else if (command.GetType() == 80)
            lastAckId = BCommand::FromBuffer(command.GetParam(2)).GetParamU32(5).value;
        return true;
    }
    std::shared_ptr<BCommand> ReadBCommand() override { return nullptr; }
    void Stop() override {}
    void Close(EventFuncError) override {}
    int GetConnectorType() const override { return ConnectorTypeIntraProcess; }
    std::shared_ptr<rdhelper::CStrand> GetEventStrand() const override { return nullptr; }
    std::optional<uint32_t> GetVerifiedUserID() const override { return 1000; }

    uint32_t answers = 0;
    // Zero means that no number has arrived; only the latest one is kept.
    uint32_t lastAckId = 0;
};

class Network : public rdencrypt::ISecureNetwork {
public:
    // The callback is kept instead of called, so a send completes only after Receive has returned.
    void SendBCommand(uint32_t, const BCommand&, SendCallback callback) override { sends.push_back(std::move(callback)); }
    void SendData(uint32_t, uint32_t, const rdhelper::ByteArrayTuple&, SendCallback) override {}
    boost::signals2::connection RegisterBCommandCallback(uint8_t commandClass, DataCallback callback) override
    {
        return signals[commandClass].connect(std::move(callback));
    }
    std::vector<SendCallback> sends;
    // An entry stays in the map after its slots disconnect, so leftovers show in the signal's
    // empty(), not in the map's size.
    std::map<uint8_t, boost::signals2::signal<void(const rdencrypt::SecureNetworkData&)>> signals;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    const auto network = std::make_shared<Network>();
    SecureNetworkIPCAdapter::Links links;
    links.network = [network] { return network; };
    // Classes 30 and 31 are listed for the process type that CountingConnector sets on itself.
    links.registrable = {{rdhelper::CProcessConnector::ProcessType_GUI, {30, 31}}};
    const auto adapter = std::make_shared<SecureNetworkIPCAdapter>(links);
    const auto gui = std::make_shared<CountingConnector>();

    rdfuzz::FuzzInput input(data, size);
    static constexpr std::array<uint8_t, 4> kTypes{75, 78, 79, 81};
    const uint8_t pick = input.Byte();
    const uint8_t deliveredClass = input.Byte();
    size_t got = 0;
    const uint8_t* rest = input.Take(size, got);
    // With the top bit of pick clear and no bytes left, the command stays empty and still goes on
    // with only a type and class; only non-empty bytes that fail to parse end the input.
    BCommand command;
    if (pick & 0x80) {
        command.SetParam(1, rest, int32_t(got));
        command.SetParamU32(2, 18);
        command.SetParamU32(3, 1);
    } else if (got != 0 && command.TryDeserialize(rest, int32_t(got)) == 0) {
        return 0;
    }
    // The top bit does not affect the choice, as 128 is a multiple of 4: 0x82 gives index 2, type
    // 79, with the rest as parameter 1.
    const uint8_t type = kTypes[pick % kTypes.size()];
    command.SetType(type);
    // Type and class are set after parsing, so they replace whatever the input's bytes held.
    command.SetParamU8(BCommand::ParamCommandClass, BCommand::ClassIpcControl);
    if (!adapter->Receive(command, gui))
        std::abort();

    rdencrypt::SecureNetworkData delivery;
    delivery.senderID = 31;
    delivery.destinationID = kOwnId;
    delivery.command = BCommand(3, deliveredClass);
    delivery.ack = rdhelper::CRCmdAck::Create([](rdhelper::CRCmdAck::TContent&) {});
    // find() adds no entry for a class nobody registered; calling the signal runs its connected
    // slots.
    if (const auto found = network->signals.find(deliveredClass); found != network->signals.end())
        found->second(delivery);
    if (gui->lastAckId != 0) {
        BCommand ack(81, BCommand::ClassIpcControl);
        ack.SetParamU32(1, gui->lastAckId);
        ack.SetParamU32(2, 0);
        adapter->Receive(ack, gui);
    }
    // Runs before the count below, so an answer given on completion is included as well as one
    // given at once.
    for (const auto& send : network->sends)
        send({}, BCommand(4, 26));
    // Both a missing and a repeated answer abort; the other three types are not counted.
    if (type == 75 && gui->answers != 1)
        std::abort();
    adapter->Forget(gui);
    // A slot still connected after Forget is a registration that outlived its connector.
    for (auto& [commandClass, signal] : network->signals)
        if (!signal.empty())
            std::abort();
    return 0;
}
