#include "network/SecureNetworkIPCAdapter.h"

#include "core/BCommand.h"
#include "core/ByteBuffer.h"
#include "core/CRCmdAck.h"
#include "core/Guid.h"
#include "core/TextConversion.h"
#include "crypto/ISecureNetwork.h"
#include "crypto/SecureNetworkData.h"
#include "crypto/SecureNetworkErrorCategory.h"
#include "ipc/InterProcessBase.h"
#include "login/SecureNetwork.h"
#include "support/FakeInterProcess.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/RecordingProcessConnector.h"

#include <boost/signals2/signal.hpp>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <vector>

namespace securenetworkipcadaptertest {
namespace {

using rdhelper::BCommand;
using rdnetwork::SecureNetworkIPCAdapter;
using GuiSecureNetwork = rdshared::SecureNetwork;

constexpr uint32_t kOwnId = 5000;

// The service's secure network: sends wait for the test to complete them, registrations are
// signals per class that the test fires.
class FakeSecureNetwork : public rdencrypt::ISecureNetwork {
public:
    struct Send {
        uint32_t id;
        BCommand command;
        SendCallback callback;
    };
    void SendBCommand(uint32_t id, const BCommand& command, SendCallback callback) override
    {
        sends.push_back({id, command, std::move(callback)});
    }
    void SendData(uint32_t, uint32_t, const rdhelper::ByteArrayTuple&, SendCallback) override {}
    boost::signals2::connection RegisterBCommandCallback(uint8_t commandClass, DataCallback callback) override
    {
        auto& signal = signals[commandClass];
        if (!signal)
            signal = std::make_shared<boost::signals2::signal<void(const rdencrypt::SecureNetworkData&)>>();
        return signal->connect(std::move(callback));
    }
    // A received secure command; the result its acknowledgement completed with, if it did.
    void Receive(uint8_t commandClass, uint32_t destination, uint8_t type,
                 std::optional<std::pair<uint32_t, std::string>>* result)
    {
        rdencrypt::SecureNetworkData data;
        data.senderID = 31;
        data.destinationID = destination;
        data.command = BCommand(type, commandClass);
        data.serialNumber = 9;
        data.ack = rdhelper::CRCmdAck::Create([result](rdhelper::CRCmdAck::TContent& content) {
            *result = std::make_pair(static_cast<uint32_t>(content.result),
                                     std::string(reinterpret_cast<const char*>(content.payload.get()),
                                                 content.payload ? content.payloadLength : 0));
        });
        if (const auto found = signals.find(commandClass); found != signals.end())
            (*found->second)(data);
    }

    std::vector<Send> sends;
    std::map<uint8_t, std::shared_ptr<boost::signals2::signal<void(const rdencrypt::SecureNetworkData&)>>> signals;
};

// A process whose user the kernel reported: by default the user of its OS session.
class VerifiedConnector : public rdtest::RecordingProcessConnector {
public:
    using RecordingProcessConnector::RecordingProcessConnector;
    std::optional<uint32_t> GetVerifiedUserID() const override
    {
        if (!vouched)
            return std::nullopt;
        return kernelUid.value_or(uint32_t(GetSessionID()));
    }
    bool vouched = true;
    std::optional<uint32_t> kernelUid;
};

// The GUI's IPC link, joined to the adapter through a connector: what the GUI sends reaches the
// adapter as from that connector, and what the adapter sends on it reaches the GUI's channel.
class BridgedConnector : public VerifiedConnector {
public:
    using VerifiedConnector::VerifiedConnector;
    bool SendBCommand(const BCommand& command) override
    {
        VerifiedConnector::SendBCommand(command);
        if (const auto network = gui.lock()) {
            if (command.GetType() == GuiSecureNetwork::ControlAck)
                network->HandleAcknowledge(command);
            else if (command.GetType() == GuiSecureNetwork::ControlDelivery)
                network->HandleBCmdCallback(std::make_shared<BCommand>(command));
        }
        return true;
    }
    std::weak_ptr<GuiSecureNetwork> gui;
};

class BridgeLink : public rdtest::FakeInterProcess {
public:
    uint32_t SendCommand(BCommand& command, uint32_t mask, ReplyCallback callback, uint32_t limit, bool only) override
    {
        FakeInterProcess::SendCommand(command, mask, std::move(callback), limit, only);
        if (const auto target = adapter.lock())
            target->Receive(command, connector);
        return static_cast<uint32_t>(sent.size());
    }
    std::weak_ptr<SecureNetworkIPCAdapter> adapter;
    std::shared_ptr<rdhelper::CProcessConnector> connector;
};

class SecureNetworkIPCAdapterTest : public testing::Test {
protected:
    SecureNetworkIPCAdapterTest()
    {
        SecureNetworkIPCAdapter::Links links;
        links.network = [this] { return network; };
        links.registrable = {{rdhelper::CProcessConnector::ProcessType_GUI, {6, 30, 31}}};
        adapter = std::make_shared<SecureNetworkIPCAdapter>(links);
    }

    BCommand Register(const boost::uuids::uuid& id, uint32_t commandClass) const
    {
        BCommand command(GuiSecureNetwork::ControlRegister, BCommand::ClassIpcControl);
        command.SetParamGuid(1, id);
        command.SetParamU32(2, commandClass);
        return command;
    }
    static BCommand Answer(uint32_t ackId, uint32_t code, const std::string& bytes)
    {
        BCommand command(GuiSecureNetwork::ControlDeliveryAck, BCommand::ClassIpcControl);
        command.SetParamU32(1, ackId);
        command.SetParamU32(2, code);
        command.SetParam(3, bytes.data(), static_cast<int32_t>(bytes.size()));
        return command;
    }

    std::shared_ptr<FakeSecureNetwork> network = std::make_shared<FakeSecureNetwork>();
    std::shared_ptr<SecureNetworkIPCAdapter> adapter;
};

TEST_F(SecureNetworkIPCAdapterTest, GuiChannelSendsAndReceivesThroughTheAdapter)
{
    const auto connector = std::make_shared<BridgedConnector>(4, kOwnId);
    const auto link = std::make_shared<BridgeLink>();
    link->adapter = adapter;
    link->connector = connector;
    rdshared::InterProcessSharedInstance.Set(link);
    const auto gui = GuiSecureNetwork::GetInstance();
    connector->gui = gui;

    // A send: the service's network gets the command with the GUI's acknowledgement ID as its
    // request number, and its outcome reaches the GUI's completion.
    std::optional<std::pair<boost::system::error_code, BCommand>> completion;
    gui->SendBCommand(18, BCommand(9, 26), [&](const auto& error, const BCommand& response) {
        completion = std::make_pair(error, response);
    });
    ASSERT_EQ(network->sends.size(), 1u);
    EXPECT_EQ(network->sends[0].id, 18u);
    EXPECT_EQ(network->sends[0].command.GetType(), 9);
    EXPECT_EQ(network->sends[0].command.GetParamU32(255).value, 0u);
    network->sends[0].callback(rdencrypt::MakeSecureNetworkErrorCode(rdencrypt::SecureNetworkError_ConnectionReset),
                               BCommand(10, 26));
    ASSERT_TRUE(completion);
    EXPECT_EQ(completion->first, rdencrypt::MakeSecureNetworkErrorCode(rdencrypt::SecureNetworkError_ConnectionReset));
    EXPECT_EQ(completion->second.GetType(), 10);

    // A registration: a command for this computer's ID reaches the GUI's callback, and the
    // callback's result completes the service's acknowledgement.
    rdencrypt::SecureNetworkData seen;
    auto handle = gui->RegisterBCommandCallbackHandle(30, [&](const rdencrypt::SecureNetworkData& data) {
        seen = data;
        data.ack->SetResult(rdhelper::ByteBuffer("xyz", 3).GetTuple(), rdrcmd::AckResult(0));
    });
    ASSERT_TRUE(handle);
    std::optional<std::pair<uint32_t, std::string>> result;
    network->Receive(30, kOwnId, 3, &result);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, std::make_pair(0u, std::string("xyz")));
    EXPECT_EQ(seen.senderID, 31u);
    EXPECT_EQ(seen.destinationID, kOwnId);
    EXPECT_EQ(seen.serialNumber, 9u);
    EXPECT_EQ(seen.command.GetType(), 3);

    // Commands for another ID are not this process's; after the handle has gone nothing reaches it.
    result.reset();
    network->Receive(30, kOwnId + 1, 3, &result);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->first, 6u);
    handle.reset();
    seen = {};
    result.reset();
    network->Receive(30, kOwnId, 3, &result);
    EXPECT_EQ(result->first, 6u);
    EXPECT_EQ(seen.command.GetType(), 0);

    rdshared::InterProcessSharedInstance.Reset();
}

TEST_F(SecureNetworkIPCAdapterTest, AcknowledgementIdsCountUpAndOnlyTheirProcessAnswersThem)
{
    rdtest::LogCapture log(0);
    const auto gui = std::make_shared<VerifiedConnector>(4, kOwnId);
    const auto other = std::make_shared<VerifiedConnector>(4, kOwnId);
    const auto id = rdhelper::CreateGuid();
    ASSERT_TRUE(adapter->Receive(Register(id, 30), gui));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "SecureNetworkIPCAdapter::RegisterSharedBCmdCallback(): CC: 30, "
                                                   "RegistrationID: " +
                                                       rdhelper::WStringToUtf8(rdhelper::GuidToString(id, 2)) +
                                                       ", HalvornID: 5000, ProcessType: 2, SessionID: 4"),
              1);
    // Another process can neither take the ID over nor end it.
    adapter->Receive(Register(id, 31), other);
    BCommand unregister(GuiSecureNetwork::ControlUnregister, BCommand::ClassIpcControl);
    unregister.SetParamGuid(1, id);
    adapter->Receive(unregister, other);

    std::optional<std::pair<uint32_t, std::string>> first;
    std::optional<std::pair<uint32_t, std::string>> second;
    network->Receive(30, kOwnId, 3, &first);
    network->Receive(30, kOwnId, 4, &second);
    const auto deliveries = gui->Sent();
    ASSERT_EQ(deliveries.size(), 2u);
    BCommand inner;
    inner.Deserialize(deliveries[1].GetParam(2));
    EXPECT_EQ(deliveries[1].GetParamGuid(1).value, id);
    EXPECT_EQ(inner.GetParamU32(5).value, 2u);

    adapter->Receive(Answer(2, 0, "ok"), other);
    EXPECT_FALSE(second);
    adapter->Receive(Answer(2, 0, "ok"), gui);
    EXPECT_EQ(second, std::make_pair(0u, std::string("ok")));
    adapter->Receive(Answer(1, 6, ""), gui);
    EXPECT_EQ(first->first, 6u);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "SecureNetworkIPCAdapter::SendSharedBCmdAck(): Not handled, AckID: 1"),
              1);

    // A connection that goes leaves nothing registered and nothing waiting.
    std::optional<std::pair<uint32_t, std::string>> third;
    network->Receive(30, kOwnId, 5, &third);
    EXPECT_FALSE(third);
    adapter->Forget(gui);
    EXPECT_EQ(third->first, 6u);
    const size_t sent = gui->Sent().size();
    std::optional<std::pair<uint32_t, std::string>> fourth;
    network->Receive(30, kOwnId, 5, &fourth);
    EXPECT_EQ(gui->Sent().size(), sent);
}

TEST_F(SecureNetworkIPCAdapterTest, SendsThatCannotGoOutAreAnsweredAtOnce)
{
    const auto gui = std::make_shared<VerifiedConnector>(4, kOwnId);
    BCommand unreadable(GuiSecureNetwork::ControlSendBCmd, BCommand::ClassIpcControl);
    unreadable.SetParam(1, "\x09\x04", 2);
    unreadable.SetParamU32(2, 18);
    unreadable.SetParamU32(3, 12);
    adapter->Receive(unreadable, gui);

    network.reset();
    BCommand good = unreadable;
    const auto bytes = BCommand(9, 26).Serialize();
    good.SetParam(1, bytes.data.get(), static_cast<int32_t>(bytes.length));
    good.SetParamU32(3, 13);
    adapter->Receive(good, gui);

    const auto answers = gui->Sent();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].GetParamU32(2).value, 12u);
    EXPECT_EQ(answers[0].GetParamU32(3).value, uint32_t(rdencrypt::SecureNetworkError_WrongData));
    EXPECT_EQ(answers[0].GetParamByteString(4).value, "SecureNetwork");
    EXPECT_EQ(answers[1].GetParamU32(2).value, 13u);
    EXPECT_EQ(answers[1].GetParamU32(3).value, uint32_t(rdencrypt::SecureNetworkError_CouldNotConnect));
    EXPECT_FALSE(adapter->Receive(BCommand(77, BCommand::ClassIpcControl), gui));
}

// A process that registers without end, or lets every delivery wait, holds no more than its bound.
TEST_F(SecureNetworkIPCAdapterTest, WhatOneProcessHoldsIsBounded)
{
    rdtest::LogCapture log(0);
    const auto gui = std::make_shared<VerifiedConnector>(4, kOwnId);
    const auto other = std::make_shared<VerifiedConnector>(4, kOwnId);
    constexpr std::size_t kExtra = 10;
    for (std::size_t i = 0; i < SecureNetworkIPCAdapter::kMaxRegistrationsPerProcess + kExtra; ++i)
        adapter->Receive(Register(rdhelper::CreateGuid(), 30), gui);
    adapter->Receive(Register(rdhelper::CreateGuid(), 31), other);
    std::optional<std::pair<uint32_t, std::string>> result;
    network->Receive(30, kOwnId, 3, &result);
    EXPECT_EQ(gui->Sent().size(), SecureNetworkIPCAdapter::kMaxRegistrationsPerProcess);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "registrations, RegistrationID"), 5);
    adapter->Forget(gui);

    // The other process answers none of its deliveries: those past the bound are not handled at once.
    std::vector<std::optional<std::pair<uint32_t, std::string>>> results(
        SecureNetworkIPCAdapter::kMaxPendingDeliveriesPerProcess + kExtra);
    for (auto& each : results)
        network->Receive(31, kOwnId, 3, &each);
    EXPECT_EQ(other->Sent().size(), SecureNetworkIPCAdapter::kMaxPendingDeliveriesPerProcess);
    const auto answered = std::count_if(results.begin(), results.end(), [](const auto& each) { return each.has_value(); });
    EXPECT_EQ(std::size_t(answered), kExtra);
    EXPECT_EQ(results.back(), std::make_pair(6u, std::string()));
    // An answer makes room for the next delivery.
    adapter->Receive(Answer(SecureNetworkIPCAdapter::kMaxRegistrationsPerProcess + 2, 0, "ok"), other);
    std::optional<std::pair<uint32_t, std::string>> next;
    network->Receive(31, kOwnId, 3, &next);
    EXPECT_FALSE(next);
    EXPECT_EQ(other->Sent().size(), SecureNetworkIPCAdapter::kMaxPendingDeliveriesPerProcess + 1);
    adapter->Forget(other);
}

// Any process can send unregistrations without end: only those that end a registration of its own
// are logged each, the rest a few and a summary.
TEST_F(SecureNetworkIPCAdapterTest, UnregistrationsOfNothingDoNotFloodTheLog)
{
    rdtest::LogCapture log(0);
    const auto gui = std::make_shared<VerifiedConnector>(4, kOwnId);
    const auto stranger = std::make_shared<VerifiedConnector>(65534, 6000);
    const auto id = rdhelper::CreateGuid();
    adapter->Receive(Register(id, 30), gui);
    BCommand unregister(GuiSecureNetwork::ControlUnregister, BCommand::ClassIpcControl);
    for (int i = 0; i < 200; ++i) {
        unregister.SetParamGuid(1, i == 0 ? id : rdhelper::CreateGuid());
        adapter->Receive(unregister, stranger);
    }
    EXPECT_LE(rdtest::CountContaining(log.Lines(), "UnregisterSharedBCmdCallback"), 6);
    // The stranger named the ID but ended nothing: the owner still gets its delivery, then ends it.
    std::optional<std::pair<uint32_t, std::string>> result;
    network->Receive(30, kOwnId, 3, &result);
    EXPECT_EQ(gui->Sent().size(), 1u);
    unregister.SetParamGuid(1, id);
    adapter->Receive(unregister, gui);
    network->Receive(30, kOwnId, 3, &result);
    EXPECT_EQ(gui->Sent().size(), 1u);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "UnregisterSharedBCmdCallback(): RegistrationID: " +
                                                       rdhelper::WStringToUtf8(rdhelper::GuidToString(
                                                           id, rdhelper::GuidDashed))),
              1);
    adapter->Forget(gui);
}

TEST_F(SecureNetworkIPCAdapterTest, ARegistrationTakesTheLowByteAndOneEntryPerId)
{
    const auto gui = std::make_shared<VerifiedConnector>(4, kOwnId);
    const auto id = rdhelper::CreateGuid();
    adapter->Receive(Register(id, 0x106), gui);
    adapter->Receive(Register(id, 0x106), gui);
    std::optional<std::pair<uint32_t, std::string>> result;
    // Another ID's command is no delivery and uses up no acknowledgement ID.
    network->Receive(6, kOwnId + 1, 3, &result);
    EXPECT_TRUE(gui->Sent().empty());
    network->Receive(6, kOwnId, 3, &result);
    const auto deliveries = gui->Sent();
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].GetType(), GuiSecureNetwork::ControlDelivery);
    EXPECT_EQ(deliveries[0].GetParamGuid(1).value, id);
    BCommand inner;
    inner.Deserialize(deliveries[0].GetParam(2));
    EXPECT_EQ(inner.GetType(), GuiSecureNetwork::DeliveryType);
    EXPECT_EQ(inner.GetParamU8(BCommand::ParamCommandClass).value, GuiSecureNetwork::DeliveryClass);
    EXPECT_EQ(inner.GetParamU32(1).value, 31u);
    EXPECT_EQ(inner.GetParamU32(2).value, kOwnId);
    EXPECT_EQ(BCommand::FromBuffer(inner.GetParam(3)).GetType(), 3);
    EXPECT_EQ(inner.GetParamU32(4).value, 9u);
    EXPECT_EQ(inner.GetParamU32(5).value, 1u);

    // Unknown and repeated acknowledgements send nothing; a "not handled" one is logged all the same.
    rdtest::LogCapture log(0);
    adapter->Receive(Answer(99, 6, ""), gui);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "SecureNetworkIPCAdapter::SendSharedBCmdAck(): Not handled, AckID: 99"),
              1);
    adapter->Receive(Answer(1, 0, "a"), gui);
    EXPECT_EQ(result, std::make_pair(0u, std::string("a")));
    result.reset();
    adapter->Receive(Answer(1, 0, "b"), gui);
    EXPECT_FALSE(result);
}

// The machine's ID and its classes are lent only where the kernel vouches for the process, and a
// process type registers only for the classes open to it.
TEST_F(SecureNetworkIPCAdapterTest, OnlyVouchedProcessesBorrowTheIdentityAndOnlyForTheirClasses)
{
    rdtest::LogCapture log(0);
    const struct {
        const char* name;
        bool vouched;
        std::optional<uint32_t> uid;
        uint32_t type;
        uint32_t commandClass;
        bool registered;
    } cases[] = {
        {"its session's user", true, std::nullopt, rdhelper::CProcessConnector::ProcessType_GUI, 30, true},
        {"root", true, 0u, rdhelper::CProcessConnector::ProcessType_GUI, 30, true},
        {"no word of the kernel", false, std::nullopt, rdhelper::CProcessConnector::ProcessType_GUI, 30, false},
        {"another session's user", true, 9u, rdhelper::CProcessConnector::ProcessType_GUI, 30, false},
        {"a class not open to the GUI", true, std::nullopt, rdhelper::CProcessConnector::ProcessType_GUI, 15, false},
        {"a type with no classes", true, std::nullopt, rdhelper::CProcessConnector::ProcessType_Desktop, 30, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto process = std::make_shared<VerifiedConnector>(4, kOwnId);
        process->vouched = c.vouched;
        process->kernelUid = c.uid;
        process->SetProcessType(c.type);
        adapter->Receive(Register(rdhelper::CreateGuid(), c.commandClass), process);
        std::optional<std::pair<uint32_t, std::string>> result;
        network->Receive(uint8_t(c.commandClass), kOwnId, 3, &result);
        EXPECT_EQ(process->Sent().size(), c.registered ? 1u : 0u);
        adapter->Forget(process);

        // A send of a process the kernel does not vouch for is answered, and goes nowhere.
        BCommand send(GuiSecureNetwork::ControlSendBCmd, BCommand::ClassIpcControl);
        send.SetParamBuffer(1, BCommand(9, 26).Serialize());
        send.SetParamU32(2, 18);
        send.SetParamU32(3, 7);
        const std::size_t before = network->sends.size();
        const std::size_t answers = process->Sent().size();
        adapter->Receive(send, process);
        const bool vouched = c.vouched && c.uid != 9u;
        EXPECT_EQ(network->sends.size(), before + (vouched ? 1 : 0));
        if (!vouched) {
            ASSERT_EQ(process->Sent().size(), answers + 1);
            EXPECT_EQ(process->Sent().back().GetParamU32(2).value, 7u);
            EXPECT_NE(process->Sent().back().GetParamU32(3).value, 0u);
        }
    }
    EXPECT_GE(rdtest::CountContaining(log.Lines(), "is not vouched for by the kernel"), 2);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "CC 15 is not open to process type 2"), 1);
}

// The request ID rides out in parameter 255 and comes back in the answer's parameter 2; the send
// goes out as the process's ID.
TEST_F(SecureNetworkIPCAdapterTest, ASendCarriesItsRequestIdOutAndBack)
{
    std::vector<uint32_t> sendersAskedFor;
    SecureNetworkIPCAdapter::Links links;
    links.network = [this] { return network; };
    links.sender = [&](uint32_t id) {
        sendersAskedFor.push_back(id);
        return std::shared_ptr<rdencrypt::ISecureNetwork>(network);
    };
    auto withSender = std::make_shared<SecureNetworkIPCAdapter>(links);
    const auto gui = std::make_shared<VerifiedConnector>(4, kOwnId);
    BCommand send(GuiSecureNetwork::ControlSendBCmd, BCommand::ClassIpcControl);
    send.SetParamBuffer(1, BCommand(9, 26).Serialize());
    send.SetParamU32(2, 18);
    send.SetParamU32(3, 42);
    ASSERT_TRUE(withSender->Receive(send, gui));
    EXPECT_EQ(sendersAskedFor, std::vector<uint32_t>{kOwnId});
    ASSERT_EQ(network->sends.size(), 1u);
    EXPECT_EQ(network->sends[0].id, 18u);
    EXPECT_EQ(network->sends[0].command.GetParamU32(255).value, 42u);
    network->sends[0].callback({}, BCommand(10, 26));
    const auto answers = gui->Sent();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].GetType(), GuiSecureNetwork::ControlAck);
    EXPECT_EQ(answers[0].GetParamU32(2).value, 42u);
    EXPECT_EQ(answers[0].GetParamU32(3).value, 0u);
    EXPECT_EQ(BCommand::FromBuffer(answers[0].GetParam(1)).GetType(), 10);

    // A completion after the adapter has gone sends nothing.
    ASSERT_TRUE(withSender->Receive(send, gui));
    const auto late = network->sends[1].callback;
    withSender.reset();
    late({}, BCommand(10, 26));
    EXPECT_EQ(gui->Sent().size(), 1u);
}

} // namespace
} // namespace securenetworkipcadaptertest
