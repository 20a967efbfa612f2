#include "ipc/ControlCenterIPC.h"
#include "ipc/ControlCenterIPCImplementation.h"

#include "core/BCommand.h"
#include "core/CRCmdAck.h"
#include "core/Guid.h"
#include "core/ManagedDeviceError.h"
#include "core/RCmdErrorCategory.h"
#include "crypto/CipherStoredData.h"
#include "crypto/CipherSymetricAuthenticatedBase.h"
#include "crypto/CryptoKeyAES.h"
#include "crypto/CryptoKeyRSA.h"
#include "ipc/InterProcessBase.h"
#include "support/FakeInterProcess.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <boost/signals2/connection.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace Rondelmark_ManagedDevice;
using rdhelper::BCommand;
using rdinterprocessbase::InterProcessBase;
using AccountInfo = ControlCenterImplementationInterface::AccountInfo;
using CallbackData = ControlCenterImplementationInterface::CallbackData;

namespace {

// Refuses a send that must not wait while the service is not connected, as the link does.
class ServiceLink : public rdtest::FakeInterProcess {
public:
    ServiceLink() : FakeInterProcess(ProcessTypeGUI, ProcessTypeService) {}
    uint32_t SendCommand(BCommand& command, uint32_t mask, ReplyCallback callback, uint32_t timeout,
                         bool onlyIfConnected) override
    {
        if (onlyIfConnected && !(initialised & ProcessTypeService))
            return 0;
        EXPECT_EQ(mask, ProcessTypeService);
        EXPECT_FALSE(callback);
        EXPECT_EQ(timeout, 0u);
        return FakeInterProcess::SendCommand(command, mask, callback, timeout, onlyIfConnected);
    }
};

const std::shared_ptr<rdencrypt::CryptoKeyRSA>& AccountKey()
{
    static const auto key = std::make_shared<rdencrypt::CryptoKeyRSA>(false);
    return key;
}

struct Completion {
    boost::system::error_code error;
    uint8_t answerType = 0;
};

class ControlCenterIPCTest : public testing::Test {
protected:
    void SetUp() override { rdshared::InterProcessSharedInstance.Set(link); }
    void TearDown() override { rdshared::InterProcessSharedInstance.Reset(); }

    const BCommand& Sent(size_t index) const { return link->sent.at(index).command; }
    ControlCenterImplementationInterface::SendCallback Recorder(std::optional<Completion>& into)
    {
        return [&into](const boost::system::error_code& error, const BCommand& answer) {
            into = Completion{error, answer.GetType()};
        };
    }
    // An incoming packet (function 6) that carries `record`.
    static BCommand Incoming(const BCommand& record, uint32_t acknowledgementId, const boost::uuids::uuid& callbackId)
    {
        BCommand message(71, 1);
        message.SetParamU32(1, 6);
        message.SetParamBuffer(2, record.Serialize());
        if (acknowledgementId != 0)
            message.SetParamU32(3, acknowledgementId);
        message.SetParamGuid(4, callbackId);
        return message;
    }
    static BCommand Record(const BCommand& packet, const BCommand* second = nullptr)
    {
        BCommand record;
        record.SetParamBuffer(2, packet.Serialize());
        if (second)
            record.SetParamBuffer(4, second->Serialize());
        return record;
    }
    static BCommand Reply(uint32_t function)
    {
        BCommand message(71, 1);
        message.SetParamU32(1, function);
        return message;
    }

    std::shared_ptr<ServiceLink> link = std::make_shared<ServiceLink>();
    std::shared_ptr<ControlCenterIPCImplementation> cc = std::make_shared<ControlCenterIPCImplementation>();
};

} // namespace

TEST_F(ControlCenterIPCTest, EachPacketRegistrationHasItsOwnCallbackId)
{
    std::vector<int> received;
    boost::signals2::connection first =
        cc->RegisterPacketCallback(4, 200, [&](const CallbackData&) { received.push_back(1); });
    cc->RegisterPacketCallback(4, 200, [&](const CallbackData&) { received.push_back(2); });
    ASSERT_EQ(link->sent.size(), 2u);
    const BCommand& message = Sent(0);
    EXPECT_EQ(message.GetType(), 71);
    EXPECT_EQ(message.GetParamU8(254).value, 1);
    EXPECT_EQ(message.GetParamU32(1).value, 1u);
    EXPECT_EQ(message.GetParamU32(2).value, 4u);
    EXPECT_EQ(message.GetParamU8(3).value, 200);
    const boost::uuids::uuid id1 = Sent(0).GetParamGuid(4).value;
    const boost::uuids::uuid id2 = Sent(1).GetParamGuid(4).value;
    EXPECT_NE(id1, id2);

    cc->ReceiveIpcCommand(Incoming(Record(BCommand(200, 4)), 0, id2));
    cc->ReceiveIpcCommand(Incoming(Record(BCommand(201, 4)), 0, id2));
    cc->ReceiveIpcCommand(Incoming(Record(BCommand(200, 4)), 0, id1));
    EXPECT_EQ(received, (std::vector<int>{2, 1}));
    first.disconnect();
    cc->ReceiveIpcCommand(Incoming(Record(BCommand(200, 4)), 0, id1));
    EXPECT_EQ(received.size(), 2u);
    // Registration and delivery asked for no acknowledgement: nothing more went out.
    EXPECT_EQ(link->sent.size(), 2u);
}

TEST_F(ControlCenterIPCTest, SecondCommandDecidesTheReceiver)
{
    std::vector<uint8_t> received;
    cc->RegisterPacketCallback(6, 9, [&](const CallbackData& data) { received.push_back(data.command->GetType()); });
    const boost::uuids::uuid id = Sent(0).GetParamGuid(4).value;
    const BCommand second(9, 6);
    cc->ReceiveIpcCommand(Incoming(Record(BCommand(31, 14), &second), 0, id));
    EXPECT_EQ(received, std::vector<uint8_t>{9});
}

TEST_F(ControlCenterIPCTest, AcknowledgementOfAnUnhandledPacket)
{
    rdtest::LogCapture log;
    const boost::uuids::uuid nobody = rdhelper::CreateGuid();
    cc->ReceiveIpcCommand(Incoming(Record(BCommand(200, 4)), 0, nobody));
    EXPECT_TRUE(link->sent.empty());
    cc->ReceiveIpcCommand(Incoming(Record(BCommand(200, 4)), 77, nobody));
    ASSERT_EQ(link->sent.size(), 1u);
    const BCommand& answer = Sent(0);
    EXPECT_EQ(answer.GetType(), 71);
    EXPECT_EQ(answer.GetParamU32(1).value, 5u);
    EXPECT_EQ(answer.GetParamU32(2).value, 77u);
    EXPECT_EQ(answer.GetParamU32(3).value, 4u);
    EXPECT_EQ(answer.GetParamByteString(4).value, "RCommand");
    EXPECT_FALSE(answer.HasParam(5));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "ControlCenterIPCImplementation::HandlePacketAck(): Not handled, "
                                                   "CallbackID: " +
                                                       rdhelper::WStringToUtf8(rdhelper::GuidToString(nobody, 0))),
              1);
}

TEST_F(ControlCenterIPCTest, ReceiverSetsTheAcknowledgement)
{
    std::shared_ptr<rdhelper::CRCmdAck> kept;
    cc->RegisterPacketCallback(4, 200, [&](const CallbackData& data) {
        auto payload = rdhelper::ByteArrayTuple::Allocate(3);
        data.acknowledgement->SetResult(payload, rdrcmd::AckResult_Success);
        kept = data.acknowledgement;
    });
    const boost::uuids::uuid id = Sent(0).GetParamGuid(4).value;
    link->sent.clear();
    cc->ReceiveIpcCommand(Incoming(Record(BCommand(200, 4)), 78, id));
    ASSERT_EQ(link->sent.size(), 1u);
    EXPECT_EQ(Sent(0).GetParamU32(3).value, 0u);
    EXPECT_FALSE(Sent(0).HasParam(4));
    EXPECT_EQ(Sent(0).GetParam(5).length, 3u);
    // Set once, sent once: the last reference going sends nothing more.
    kept.reset();
    EXPECT_EQ(link->sent.size(), 1u);
}

TEST_F(ControlCenterIPCTest, SendsCompleteThroughTheServiceOrAtOnceWhenItIsAway)
{
    std::optional<Completion> done;
    auto account = std::make_shared<AccountInfo>();
    account->accountLow = 5;
    BCommand packet(33, 3);
    cc->SendPacket(9, packet, Recorder(done), account);
    ASSERT_EQ(link->sent.size(), 1u);
    EXPECT_EQ(Sent(0).GetParamU32(1).value, 3u);
    EXPECT_EQ(Sent(0).GetParamU32(2).value, 9u);
    EXPECT_EQ(BCommand::FromBuffer(Sent(0).GetParam(3)).GetType(), 33);
    EXPECT_EQ(AccountInfo(Sent(0).GetParam(5)).accountLow, 5u);
    EXPECT_FALSE(done);
    BCommand result = ControlCenterIPCbase::MakeSendCallbackCommand(Sent(0).GetParamInt32(4).value, {},
                                                                    BCommand(44).Serialize());
    cc->ReceiveIpcCommand(result);
    ASSERT_TRUE(done);
    EXPECT_FALSE(done->error);
    EXPECT_EQ(done->answerType, 44);

    // The service is not connected: the callback gets "IPC not available" and nothing is sent.
    link->initialised = 0;
    link->sent.clear();
    done.reset();
    cc->SendPacket(9, packet, Recorder(done), nullptr);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->error, MakeErrorCode(16));
    EXPECT_EQ(done->error.message(), "IPC not available");
    EXPECT_EQ(done->answerType, 0);
    done.reset();
    std::optional<bool> replied;
    cc->SendAccountRequest(1, packet, account, [&](const std::shared_ptr<AccountInfo>& reply, bool flag) {
        replied = !reply && !flag;
    }, Recorder(done));
    EXPECT_TRUE(done && done->error == MakeErrorCode(16));
    EXPECT_EQ(replied, std::optional<bool>(true));
    EXPECT_TRUE(link->sent.empty());
    // The others wait in the link's queue.
    cc->SendFunction8();
    EXPECT_EQ(link->sent.size(), 1u);
}

TEST_F(ControlCenterIPCTest, MessageLayoutOfTheOtherOperations)
{
    const BCommand packet(33, 3);
    const boost::uuids::uuid id = rdhelper::CreateGuid();
    std::optional<Completion> ignored;
    cc->SendPacketEx(1, packet, nullptr, 2, nullptr);
    cc->SendManagedPacket(3, 4, 5, id, packet, Recorder(ignored));
    cc->SendPublicKey(6, 7, 8, AccountKey());
    cc->SendPublicKey(6, 7, 8, nullptr);
    cc->SendFunction7(9, 10);
    cc->SendAccountRequest(11, packet, std::make_shared<AccountInfo>(), nullptr, nullptr);
    cc->GetRights(id, [](uint32_t) {});
    cc->GetKey(id, [](const std::shared_ptr<rdencrypt::CryptoKeyRSA>&) {});

    struct Expected {
        uint32_t function;
        std::vector<uint8_t> params;
    };
    const Expected expected[] = {
        {4, {1, 2, 3, 5, 254}},       {11, {1, 2, 3, 4, 5, 6, 7, 254}}, {2, {1, 2, 3, 4, 5, 254}},
        {2, {1, 2, 3, 4, 254}},       {7, {1, 2, 3, 254}},              {9, {1, 2, 3, 4, 254}},
        {13, {1, 2, 3, 254}},         {12, {1, 2, 3, 254}},
    };
    ASSERT_EQ(link->sent.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        std::vector<uint8_t> params;
        for (int p = 0; p < 256; ++p)
            if (Sent(i).HasParam(static_cast<uint8_t>(p)))
                params.push_back(static_cast<uint8_t>(p));
        EXPECT_EQ(Sent(i).GetParamU32(1).value, expected[i].function) << i;
        EXPECT_EQ(params, expected[i].params) << i;
    }
    EXPECT_EQ(Sent(1).GetParamGuid(6).value, id);
    EXPECT_EQ(Sent(1).GetParamU32(5).value, 5u);
    // The public part of the key only.
    EXPECT_EQ(rdhelper::ByteBuffer(Sent(2).GetParam(5).data, Sent(2).GetParam(5).length, true),
              AccountKey()->ExportEncryptionKey());
    EXPECT_EQ(Sent(6).GetParamGuid(3).value, id);
}

TEST_F(ControlCenterIPCTest, RepliesReachTheirCallbackOnce)
{
    rdtest::LogCapture log;
    std::vector<uint32_t> rights;
    cc->GetRights(rdhelper::CreateGuid(), [&](uint32_t value) { rights.push_back(value); });
    BCommand rightsReply = Reply(13);
    rightsReply.SetParamGuid(2, Sent(0).GetParamGuid(2).value);
    rightsReply.SetParamU32(4, 0x55);
    cc->ReceiveIpcCommand(rightsReply);
    cc->ReceiveIpcCommand(rightsReply);
    EXPECT_EQ(rights, std::vector<uint32_t>{0x55});

    std::vector<bool> keys;
    for (int i = 0; i < 3; ++i)
        cc->GetKey(rdhelper::CreateGuid(), [&](const std::shared_ptr<rdencrypt::CryptoKeyRSA>& key) {
            keys.push_back(static_cast<bool>(key));
        });
    BCommand noKey = Reply(12);
    noKey.SetParamGuid(2, Sent(1).GetParamGuid(2).value);
    cc->ReceiveIpcCommand(noKey);
    EXPECT_EQ(log.Lines().size(), 0u);
    BCommand badKey = Reply(12);
    badKey.SetParamGuid(2, Sent(2).GetParamGuid(2).value);
    badKey.SetParam(4, "not a key", 9);
    cc->ReceiveIpcCommand(badKey);
    BCommand goodKey = Reply(12);
    goodKey.SetParamGuid(2, Sent(3).GetParamGuid(2).value);
    goodKey.SetParamBuffer(4, AccountKey()->ExportFullKey().GetTuple());
    cc->ReceiveIpcCommand(goodKey);
    EXPECT_EQ(keys, (std::vector<bool>{false, false, true}));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "!! ControlCenterIPCImplementation::HandleGetKeyCallback: Could not "
                                                   "parse Key from Command exception"),
              1);

    std::vector<std::pair<uint32_t, bool>> accounts;
    cc->SendAccountRequest(1, BCommand(2), std::make_shared<AccountInfo>(),
                           [&](const std::shared_ptr<AccountInfo>& account, bool flag) {
                               accounts.push_back({account ? account->accountLow : 999, flag});
                           },
                           nullptr);
    AccountInfo answer;
    answer.accountLow = 12;
    BCommand accountReply = Reply(10);
    accountReply.SetParamBuffer(2, answer.Serialize());
    accountReply.SetParamGuid(3, link->sent.back().command.GetParamGuid(6).value);
    accountReply.SetParamU8(4, 2);
    cc->ReceiveIpcCommand(accountReply);
    cc->ReceiveIpcCommand(accountReply);
    EXPECT_EQ(accounts, (std::vector<std::pair<uint32_t, bool>>{{12, true}}));
}

TEST_F(ControlCenterIPCTest, UnexpectedFunctionsAreLoggedAndDropped)
{
    rdtest::LogCapture log;
    cc->ReceiveIpcCommand(BCommand(71, 1));
    cc->ReceiveIpcCommand(Reply(3));
    const auto lines = log.Lines();
    EXPECT_EQ(rdtest::CountContaining(lines, "!! ControlCenterIPCImplementation: Received Unexpected packed with function 0"),
              1);
    EXPECT_EQ(rdtest::CountContaining(lines, "Received Unexpected packed with function 3"), 1);
    EXPECT_TRUE(link->sent.empty());
}

namespace {

// A managed-device packet (class 14, type 31) for the account: the AES key under the account's
// RSA key, the command under the AES key.
BCommand ManagedDevicePacket(const BCommand& inner, std::optional<rdhelper::ByteBuffer> sealed = std::nullopt)
{
    auto aes = std::make_shared<rdencrypt::CryptoKeyAES>(false);
    BCommand packet(ControlCenterIPCImplementation::ManagedDeviceType, ControlCenterIPCImplementation::ManagedDeviceClass);
    packet.SetParamBuffer(5, rdencrypt::CipherRSA(AccountKey()).Encrypt(aes->ExportFullKey()).GetTuple());
    const rdhelper::ByteArrayTuple plain = inner.Serialize();
    if (!sealed)
        sealed = rdencrypt::CipherAESGCM(aes).Encrypt(rdhelper::ByteBuffer(plain.data, plain.length, true));
    packet.SetParamBuffer(1, sealed->GetTuple());
    return packet;
}

BCommand ManagedDeviceRecord(const BCommand& packet, uint32_t accountLow)
{
    BCommand record;
    record.SetParamBuffer(2, packet.Serialize());
    record.SetParamU32(3, 4242);
    record.SetParamU32(7, accountLow);
    record.SetParamU32(8, 1);
    return record;
}

} // namespace

TEST_F(ControlCenterIPCTest, ManagedDeviceCommandIsOpenedForItsAccount)
{
    rdtest::LogCapture log;
    std::vector<std::pair<uint8_t, uint32_t>> received;
    cc->RegisterManagedDeviceCallback(3, 77, [&](const CallbackData& data) {
        received.push_back({data.packet->GetType(), data.packet->GetParamU32(9).value});
    });
    BCommand inner(77, 3);
    inner.SetParamU32(9, 123);
    const boost::uuids::uuid id = rdhelper::CreateGuid();
    const BCommand message = Incoming(ManagedDeviceRecord(ManagedDevicePacket(inner), 600), 0, id);

    // Without an account, and for another account, the command is dropped without a message.
    cc->ReceiveIpcCommand(message);
    auto account = std::make_shared<AccountInfo>();
    account->accountLow = 601;
    account->accountHigh = 1;
    account->signatureKey = AccountKey();
    cc->SetAccountProvider([&] { return account; });
    cc->ReceiveIpcCommand(message);
    EXPECT_TRUE(received.empty());
    EXPECT_EQ(log.Lines().size(), 0u);

    account->accountLow = 600;
    cc->ReceiveIpcCommand(message);
    EXPECT_EQ(received, (std::vector<std::pair<uint8_t, uint32_t>>{{77, 123}}));

    // A tampered cipher text, and a plain text that is no command.
    rdhelper::ByteBuffer garbage(16);
    std::fill_n(garbage.GetData().get(), 16, 0xaa);
    cc->ReceiveIpcCommand(Incoming(ManagedDeviceRecord(ManagedDevicePacket(inner, garbage), 600), 91, id));
    auto aes = std::make_shared<rdencrypt::CryptoKeyAES>(false);
    BCommand notACommand(31, 14);
    notACommand.SetParamBuffer(5, rdencrypt::CipherRSA(AccountKey()).Encrypt(aes->ExportFullKey()).GetTuple());
    notACommand.SetParamBuffer(1, rdencrypt::CipherAESGCM(aes).Encrypt(rdhelper::ByteBuffer("\x05\x09", 2)).GetTuple());
    cc->ReceiveIpcCommand(Incoming(ManagedDeviceRecord(notACommand, 600), 0, id));
    EXPECT_EQ(received.size(), 1u);
    const auto lines = log.Lines();
    EXPECT_EQ(rdtest::CountContaining(lines, "!! ControlCenterIPCImplementation::HandleManagedDeviceCommand: Could not "
                                             "decrypt packet from halvornid: 4242 for account 4294967896 exception"),
              1);
    EXPECT_EQ(rdtest::CountContaining(lines, "!! ControlCenterIPCImplementation::HandleManagedDeviceCommand: Could not "
                                             "parse packet from halvornid: 4242 for account 4294967896 exception"),
              1);
    // The packet that could not be opened asked for an acknowledgement: "not handled".
    ASSERT_EQ(link->sent.size(), 1u);
    EXPECT_EQ(Sent(0).GetParamU32(2).value, 91u);
    EXPECT_EQ(Sent(0).GetParamU32(3).value, 4u);
}

TEST_F(ControlCenterIPCTest, HandlesShareTheProcessWideInstance)
{
    const ControlCenterIPC first;
    const ControlCenterIPC second;
    std::vector<uint32_t> rights;
    first.GetRights(rdhelper::CreateGuid(), [&](uint32_t value) { rights.push_back(value); });
    ASSERT_EQ(link->sent.size(), 1u);
    BCommand reply = Reply(13);
    reply.SetParamGuid(2, Sent(0).GetParamGuid(2).value);
    reply.SetParamU32(4, 3);
    second.ReceiveIpcCommand(reply);
    EXPECT_EQ(rights, std::vector<uint32_t>{3});
}
