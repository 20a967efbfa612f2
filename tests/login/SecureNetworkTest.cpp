#include "login/SecureNetwork.h"

#include "core/BCommand.h"
#include "core/ByteBuffer.h"
#include "core/TextConversion.h"
#include "core/CRCmdAck.h"
#include "core/Guid.h"
#include "crypto/SecureNetworkData.h"
#include "crypto/SecureNetworkErrorCategory.h"
#include "ipc/InterProcessBase.h"
#include "support/FakeInterProcess.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace securenetworktest {
namespace {

using rdhelper::BCommand;
using rdshared::SecureNetwork;

class RefusingLink : public rdtest::FakeInterProcess {
public:
    uint32_t SendCommand(BCommand& command, uint32_t mask, ReplyCallback callback, uint32_t limit, bool only) override
    {
        FakeInterProcess::SendCommand(command, mask, std::move(callback), limit, only);
        return 0;
    }
};

std::string Text(const boost::uuids::uuid& id)
{
    return rdhelper::WStringToUtf8(rdhelper::GuidToString(id, rdhelper::GuidDashed));
}

struct Completion {
    boost::system::error_code error;
    BCommand response;
};

BCommand Acknowledgement(uint32_t ackId, const BCommand& response, uint32_t value, const std::string& category)
{
    BCommand answer(SecureNetwork::ControlAck, BCommand::ClassIpcControl);
    const auto bytes = response.Serialize();
    answer.SetParam(1, bytes.data.get(), static_cast<int32_t>(bytes.length));
    answer.SetParamU32(2, ackId);
    answer.SetParamU32(3, value);
    answer.SetParamByteString(4, category);
    return answer;
}

std::shared_ptr<BCommand> Delivery(const boost::uuids::uuid& registrationId, const BCommand& delivered,
                                   uint32_t serviceAckId)
{
    BCommand inner(SecureNetwork::DeliveryType, SecureNetwork::DeliveryClass);
    inner.SetParamU32(1, 1001);
    inner.SetParamU32(2, 2002);
    const auto bytes = delivered.Serialize();
    inner.SetParam(3, bytes.data.get(), static_cast<int32_t>(bytes.length));
    inner.SetParamU32(4, 77);
    inner.SetParamU32(5, serviceAckId);
    auto command = std::make_shared<BCommand>(SecureNetwork::ControlDelivery, BCommand::ClassIpcControl);
    command->SetParamGuid(1, registrationId);
    const auto innerBytes = inner.Serialize();
    command->SetParam(2, innerBytes.data.get(), static_cast<int32_t>(innerBytes.length));
    return command;
}

class SecureNetworkTest : public testing::Test {
protected:
    SecureNetworkTest() { rdshared::InterProcessSharedInstance.Set(link); }
    ~SecureNetworkTest() override { rdshared::InterProcessSharedInstance.Reset(); }

    std::vector<BCommand> SentOfType(uint8_t type) const
    {
        std::vector<BCommand> found;
        for (const auto& sent : link->sent)
            if (sent.command.GetType() == type) {
                EXPECT_EQ(sent.destinationMask, rdinterprocessbase::InterProcessBase::ProcessTypeService);
                EXPECT_FALSE(sent.hadCallback);
                found.push_back(sent.command);
            }
        return found;
    }

    std::shared_ptr<rdtest::FakeInterProcess> link = std::make_shared<rdtest::FakeInterProcess>();
    std::shared_ptr<SecureNetwork> network = SecureNetwork::GetInstance();
};

TEST_F(SecureNetworkTest, SendsCarryAcknowledgementIdsFromZeroAndTheirAcknowledgementsCompleteThem)
{
    rdtest::LogCapture log(0);
    std::optional<Completion> first;
    std::optional<Completion> second;
    network->SendBCommand(18, BCommand(9, 26), [&](const auto& error, const BCommand& response) {
        first = Completion{error, response};
    });
    network->SendBCommand(20, BCommand(1, 27), [&](const auto& error, const BCommand& response) {
        second = Completion{error, response};
    });
    const auto sends = SentOfType(SecureNetwork::ControlSendBCmd);
    ASSERT_EQ(sends.size(), 2u);
    EXPECT_EQ(sends[0].GetParamU32(3).value, 0u);
    EXPECT_EQ(sends[1].GetParamU32(3).value, 1u);
    EXPECT_EQ(sends[0].GetParamU32(2).value, 18u);
    BCommand forwarded;
    forwarded.Deserialize(sends[1].GetParam(1));
    EXPECT_EQ(forwarded.GetType(), 1);
    EXPECT_EQ(forwarded.GetParamU8(BCommand::ParamCommandClass).value, 27);

    BCommand response(10, 26);
    response.SetParamU32(1, 0);
    network->HandleAcknowledge(Acknowledgement(1, response, 3, "SecureNetwork"));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->error, rdencrypt::MakeSecureNetworkErrorCode(3));
    EXPECT_EQ(second->response.GetType(), 10);
    EXPECT_FALSE(first);

    // An unknown category name reaches the completion as value 0 of the system category.
    network->HandleAcknowledge(Acknowledgement(0, response, 5, "NoSuchCategory"));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->error, boost::system::error_code(0, boost::system::system_category()));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "SecureNetwork::HandleAcknowledge"), 1);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Unknown error_category NoSuchCategory"), 1);

    // Each completion runs once; unknown IDs call nothing.
    first.reset();
    second.reset();
    network->HandleAcknowledge(Acknowledgement(1, response, 0, "SecureNetwork"));
    network->HandleAcknowledge(Acknowledgement(7, response, 0, "SecureNetwork"));
    EXPECT_FALSE(first);
    EXPECT_FALSE(second);
}

TEST_F(SecureNetworkTest, AnUnreadableResponseCompletesTheSendWithWrongData)
{
    std::optional<Completion> completion;
    network->SendBCommand(24, BCommand(1, 31), [&](const auto& error, const BCommand& response) {
        completion = Completion{error, response};
    });
    BCommand answer(SecureNetwork::ControlAck, BCommand::ClassIpcControl);
    answer.SetParam(1, "\x05\x09\x01", 3);
    answer.SetParamU32(2, 0);
    answer.SetParamU32(3, 0);
    answer.SetParamByteString(4, "SecureNetwork");
    EXPECT_NO_THROW(network->HandleAcknowledge(answer));
    ASSERT_TRUE(completion);
    EXPECT_EQ(completion->error, rdencrypt::MakeSecureNetworkErrorCode(rdencrypt::SecureNetworkError_WrongData));
    EXPECT_EQ(completion->response.GetType(), 0);
}

TEST_F(SecureNetworkTest, RegistrationsHaveTheirOwnIdsAndEndWithTheirHandles)
{
    rdtest::LogCapture log(0);
    auto one = network->RegisterBCommandCallbackHandle(30, [](const rdencrypt::SecureNetworkData&) {});
    auto two = network->RegisterBCommandCallbackHandle(30, [](const rdencrypt::SecureNetworkData&) {});
    ASSERT_TRUE(one && two);
    EXPECT_NE(one->GetRegistrationId(), two->GetRegistrationId());
    const auto registers = SentOfType(SecureNetwork::ControlRegister);
    ASSERT_EQ(registers.size(), 2u);
    EXPECT_EQ(registers[0].GetParamGuid(1).value, one->GetRegistrationId());
    EXPECT_EQ(registers[0].GetParamU32(2).value, 30u);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "SecureNetwork::RegisterBCommandCallback(): CC: 30, RegistrationID: " +
                                                       Text(one->GetRegistrationId())),
              1);

    const boost::uuids::uuid gone = one->GetRegistrationId();
    one.reset();
    const auto unregisters = SentOfType(SecureNetwork::ControlUnregister);
    ASSERT_EQ(unregisters.size(), 1u);
    EXPECT_EQ(unregisters[0].GetParamGuid(1).value, gone);

    // A link that takes nothing gives no handle, and a send through it fails at once.
    rdshared::InterProcessSharedInstance.Set(std::make_shared<RefusingLink>());
    EXPECT_FALSE(network->RegisterBCommandCallbackHandle(30, [](const rdencrypt::SecureNetworkData&) {}));
    std::optional<boost::system::error_code> error;
    network->SendBCommand(18, BCommand(9, 26), [&](const auto& e, const BCommand&) { error = e; });
    EXPECT_EQ(error, rdencrypt::MakeSecureNetworkErrorCode(rdencrypt::SecureNetworkError_CouldNotConnect));
}

TEST_F(SecureNetworkTest, DeliveriesReachTheirCallbackAndAreAnsweredOnce)
{
    rdtest::LogCapture log(0);
    std::vector<rdencrypt::SecureNetworkData> kept;
    int calls = 0;
    auto handle = network->RegisterBCommandCallbackHandle(30, [&](const rdencrypt::SecureNetworkData& data) {
        ++calls;
        EXPECT_EQ(data.senderID, 1001u);
        EXPECT_EQ(data.destinationID, 2002u);
        EXPECT_EQ(data.serialNumber, 77u);
        EXPECT_FALSE(data.network);
        if (data.command.GetType() == 3) {
            data.ack->SetResult(rdhelper::ByteBuffer("abc", 3).GetTuple(), rdrcmd::AckResult(0));
        } else {
            kept.push_back(data);
        }
    });
    ASSERT_TRUE(handle);
    const boost::uuids::uuid id = handle->GetRegistrationId();

    network->HandleBCmdCallback(Delivery(id, BCommand(3, 30), 41));
    auto answers = SentOfType(SecureNetwork::ControlDeliveryAck);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].GetParamU32(1).value, 41u);
    EXPECT_EQ(answers[0].GetParamU32(2).value, 0u);
    EXPECT_EQ(answers[0].GetParamByteString(3).value, "abc");

    // A handler may keep the data and answer later; until then nothing goes back.
    network->HandleBCmdCallback(Delivery(id, BCommand(4, 30), 42));
    EXPECT_EQ(SentOfType(SecureNetwork::ControlDeliveryAck).size(), 1u);
    kept.clear();
    answers = SentOfType(SecureNetwork::ControlDeliveryAck);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[1].GetParamU32(1).value, 42u);
    EXPECT_EQ(answers[1].GetParamU32(2).value, 6u);
    EXPECT_EQ(calls, 2);

    const std::string warning =
        "SecureNetwork::HandleBCmdCallback(): Not handled, RegistrationID: " + Text(id) + ", CC: 30";
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), warning), 1);

    // After the handle has gone, a delivery for its ID is answered "not handled".
    handle.reset();
    network->HandleBCmdCallback(Delivery(id, BCommand(3, 30), 43));
    answers = SentOfType(SecureNetwork::ControlDeliveryAck);
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[2].GetParamU32(2).value, 6u);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), warning), 2);
}

TEST_F(SecureNetworkTest, UnreadableDeliveriesThrowNothing)
{
    int calls = 0;
    auto handle = network->RegisterBCommandCallbackHandle(30, [&](const rdencrypt::SecureNetworkData&) { ++calls; });
    auto broken = std::make_shared<BCommand>(SecureNetwork::ControlDelivery, BCommand::ClassIpcControl);
    broken->SetParamGuid(1, handle->GetRegistrationId());
    broken->SetParam(2, "\x01\x05\x02", 3);
    EXPECT_NO_THROW(network->HandleBCmdCallback(broken));
    EXPECT_TRUE(SentOfType(SecureNetwork::ControlDeliveryAck).empty());

    // The inner command is readable but the delivered one is not: answered "not handled".
    auto badInner = Delivery(handle->GetRegistrationId(), BCommand(3, 30), 50);
    BCommand inner;
    inner.Deserialize(badInner->GetParam(2));
    inner.SetParam(3, "\x07", 1);
    const auto bytes = inner.Serialize();
    badInner->SetParam(2, bytes.data.get(), static_cast<int32_t>(bytes.length));
    EXPECT_NO_THROW(network->HandleBCmdCallback(badInner));
    const auto answers = SentOfType(SecureNetwork::ControlDeliveryAck);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].GetParamU32(1).value, 50u);
    EXPECT_EQ(answers[0].GetParamU32(2).value, 6u);
    EXPECT_EQ(calls, 0);
}

TEST_F(SecureNetworkTest, AReleasedInstanceIsReplacedByAFreshOne)
{
    EXPECT_EQ(SecureNetwork::GetInstance(), network);
    network->SendBCommand(18, BCommand(9, 26), {});
    network.reset();
    const auto fresh = SecureNetwork::GetInstance();
    link->sent.clear();
    fresh->SendBCommand(18, BCommand(9, 26), {});
    ASSERT_EQ(SentOfType(SecureNetwork::ControlSendBCmd).size(), 1u);
    EXPECT_EQ(SentOfType(SecureNetwork::ControlSendBCmd)[0].GetParamU32(3).value, 0u);
}

} // namespace
} // namespace securenetworktest
