// The account back end's exit: account requests stamped with the signed-in identity, numbered
// and registered before they leave; refusals that promise no callback; the managed-device record
// that carries the signature key in its public form only.
#include "gui/account/Sender.h"

#include "core/BCommand.h"
#include "core/ModuleType.h"
#include "crypto/CryptoKeyRSA.h"
#include "gui/account/CommandResponseHandler.h"
#include "ipc/CIOService.h"
#include "platform/MonotonicClock.h"
#include "session/ControlCenterImplementationInterface.h"
#include "support/DueTimers.h"
#include "support/FakeInterProcess.h"
#include "support/FixedRsaKeys.h"
#include "support/HexBytes.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/QueuedDispatcher.h"
#include "../shell/GuiLinkFixture.h"

#include <boost/uuid/uuid.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sendertest {
namespace {

using rdguibackend::ErrorCode;
using rdguibackend::Detail::Sender;
using rdhelper::BCommand;

constexpr uint8_t kAccountId = 6, kSessionId = 22, kToken = 93, kDeliveryMode = 249;

class SenderTest : public testing::Test {
protected:
    SenderTest() { rdshared::InterProcessSharedInstance.Set(link); }
    ~SenderTest() override { rdshared::InterProcessSharedInstance.Reset(); }

    void SignIn() { sender->SetAccountData(4711, 5150, rdtest::TupleFromHex("00 11 22 33 44 55 66 77 88 99"), key); }

    // Sends with callbacks that record what ends the request.
    bool Send(BCommand& command)
    {
        return sender->SendRequest(
            command, [this](const std::shared_ptr<BCommand>&, const std::wstring&) { ended.push_back("success"); },
            [this](const std::shared_ptr<BCommand>&, const ErrorCode&) { ended.push_back("error"); },
            [this](uint8_t) { ended.push_back("timeout"); });
    }
    size_t Pending() const { return sender->GetResponseHandler()->GetPendingCount(); }

    rdtest::LogCapture log{0};
    std::shared_ptr<rdtest::FakeInterProcess> link = std::make_shared<rdtest::FakeInterProcess>();
    std::shared_ptr<rdtest::QueuedDispatcher> dispatcher = std::make_shared<rdtest::QueuedDispatcher>();
    std::shared_ptr<Sender> sender = std::make_shared<Sender>(link, dispatcher);
    std::shared_ptr<rdencrypt::CryptoKeyRSA> key = rdtest::FixedRsaKey(1);
    std::vector<std::string> ended;
};

TEST_F(SenderTest, AnAccountRequestIsStampedNumberedRegisteredAndSentToTheNetworkProcess)
{
    SignIn();
    BCommand request(33);
    request.SetParamU32(kAccountId, 1);  // the sender's identity wins over the caller's
    ASSERT_TRUE(Send(request));
    ASSERT_EQ(link->sent.size(), 1u);
    const BCommand& sent = link->sent[0].command;
    EXPECT_EQ(link->sent[0].destinationMask, 1u);
    EXPECT_FALSE(link->sent[0].hadCallback);
    EXPECT_EQ(sent.GetParamU8(BCommand::ParamCommandClass).value, 3u);
    EXPECT_EQ(sent.GetParamU32(kAccountId).value, 4711u);
    EXPECT_EQ(sent.GetParamU32(kSessionId).value, 5150u);
    EXPECT_EQ(rdtest::ToHex(sent.GetParam(kToken)), "00 11 22 33 44 55 66 77 88 99");
    EXPECT_EQ(sent.GetParamU32(kDeliveryMode).value, 2u);
    const uint32_t number = sent.GetParamU32(BCommand::ParamRequestId).value;
    EXPECT_NE(number, 0u);
    EXPECT_EQ(Pending(), 1u);

    // The answer, as the link hands it over, ends it on the dispatcher.
    auto answer = std::make_shared<BCommand>(1, BCommand::ClassAccount);
    answer->SetParamU32(1, number);
    EXPECT_TRUE(sender->GetResponseHandler()->HandleIpcCommand(answer));
    EXPECT_TRUE(ended.empty());
    dispatcher->RunAll();
    EXPECT_EQ(ended, (std::vector<std::string>{"success"}));
}

TEST_F(SenderTest, TheCallersNumberAndDeliveryModeAreKeptAndTheRequestIsRegisteredUnderIt)
{
    BCommand request(4, BCommand::ClassAccount);
    request.SetParamU32(BCommand::ParamRequestId, 77);
    request.SetParamU32(kDeliveryMode, 3);
    ASSERT_TRUE(Send(request));
    const BCommand& sent = link->sent.at(0).command;
    EXPECT_EQ(sent.GetParamU32(BCommand::ParamRequestId).value, 77u);
    EXPECT_EQ(sent.GetParamU32(kDeliveryMode).value, 3u);
    // Signed out: no identity at all, but what the caller wrote stays.
    EXPECT_FALSE(sent.HasParam(kAccountId) || sent.HasParam(kSessionId) || sent.HasParam(kToken));
    EXPECT_EQ(sender->GetResponseHandler()->TakePendingRequest(77).commandType, 4u);
}

TEST_F(SenderTest, SigningOutClearsTheIdentityOfLaterRequests)
{
    SignIn();
    sender->SetAccountData(0, 0, {}, nullptr);
    BCommand request(33);
    request.SetParamU32(kSessionId, 9);
    ASSERT_TRUE(Send(request));
    const BCommand& sent = link->sent.at(0).command;
    EXPECT_FALSE(sent.HasParam(kAccountId) || sent.HasParam(kToken));
    EXPECT_EQ(sent.GetParamU32(kSessionId).value, 9u);
    EXPECT_EQ(sender->GetAccountId(), 0u);
    EXPECT_EQ(sender->GetSessionId(), 0u);
}

// A refusal promises that no callback ever comes, even once every time-out has passed.
TEST_F(SenderTest, RefusedRequestsAreNeitherSentNorRegistered)
{
    rdplatform::ScopedManualClock clock;
    SignIn();
    BCommand foreign(33, 4);
    EXPECT_FALSE(Send(foreign));
    EXPECT_FALSE(foreign.HasParam(kAccountId) || foreign.HasParam(BCommand::ParamRequestId));

    auto gone = std::make_shared<Sender>(std::shared_ptr<rdtest::FakeInterProcess>(), dispatcher);
    gone->SetAccountData(4711, 5150, {}, nullptr);
    BCommand orphan(33);
    EXPECT_FALSE(gone->SendRequest(orphan, {}, {}, [this](uint8_t) { ended.push_back("timeout"); }));
    // The class and identity are written before the link is found gone; nothing after.
    EXPECT_EQ(orphan.GetParamU8(BCommand::ParamCommandClass).value, 3u);
    EXPECT_EQ(orphan.GetParamU32(kAccountId).value, 4711u);
    EXPECT_FALSE(orphan.HasParam(BCommand::ParamRequestId) || orphan.HasParam(kDeliveryMode));
    EXPECT_EQ(gone->GetResponseHandler()->GetPendingCount(), 0u);

    EXPECT_TRUE(link->sent.empty());
    EXPECT_EQ(Pending(), 0u);
    clock.Advance(60000);
    rdtest::RunDueTimers(*rdhelper::CIOService::GetIOService());
    EXPECT_EQ(dispatcher->RunAll(), 0);
    EXPECT_TRUE(ended.empty());
}

TEST_F(SenderTest, DestroyingTheSenderEndsItsRequestsWithoutACallback)
{
    rdplatform::ScopedManualClock clock;
    BCommand first(33), second(4);
    ASSERT_TRUE(Send(first));
    ASSERT_TRUE(Send(second));
    const auto handler = sender->GetResponseHandler();
    sender.reset();
    EXPECT_EQ(handler->GetPendingCount(), 0u);
    clock.Advance(60000);
    rdtest::RunDueTimers(*rdhelper::CIOService::GetIOService());
    EXPECT_EQ(dispatcher->RunAll(), 0);
    EXPECT_TRUE(ended.empty());
}

TEST_F(SenderTest, AnEncryptedChannelCommandNeedsAClassAndAChannel)
{
    BCommand classless(12);
    EXPECT_FALSE(sender->SendSecureNetworkCommand(classless, 300000001, {}, {}));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Undefined CommandClass"), 1);
    EXPECT_FALSE(classless.HasParam(BCommand::ParamRequestId));

    // A link other than the GUI's has no channel.
    BCommand classed(12, BCommand::ClassSession);
    EXPECT_FALSE(sender->SendSecureNetworkCommand(classed, 300000001, {}, {}));
    EXPECT_NE(classed.GetParamU32(BCommand::ParamRequestId).value, 0u);
    EXPECT_TRUE(link->sent.empty());
}

TEST_F(SenderTest, AManagedDeviceRequestCarriesTheAccountWithThePublicSignatureKeyOnly)
{
    using AccountInfo = Rondelmark_ManagedDevice::ControlCenterImplementationInterface::AccountInfo;
    SignIn();
    sender->SendProviderRequest(8, BCommand(5, BCommand::ClassRemoteSupport), {});
    ASSERT_EQ(link->sent.size(), 1u);
    const BCommand& message = link->sent[0].command;
    EXPECT_EQ(message.GetType(), 71u);
    EXPECT_EQ(message.GetParamU32(1).value, 3u);
    EXPECT_EQ(message.GetParamU32(2).value, 8u);
    const AccountInfo record(message.GetParam(5));
    EXPECT_EQ(record.accountLow, 4711u);
    EXPECT_EQ(record.accountHigh, 5150u);
    EXPECT_EQ(record.guid, boost::uuids::uuid{}) << "the short form's nil device";
    EXPECT_EQ(rdtest::ToHex(record.data4), "00 11 22 33 44 55 66 77 88 99");
    ASSERT_TRUE(record.signatureKey);
    EXPECT_FALSE(record.signatureKey->GetPrivateKey());
    EXPECT_EQ(record.signatureKey->ExportEncryptionKey().GetTuple(), key->ExportEncryptionKey().GetTuple());

    // The second kind: the argument and the device given.
    boost::uuids::uuid device{};
    device.data[0] = 0xd1;
    sender->SendProviderCommand(12, 9, device, BCommand(5, BCommand::ClassRemoteSupport), {});
    ASSERT_EQ(link->sent.size(), 2u);
    const BCommand& second = link->sent[1].command;
    EXPECT_EQ(second.GetParamU32(1).value, 4u);
    EXPECT_EQ(second.GetParamU32(2).value, 9u);
    EXPECT_EQ(second.GetParamU32(5).value, 12u);
    const AccountInfo secondRecord(second.GetParam(6));
    EXPECT_EQ(secondRecord.guid, device);
    ASSERT_TRUE(secondRecord.signatureKey);
    EXPECT_FALSE(secondRecord.signatureKey->GetPrivateKey());
}

TEST_F(SenderTest, APlainCommandGoesOutAsGivenWithItsReplyCallback)
{
    SignIn();
    BCommand command(23, BCommand::ClassIpcControl);
    EXPECT_TRUE(sender->SendCommand(command, 16, [](const std::shared_ptr<BCommand>&) {}));
    EXPECT_TRUE(sender->SendCommand(command, 1, {}));
    ASSERT_EQ(link->sent.size(), 2u);
    EXPECT_EQ(link->sent[0].destinationMask, 16u);
    EXPECT_TRUE(link->sent[0].hadCallback);
    EXPECT_FALSE(link->sent[1].hadCallback);
    EXPECT_FALSE(link->sent[0].command.HasParam(kAccountId) || link->sent[0].command.HasParam(kDeliveryMode));
    EXPECT_EQ(Pending(), 0u);
}

// The GUI link's channel carries it to the service; its acknowledgement is the completion.
TEST(SenderOverGuiLinkTest, AnEncryptedChannelCommandIsCompletedOnTheDispatcher)
{
    rdtest::LogCapture log{0};
    rdhelper::SetModuleType(1);
    rdtest::ScriptedGuiService service;
    rdshared::InterProcessSharedInstance.Set(service.link);
    service.Initialize();
    const auto dispatcher = std::make_shared<rdtest::QueuedDispatcher>();
    const auto sender = std::make_shared<Sender>(service.link, dispatcher);

    std::vector<uint8_t> replies;
    BCommand command(12, BCommand::ClassSession);
    ASSERT_TRUE(sender->SendSecureNetworkCommand(
        command, 300000001, [&](const std::shared_ptr<BCommand>& reply) { replies.push_back(reply->GetType()); },
        [&](const boost::system::error_code&) { replies.push_back(0); }));
    const std::vector<BCommand> sent = service.TakeSent(BCommand::ClassIpcControl, 75);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].GetParamU32(2).value, 300000001u);
    BCommand inner;
    inner.Deserialize(sent[0].GetParam(1));
    EXPECT_EQ(inner.GetType(), 12u);
    EXPECT_NE(inner.GetParamU32(BCommand::ParamRequestId).value, 0u);

    BCommand ack(76, BCommand::ClassIpcControl);
    ack.SetParamBuffer(1, BCommand(13, BCommand::ClassSession).Serialize());
    ack.SetParamU32(2, sent[0].GetParamU32(3).value);
    service.Deliver(ack);
    EXPECT_TRUE(replies.empty()) << "not on the link's thread";
    dispatcher->RunAll();
    EXPECT_EQ(replies, (std::vector<uint8_t>{13}));
    rdshared::InterProcessSharedInstance.Reset();
}

} // namespace
} // namespace sendertest
