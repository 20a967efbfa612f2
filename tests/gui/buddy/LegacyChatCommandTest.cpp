// The legacy chat command's wire form: the member element and list byte for byte, which commands
// the reader accepts, the time texts and the upgrade marker.
#include "gui/buddy/LegacyChatCommand.h"

#include "core/CException.h"
#include "session/ClientSettingsKeys.h"
#include "settings/UserSettingsKeys.h"
#include "support/HexBytes.h"
#include "support/LogCapture.h"
#include "support/TestUserSettings.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace legacychatcommandtest {
namespace {

using ChatLogic::ChatRecipient;
using ChatLogic::LegacyChatCommandData;
using ChatLogic::LegacyChatParams;
using ChatLogic::ChatManagerTypes::DeserializeChatRecipient;
using ChatLogic::ChatManagerTypes::SerializeChatRecipient;
using rdhelper::BCommand;
using rdhelper::ByteArrayTuple;
namespace pt = boost::posix_time;

std::string Hex(const ByteArrayTuple& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (const uint8_t b : bytes) {
        if (!text.empty())
            text += ' ';
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

// Every field, names included: equality of records compares the identity alone.
std::wstring Fields(const ChatRecipient& r)
{
    return std::to_wstring(r.accountId) + L"/" + std::to_wstring(r.halvornId) + L"/" + std::to_wstring(r.auxiliaryId) +
           L"/" + r.displayName + L"/" + r.fallbackName + L"/" + std::to_wstring(r.sessionId.GetNumber()) + L"/" +
           std::to_wstring(r.tailValue);
}

ChatRecipient Read(const std::string& hex) { return DeserializeChatRecipient(rdtest::TupleFromHex(hex)); }

TEST(LegacyChatCommandTest, RecipientElementLayoutAndShortElements)
{
    ChatRecipient abc(0x01020304, 7, 9, L"abc", L"");
    abc.tailValue = 5;
    EXPECT_EQ(Hex(SerializeChatRecipient(abc)), "04 03 02 01 07 00 00 00 09 00 00 00 03 00 61 00 62 00 63 00 00 00 "
                                                "05 00 00 00");

    const std::string ids = "01 00 00 00 02 00 00 00 03 00 00 00 ";
    EXPECT_EQ(Fields(Read(ids + "01 00 41 00 01 00 42 00")), L"1/2/3/A/B/0/1") << "ends after the fallback name";
    EXPECT_EQ(Fields(Read(ids + "01 00 41 00 01 00 42 00 06")), L"1/2/3/A/B/0/0") << "a stub of tailValue";
    EXPECT_EQ(Fields(Read(ids + "05 00 41 00 42")), L"1/2/3/A//0/1") << "a name cut short";
    EXPECT_EQ(Fields(Read("01 00 00 00 02 00")), L"1/0/0///0/1");
    EXPECT_EQ(Fields(Read("")), L"0/0/0///0/1");
}

TEST(LegacyChatCommandTest, RecipientElementRoundTripKeepsSixteenBitUnits)
{
    ChatRecipient original(4000000000u, 123456789, 4, L"Zo\u00eb \u20ac", L"fallback");
    original.tailValue = 0xDEADBEEF;
    EXPECT_EQ(Fields(DeserializeChatRecipient(SerializeChatRecipient(original))), Fields(original));

    // Above U+FFFF only the low 16 bits travel; a name of 65537 characters is counted modulo 65536.
    const ChatRecipient wide(1, 0, 0, std::wstring(1, wchar_t(0x1F600)) + L"x", std::wstring(65537, L'y'));
    const ByteArrayTuple bytes = SerializeChatRecipient(wide);
    EXPECT_EQ(bytes.length, 20u + 2 * (2 + 1));
    const ChatRecipient back = DeserializeChatRecipient(bytes);
    EXPECT_EQ(back.displayName, std::wstring(1, wchar_t(0xF600)) + L"x");
    EXPECT_EQ(back.fallbackName, L"y");
}

TEST(LegacyChatCommandTest, MemberListRoundTripAndMalformedLists)
{
    BCommand command = ChatLogic::MakeLegacyChatCommand();
    EXPECT_EQ(command.GetType(), 31);
    EXPECT_EQ(command.GetParamU8(BCommand::ParamCommandClass).value, 3);

    ChatLogic::SetParamRecipients(command, std::vector<ChatRecipient>{});
    EXPECT_FALSE(command.HasParam(LegacyChatParams::Members)) << "an empty list stores nothing";
    EXPECT_TRUE(ChatLogic::GetParamRecipients(command).empty());

    const std::vector<ChatRecipient> members = {{9, 0, 0, L"Nine", L""}, {2, 5, 0, L"", L"two"}, {0, 7, 1, L"", L""}};
    ChatLogic::SetParamRecipients(command, members);
    const ByteArrayTuple list = command.GetParam(LegacyChatParams::Members);
    EXPECT_EQ(Hex(list).substr(0, 11), "1c 00 00 00") << "each element after its u32 length";
    const auto back = ChatLogic::GetParamRecipients(command);
    ASSERT_EQ(back.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(Fields(back[i]), Fields(members[i])) << "in the order written";

    const auto failure = [&](const std::string& hex) {
        command.SetParamBuffer(LegacyChatParams::Members, rdtest::TupleFromHex(hex));
        try {
            ChatLogic::GetParamRecipients(command);
        } catch (const rdhelper::CException& e) {
            return std::string(e.what());
        }
        return std::string("no exception");
    };
    EXPECT_EQ(failure("01 02 03"), "BCommand::GetParamVector(): length could not be read");
    EXPECT_EQ(failure("00 00 00 00 05"), "BCommand::GetParamVector(): length could not be read");
    EXPECT_EQ(failure("64 00 00 00 00 01 02 03 04 05 06 07 08 09"),
              "BCommand::GetParamVector(): length is larger than bytes left in buffer");
    EXPECT_EQ(failure("ff ff ff 7f 00"), "BCommand::GetParamVector(): length is larger than bytes left in buffer");
}

class LegacyChatReadTest : public testing::Test {
protected:
    LegacyChatReadTest()
    {
        settings->SetValue(rdclientbase::ClientSettingsKeys::kMsgBoxDefaultTimeout, 45, true, rdhelper::ChangedByUser);
        rdshared::UserSettingsInstance.Set(settings);
    }
    ~LegacyChatReadTest() override { rdshared::UserSettingsInstance.Reset(); }

    // A command with every required parameter but `left`.
    static BCommand Complete(uint8_t left = 0)
    {
        BCommand command = ChatLogic::MakeLegacyChatCommand();
        const auto put = [&](uint8_t id, auto write) {
            if (id != left)
                write(id);
        };
        put(LegacyChatParams::ChatId, [&](uint8_t id) { command.SetParamU32(id, 12); });
        put(LegacyChatParams::Kind, [&](uint8_t id) { command.SetParamU32(id, 1); });
        put(LegacyChatParams::AccountIds, [&](uint8_t id) { ChatLogic::SetParamU32List(command, id, {5, 0}); });
        put(LegacyChatParams::HalvornIds, [&](uint8_t id) { ChatLogic::SetParamU32List(command, id, {0, 123456789}); });
        put(LegacyChatParams::SenderHalvornId, [&](uint8_t id) { command.SetParamU32(id, 0); });
        return command;
    }

    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
};

TEST_F(LegacyChatReadTest, RequiredParametersAndListLengths)
{
    const auto param = [](uint8_t id, const std::string& hex) {
        return [=](BCommand& c) { c.SetParamBuffer(id, rdtest::TupleFromHex(hex)); };
    };
    const auto drop = [](uint8_t id) { return [=](BCommand& c) { c = Complete(id); }; };
    struct Case {
        const char* what;
        std::function<void(BCommand&)> change;
        bool accepted;
        size_t recipients;
    };
    const Case cases[] = {
        {"complete", [](BCommand&) {}, true, 2},
        {"no chat ID", drop(LegacyChatParams::ChatId), false, 0},
        {"no kind", drop(LegacyChatParams::Kind), false, 0},
        {"no account IDs", drop(LegacyChatParams::AccountIds), false, 0},
        {"no Halvorn IDs", drop(LegacyChatParams::HalvornIds), false, 0},
        {"no sender Halvorn ID", drop(LegacyChatParams::SenderHalvornId), false, 0},
        {"a chat ID of 3 bytes", param(LegacyChatParams::ChatId, "0c 00 00"), false, 0},
        {"lists of 8 and 4 bytes", param(LegacyChatParams::HalvornIds, "01 00 00 00"), false, 0},
        {"9 bytes read as two entries", param(LegacyChatParams::AccountIds, "05 00 00 00 00 00 00 00 ff"), true, 2},
        {"lists of 2 bytes", [&](BCommand& c) {
             param(LegacyChatParams::AccountIds, "01 02")(c);
             param(LegacyChatParams::HalvornIds, "03 04")(c);
         }, true, 0},
    };
    for (const Case& c : cases) {
        BCommand command = Complete();
        c.change(command);
        LegacyChatCommandData data;
        data.text = L"untouched";
        EXPECT_EQ(LegacyChatCommandData::TryDeserializeLegacyChatCommand(command, data), c.accepted) << c.what;
        EXPECT_EQ(data.accountIds.size(), c.recipients) << c.what;
        EXPECT_EQ(data.text, c.accepted ? L"" : L"untouched") << c.what << ": written only when accepted";
    }

    rdtest::LogCapture log;
    BCommand unequal = Complete();
    ChatLogic::SetParamU32List(unequal, LegacyChatParams::HalvornIds, {0});
    LegacyChatCommandData data;
    EXPECT_FALSE(LegacyChatCommandData::TryDeserializeLegacyChatCommand(unequal, data));
    EXPECT_NE(log.Text().find("LegacyChatCommandData::TryDeserializeLegacyChatCommand: GetRecipients halvornIDs != "
                              "accountIDs"),
              std::string::npos);
}

TEST_F(LegacyChatReadTest, EveryFieldRoundTripsAndDefaultsApply)
{
    LegacyChatCommandData sent;
    sent.senderAccountId = 77;
    sent.senderHalvornId = 0;
    sent.text = L"hello <b>";
    sent.kind = 2;
    sent.displayName = L"Ann";
    sent.fallbackName = L"ann@example";
    sent.chatId = 4000000000u;
    sent.answerTimeout = 90;
    sent.accountIds = {5, 0};
    sent.halvornIds = {0, 123456789};
    sent.timeText = L"20150304T050607.000120";
    sent.members = {{5, 0, 0, L"Five", L""}, {77, 3, 0, L"Ann", L""}};
    BCommand command = ChatLogic::MakeLegacyChatCommand();
    ChatLogic::WriteLegacyChatCommand(sent, command);
    command.SetParamBool(LegacyChatParams::MessageFlag, true);
    const BCommand wire = rdhelper::ByteArrayTupleToBCommand(command.Serialize());

    LegacyChatCommandData got;
    ASSERT_TRUE(LegacyChatCommandData::TryDeserializeLegacyChatCommand(wire, got));
    EXPECT_EQ(got.senderAccountId, 77u);
    EXPECT_EQ(got.text, sent.text);
    EXPECT_EQ(got.kind, 2u);
    EXPECT_EQ(got.displayName, L"Ann");
    EXPECT_EQ(got.fallbackName, L"ann@example");
    EXPECT_EQ(got.chatId, 4000000000u);
    EXPECT_TRUE(got.messageFlag);
    EXPECT_EQ(got.answerTimeout, 90u);
    EXPECT_EQ(got.accountIds, sent.accountIds);
    EXPECT_EQ(got.halvornIds, sent.halvornIds);
    EXPECT_EQ(got.timeText, sent.timeText);
    ASSERT_EQ(got.members.size(), 2u);
    EXPECT_EQ(Fields(got.members[1]), Fields(sent.members[1]));
    EXPECT_EQ(Fields(LegacyChatCommandData::GetSender(got)), L"77/0/0/Ann/ann@example/0/1");

    LegacyChatCommandData bare;
    ASSERT_TRUE(LegacyChatCommandData::TryDeserializeLegacyChatCommand(Complete(), bare));
    EXPECT_EQ(bare.answerTimeout, 45u) << "the box time-out setting";
    EXPECT_FALSE(bare.messageFlag);
    EXPECT_TRUE(bare.members.empty());
    bare.senderHalvornId = 300;
    EXPECT_EQ(Fields(LegacyChatCommandData::GetSender(bare)), L"0/300/0///0/1") << "no account: the Halvorn ID";

    BCommand badList = Complete();
    badList.SetParamBuffer(LegacyChatParams::Members, rdtest::TupleFromHex("01 02 03"));
    EXPECT_THROW(LegacyChatCommandData::TryDeserializeLegacyChatCommand(badList, bare), rdhelper::CException);
}

TEST(LegacyChatCommandTest, UpgradeMarker)
{
    const std::wstring& marker = ChatLogic::LegacyUpgradeMarker();
    ASSERT_EQ(marker.size(), 16u);
    EXPECT_EQ(marker.substr(0, 3), L"\u0020\u00a0\u00ad");
    const auto upgrade = [](const std::wstring& text) {
        LegacyChatCommandData data;
        data.text = text;
        return LegacyChatCommandData::IsRDLegacyUpgradeNotification(data);
    };
    rdtest::LogCapture log;
    EXPECT_TRUE(upgrade(L"hi" + marker));
    EXPECT_NE(log.Text().find("filtered rd legacy upgrade notification"), std::string::npos);
    EXPECT_FALSE(upgrade(marker)) << "the marker alone";
    EXPECT_FALSE(upgrade(L"hi"));
    EXPECT_FALSE(upgrade(L"hi" + marker + L" "));
    EXPECT_FALSE(upgrade(L"hi" + marker.substr(1)));
}

TEST(LegacyChatCommandTest, TimeTexts)
{
    const pt::ptime seven(boost::gregorian::date(2015, 3, 4), pt::time_duration(5, 6, 7));
    EXPECT_EQ(ChatLogic::LegacyChatTimeText(seven), L"20150304T050607");
    EXPECT_EQ(ChatLogic::LegacyChatTimeText(seven + pt::microseconds(120)), L"20150304T050607.000120");
    EXPECT_EQ(ChatLogic::LegacyChatTimeText(pt::ptime()), L"not-a-date-time");
    EXPECT_EQ(ChatLogic::LegacyChatTimeText(pt::ptime(boost::date_time::pos_infin)), L"+infinity");
    EXPECT_EQ(ChatLogic::LegacyChatTimeText(pt::ptime(boost::date_time::neg_infin)), L"-infinity");

    for (const pt::ptime t : {seven, seven + pt::microseconds(120), seven + pt::microseconds(999999)}) {
        pt::ptime back;
        ASSERT_TRUE(ChatLogic::ParseLegacyChatTimeText(ChatLogic::LegacyChatTimeText(t), back));
        EXPECT_EQ(back, t);
    }

    for (const std::wstring bad : {L"", L"20150304", L"20150304 050607", L"2015030XT050607", L"20150304T05060",
                                   L"20150230T000000", L"20150304T250000", L"20150304T050607.", L"20150304T050607.1234567",
                                   L"20150304T050607Z", L"not-a-date-time", L"+infinity", L"\u0663" L"0150304T050607"}) {
        pt::ptime untouched = seven;
        EXPECT_FALSE(ChatLogic::ParseLegacyChatTimeText(bad, untouched)) << rdhelper::WStringToUtf8(bad);
        EXPECT_EQ(untouched, seven);
    }
}

} // namespace
} // namespace legacychatcommandtest
