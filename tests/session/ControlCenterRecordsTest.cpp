#include "session/ControlCenterIPCbase.h"
#include "session/ControlCenterImplementationInterface.h"
#include "session/ErrorCodeFromCategoryName.h"

#include "core/BCommand.h"
#include "core/ManagedDeviceError.h"
#include "core/RCmdErrorCategory.h"
#include "crypto/CryptoKeyMAC.h"
#include "crypto/CryptoKeyRSA.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <boost/uuid/uuid_generators.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

using namespace Rondelmark_ManagedDevice;
using rdhelper::BCommand;
using AccountInfo = ControlCenterImplementationInterface::AccountInfo;
using CallbackData = ControlCenterImplementationInterface::CallbackData;

namespace {

rdhelper::ByteArrayTuple Bytes(const std::string& text)
{
    auto bytes = rdhelper::ByteArrayTuple::Allocate(static_cast<uint32_t>(text.size()));
    std::copy(text.begin(), text.end(), bytes.data.get());
    return bytes;
}

std::vector<uint8_t> ParamIds(const rdhelper::ByteArrayTuple& serialised)
{
    const BCommand command = BCommand::FromBuffer(serialised);
    std::vector<uint8_t> ids;
    for (int id = 0; id < 256; ++id)
        if (command.HasParam(static_cast<uint8_t>(id)))
            ids.push_back(static_cast<uint8_t>(id));
    return ids;
}

struct Completion {
    boost::system::error_code error;
    uint8_t answerType = 0;
};

} // namespace

TEST(ControlCenterRecordsTest, AccountInfoRoundTripsEveryField)
{
    AccountInfo account;
    account.accountLow = 0x11223344;
    account.accountHigh = 7;
    account.guid = boost::uuids::random_generator()();
    account.data4 = Bytes("four");
    account.signatureKey = std::make_shared<rdencrypt::CryptoKeyRSA>(false);
    account.macKey = std::make_shared<rdencrypt::CryptoKeyMAC>(rdhelper::ByteBuffer("mac key bytes", 13));
    account.value6 = 66;
    account.data8 = Bytes("eight");
    account.data9 = Bytes("nine");

    const AccountInfo read(account.Serialize());
    EXPECT_EQ(read.accountLow, account.accountLow);
    EXPECT_EQ(read.accountHigh, account.accountHigh);
    EXPECT_EQ(read.guid, account.guid);
    EXPECT_EQ(read.data4, account.data4);
    ASSERT_TRUE(read.signatureKey);
    EXPECT_EQ(read.signatureKey->ExportFullKey(), account.signatureKey->ExportFullKey());
    ASSERT_TRUE(read.macKey);
    EXPECT_EQ(read.macKey->GetKeyBytes(), account.macKey->GetKeyBytes());
    EXPECT_EQ(read.value6, 66u);
    EXPECT_EQ(read.data8, account.data8);
    EXPECT_EQ(read.data9, account.data9);

    EXPECT_EQ(ParamIds(AccountInfo().Serialize()), (std::vector<uint8_t>{1, 2, 3, 6, 254}));
    const BCommand empty = BCommand::FromBuffer(AccountInfo().Serialize());
    EXPECT_EQ(empty.GetType(), 1);
    EXPECT_EQ(empty.GetParamU8(254).value, 17);
}

TEST(ControlCenterRecordsTest, DamagedAccountInfoIsLogged)
{
    rdtest::LogCapture log;
    AccountInfo kept;
    kept.value6 = 5;
    kept.Deserialize({});
    EXPECT_EQ(kept.value6, 5u);

    const uint8_t garbage[] = {1, 9, 1};
    AccountInfo damaged(rdhelper::ByteArrayTuple(sizeof garbage, std::shared_ptr<uint8_t[]>(new uint8_t[3]{1, 9, 1})));
    EXPECT_EQ(damaged.accountLow, 0u);

    BCommand badKeys(1, 17);
    badKeys.SetParamU32(1, 42);
    badKeys.SetParam(5, "no key", 6);
    badKeys.SetParam(7, "no key either", 13);
    const AccountInfo withBadKeys(badKeys.Serialize());
    EXPECT_EQ(withBadKeys.accountLow, 42u);
    EXPECT_FALSE(withBadKeys.signatureKey);
    EXPECT_FALSE(withBadKeys.macKey);

    const auto lines = log.Lines();
    EXPECT_EQ(rdtest::CountContaining(lines, "!! ControlCenterImplementationInterface::AccountInfo::Deserialize: invalid "
                                             "BCommand exception"),
              1);
    EXPECT_EQ(rdtest::CountContaining(lines, "AccountInfo::Deserialize : could not deserialize signatureKey exception"), 1);
    EXPECT_EQ(rdtest::CountContaining(lines, "AccountInfo::Deserialize : could not deserialize MAC key exception"), 1);
}

TEST(ControlCenterRecordsTest, CallbackDataFieldsAndDamage)
{
    BCommand packet(12, 3);
    BCommand second(13, 4);
    BCommand record(0);
    record.SetParamU32(1, 1);
    record.SetParamBuffer(2, packet.Serialize());
    record.SetParamU32(3, 1234);
    record.SetParamBuffer(4, second.Serialize());
    const boost::uuids::uuid guid = boost::uuids::random_generator()();
    record.SetParamGuid(5, guid);
    for (uint8_t id = 6; id <= 10; ++id)
        record.SetParamU32(id, 100u + id);
    const CallbackData data(record.Serialize());
    EXPECT_EQ(data.value1, 1u);
    ASSERT_TRUE(data.packet && data.command);
    EXPECT_EQ(data.packet->GetType(), 12);
    EXPECT_EQ(data.command->GetType(), 13);
    EXPECT_EQ(data.senderId, 1234u);
    EXPECT_EQ(data.guid, guid);
    EXPECT_EQ((std::vector<uint32_t>{data.value6, data.accountLow, data.accountHigh, data.value9, data.value10}),
              (std::vector<uint32_t>{106, 107, 108, 109, 110}));
    EXPECT_FALSE(data.acknowledgement);

    // A second command that does not parse: the packet before it is kept, the values after it are not.
    rdtest::LogCapture log;
    record.SetParam(4, "\x01\x05", 2);
    const CallbackData damaged(record.Serialize());
    EXPECT_TRUE(damaged.packet);
    EXPECT_FALSE(damaged.command);
    EXPECT_EQ(damaged.senderId, 0u);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "!! ControlCenterImplementationInterface::CallbackData::Deserialize: "
                                                   "invalid BCommand exception"),
              1);
}

TEST(ControlCenterRecordsTest, CategoriesByName)
{
    EXPECT_EQ(rdclientbase::ErrorCodeFromCategoryName("RCommand", 4), rdrcmd::MakeErrorCode(4));
    EXPECT_EQ(rdclientbase::ErrorCodeFromCategoryName("ManagedDevice", 16), MakeErrorCode(16));
    for (const char* name : {"AsyncMessaging", "SecureNetwork", "system", "generic"})
        EXPECT_STREQ(rdclientbase::ErrorCodeFromCategoryName(name, 1).category().name(), name);
    for (const std::string name : {"rcommand", ""}) {
        try {
            rdclientbase::ErrorCodeFromCategoryName(name, 1);
            FAIL() << "no exception for '" << name << "'";
        } catch (const rdclientbase::CategoryParseError& e) {
            EXPECT_EQ(e.what(), "Unknown error_category " + name);
        }
    }
}

// The registry is the process's: a process of its own shows where its ids start.
TEST(ControlCenterRecordsTest, ProcessesNumberTheirSendCallbacksFromOne)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const auto ignore = [](const boost::system::error_code&, const BCommand&) {};
            const int32_t first = ControlCenterIPCbase::RegisterSendCallback(ignore);
            const int32_t second = ControlCenterIPCbase::RegisterSendCallback(ignore);
            std::_Exit(first == 1 && second == 2 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(ControlCenterRecordsTest, SendResultCompletesItsCallbackOnce)
{
    std::vector<std::pair<int, Completion>> calls;
    auto record = [&](int which) {
        return [&calls, which](const boost::system::error_code& error, const BCommand& answer) {
            calls.push_back({which, {error, answer.GetType()}});
        };
    };
    const int32_t first = ControlCenterIPCbase::RegisterSendCallback(record(1));
    const int32_t second = ControlCenterIPCbase::RegisterSendCallback(record(2));
    EXPECT_EQ(second, first + 1);
    EXPECT_GT(first, 0);

    BCommand answer(99);
    ControlCenterIPCbase::HandleSendCallback(
        ControlCenterIPCbase::MakeSendCallbackCommand(second, rdrcmd::MakeErrorCode(5), answer.Serialize()));
    ControlCenterIPCbase::HandleSendCallback(
        ControlCenterIPCbase::MakeSendCallbackCommand(second, rdrcmd::MakeErrorCode(5), answer.Serialize()));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first, 2);
    EXPECT_EQ(calls[0].second.error, rdrcmd::MakeErrorCode(5));
    EXPECT_EQ(calls[0].second.answerType, 99);

    // Without a value: success of the system category and an empty answer.
    BCommand bare(71, 1);
    bare.SetParamU32(1, 5);
    bare.SetParamInt32(2, first);
    ControlCenterIPCbase::HandleSendCallback(bare);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].first, 1);
    EXPECT_EQ(calls[1].second.error, boost::system::error_code(0, boost::system::system_category()));
    EXPECT_EQ(calls[1].second.answerType, 0);
}

TEST(ControlCenterRecordsTest, UnreadableResultLeavesTheCallbackRegistered)
{
    rdtest::LogCapture log;
    int called = 0;
    const int32_t id =
        ControlCenterIPCbase::RegisterSendCallback([&](const boost::system::error_code&, const BCommand&) { ++called; });
    BCommand unknownCategory = ControlCenterIPCbase::MakeSendCallbackCommand(id, rdrcmd::MakeErrorCode(5), {});
    unknownCategory.SetParamByteString(4, "Nonsense");
    ControlCenterIPCbase::HandleSendCallback(unknownCategory);
    BCommand damagedAnswer = ControlCenterIPCbase::MakeSendCallbackCommand(id, {}, {});
    damagedAnswer.SetParam(5, "\x07\x02", 2);
    ControlCenterIPCbase::HandleSendCallback(damagedAnswer);
    EXPECT_EQ(called, 0);
    ControlCenterIPCbase::HandleSendCallback(ControlCenterIPCbase::MakeSendCallbackCommand(id, {}, {}));
    EXPECT_EQ(called, 1);

    const auto lines = log.Lines();
    EXPECT_EQ(rdtest::CountContaining(lines, "!! ControlCenterIPCbase::HandleSendCallback(): Caught "
                                             "CategoryParseError-Exception. exception: Unknown error_category Nonsense"),
              1);
    EXPECT_EQ(rdtest::CountContaining(lines, "!! ControlCenterIPCbase::HandleSendCallback(): Could not deserialize "
                                             "innerBcmd"),
              1);
}

TEST(ControlCenterRecordsTest, SendResultMessageLayout)
{
    const BCommand failed = ControlCenterIPCbase::MakeSendCallbackCommand(3, rdrcmd::MakeErrorCode(4), {});
    EXPECT_EQ(failed.GetType(), 71);
    EXPECT_EQ(failed.GetParamU8(254).value, 1);
    EXPECT_EQ(failed.GetParamU32(1).value, 5u);
    EXPECT_EQ(failed.GetParamU32(2).value, 3u);
    EXPECT_EQ(failed.GetParamU32(3).value, 4u);
    EXPECT_EQ(failed.GetParamByteString(4).value, "RCommand");
    EXPECT_FALSE(failed.HasParam(5));
    const BCommand success = ControlCenterIPCbase::MakeSendCallbackCommand(3, {}, Bytes("x"));
    EXPECT_FALSE(success.HasParam(4));
    EXPECT_EQ(success.GetParamByteString(5).value, "x");
}
