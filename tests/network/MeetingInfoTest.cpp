// What a meeting session tells its GUI about the meeting: the states of the meeting connection
// with the router's meeting information, the password only where the session allows it, and the
// conference information with its mode.
#include "network/MeetingInfo.h"

#include "core/BCommand.h"
#include "core/LogRepeatLimiter.h"
#include "core/TextConversion.h"
#include "network/IPCHandler.h"
#include "network/RDSessionInformation.h"
#include "network/RDSessionInformationManager.h"
#include "session/ClientBaseHelpers.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace meetinginfotest {
namespace {

using rdhelper::BCommand;
using rdnetwork::IPCHandler;
using rdnetwork::MeetingInfo;
using rdnetwork::RDSessionInformation;
using Bytes = std::vector<uint8_t>;

const std::wstring kPassword = L"Treffen-\u00e4";
constexpr uint32_t kMeetingNumber = 40000001;

Bytes ToBytes(const rdhelper::ByteArrayTuple& bytes) { return Bytes(bytes.begin(), bytes.end()); }
rdhelper::ByteArrayTuple Tuple(const Bytes& bytes)
{
    rdhelper::ByteArrayTuple tuple = rdhelper::ByteArrayTuple::Allocate(uint32_t(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), tuple.data.get());
    return tuple;
}

class RecordingIPC : public IPCHandler {
public:
    using IPCHandler::IPCHandler;
    bool SendCommand(BCommand& command, uint32_t mask, bool) override
    {
        sent.push_back(command);
        masks.push_back(mask);
        return true;
    }
    std::vector<BCommand> sent;
    std::vector<uint32_t> masks;
};

BCommand Info(std::optional<Bytes> bytes, std::optional<bool> update)
{
    BCommand info(3, 8);
    if (bytes)
        info.SetParamBuffer(MeetingInfo::kParamInfoBytes, Tuple(*bytes));
    if (update)
        info.SetParamBool(MeetingInfo::kParamInfoUpdate, *update);
    return info;
}

// One session record whose IPC link records what goes to the GUI.
struct Session {
    Session()
    {
        record->RemoteSessionID = 77;
        record->MeetingBlock.Password = kPassword;
        record->MeetingBlock.Identifier = rdhelper::MeetingIdentifier(L"m40-000-001");
        auto handler = std::make_unique<RecordingIPC>(*record);
        ipc = handler.get();
        record->IPCHandlerMember = std::move(handler);
    }

    MeetingInfo& Member() { return *record->MeetingInfoMember; }
    std::vector<uint32_t> States() const
    {
        std::vector<uint32_t> states;
        for (const BCommand& sent : ipc->sent) {
            EXPECT_EQ(sent.GetType(), MeetingInfo::kTypeMeetingState);
            EXPECT_EQ(sent.GetParamU8(BCommand::ParamCommandClass).value, BCommand::ClassSessionControl);
            states.push_back(sent.GetParamU32(MeetingInfo::kParamMeetingState).value);
        }
        return states;
    }

    rdnetwork::RDSessionInformationManager registry;
    std::shared_ptr<RDSessionInformation> record = registry.CreateSession(0);
    RecordingIPC* ipc = nullptr;
};

class MeetingInfoTest : public ::testing::Test, public Session {
protected:
    rdtest::LogCapture log;
};

TEST_F(MeetingInfoTest, TheFirstInformationAddsStateThreeOrFourAndEveryOneSixOrNine)
{
    struct Case {
        uint32_t mask;
        std::optional<bool> firstUpdate;
        std::optional<bool> secondUpdate;
        std::vector<uint32_t> states;
    };
    const Case cases[] = {
        {4, false, true, {4, 6, 9}},
        {6, std::nullopt, false, {4, 6, 6}},
        {2, true, std::nullopt, {3, 9, 6}},
        {0, false, false, {3, 6, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask);
        Session fresh;
        fresh.record->Direction = c.mask;
        fresh.Member().Received_MeetingInfo(Info(Bytes{1, 2}, c.firstUpdate));
        fresh.Member().Received_MeetingInfo(Info(Bytes{3}, c.secondUpdate));
        EXPECT_EQ(fresh.States(), c.states);
        EXPECT_TRUE(std::all_of(fresh.ipc->masks.begin(), fresh.ipc->masks.end(),
                                [](uint32_t mask) { return mask == IPCHandler::kGuiProcess; }));
    }
}

TEST_F(MeetingInfoTest, EachStateCarriesTheLatestInformationUntilOneWithoutBytesEmptiesIt)
{
    Member().SendMeetingState(1);
    Member().Received_MeetingInfo(Info(Bytes{1, 2, 3}, false));
    Member().Received_MeetingInfo(Info(Bytes{9}, true));
    Member().SendMeetingState(5);
    Member().Received_MeetingInfo(Info(std::nullopt, false));
    Member().SendMeetingState(5);

    ASSERT_EQ(States(), (std::vector<uint32_t>{1, 3, 6, 9, 5, 6, 5}));
    const std::vector<std::optional<Bytes>> carried = {std::nullopt, Bytes{1, 2, 3}, Bytes{1, 2, 3}, Bytes{9},
                                                       Bytes{9},     std::nullopt,   std::nullopt};
    for (std::size_t i = 0; i < carried.size(); ++i) {
        SCOPED_TRACE(i);
        const BCommand& sent = ipc->sent[i];
        ASSERT_EQ(sent.HasParam(MeetingInfo::kParamMeetingInformation), carried[i].has_value());
        if (carried[i])
            EXPECT_EQ(ToBytes(sent.GetParam(MeetingInfo::kParamMeetingInformation)), *carried[i]);
    }
    EXPECT_EQ(record->MeetingBlock.MeetingInfoBytes.length, 0u);
}

// States 5 and 7 give the GUI the password and the meeting number only under the session's
// credentials-report flag, and no state writes the password to the log.
TEST_F(MeetingInfoTest, ThePasswordGoesOnlyWithStatesFiveAndSevenUnderTheCredentialsFlag)
{
    struct Case {
        uint32_t state;
        bool flag;
        bool credentials;
    };
    const Case cases[] = {
        {5, false, false}, {5, true, true}, {7, false, false}, {7, true, true},
        {0, true, false},  {6, true, false}, {9, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.state << (c.flag ? " flag" : " no flag"));
        record->MeetingBlock.CredentialsReportFlag = c.flag;
        ipc->sent.clear();
        Member().SendMeetingState(c.state);
        ASSERT_EQ(ipc->sent.size(), 1u);
        const BCommand& sent = ipc->sent[0];
        EXPECT_EQ(sent.GetParamU32(MeetingInfo::kParamMeetingState).value, c.state);
        EXPECT_EQ(sent.HasParam(MeetingInfo::kParamPassword), c.credentials);
        EXPECT_EQ(sent.HasParam(MeetingInfo::kParamMeetingNumber), c.credentials);
        if (c.credentials) {
            EXPECT_EQ(sent.GetParamString(MeetingInfo::kParamPassword).value, kPassword);
            EXPECT_EQ(sent.GetParamU32(MeetingInfo::kParamMeetingNumber).value, kMeetingNumber);
        }
    }
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), rdhelper::WStringToUtf8(kPassword)), 0);
}

TEST(ConvertConferenceMode, MapsTheRoutersValueByItsFlag)
{
    struct Case {
        uint32_t value;
        uint32_t flag;
        uint32_t mode;
    };
    const Case cases[] = {
        {0, 1, 0}, {1, 1, 2}, {2, 1, 3}, {3, 1, 1}, {4, 1, 4}, {0xFFFFFFFFu, 1, 4},
        {3, 0, 0}, {9, 0, 0}, {3, 2, 1}, {0, 2, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rdclientbase::ConvertConferenceMode(c.value, c.flag), c.mode) << c.value << "/" << c.flag;
}

TEST_F(MeetingInfoTest, ConferenceInformationReachesTheGuiWithItsMode)
{
    const std::string kNotACommand = "CGatewaySession::Received_ConferenceInfo: Unable to deserialize inner command.";
    const auto inner = [](uint8_t commandClass, uint8_t type, uint32_t mode) {
        BCommand command(type, commandClass);
        command.SetParamU32(1, mode);
        return ToBytes(command.Serialize());
    };
    struct Case {
        const char* name;
        std::optional<uint32_t> value;
        std::optional<Bytes> innerCommand;
        std::optional<uint32_t> mode;
        bool noInnerCommand;
        int unreadable;
    };
    const Case cases[] = {
        {"no inner command", 3, std::nullopt, 1, true, 0},
        {"the inner command names the mode", 3, inner(16, 2, 7), 7, false, 0},
        {"another class keeps the mapped mode", 9, inner(6, 2, 7), 4, false, 0},
        {"another type keeps the mapped mode", 2, inner(16, 3, 7), 3, false, 0},
        {"bytes that are no command", 1, Bytes{0xFF, 0xFF, 0xFF, 0xFF}, 2, false, 1},
        {"no mode value", std::nullopt, inner(16, 2, 7), std::nullopt, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session fresh;
        const int unreadableBefore = rdtest::CountContaining(log.Lines(), "!! " + kNotACommand);
        BCommand conference(7, 8);
        conference.SetParamBuffer(MeetingInfo::kParamPhoneNumbers, Tuple({1, 2, 3}));
        conference.SetParamString(MeetingInfo::kParamConferenceText, L"dial in");
        conference.SetParamString(MeetingInfo::kParamConferenceText2, L"pin 42");
        if (c.value)
            conference.SetParamU32(MeetingInfo::kParamConferenceMode, *c.value);
        if (c.innerCommand)
            conference.SetParamBuffer(MeetingInfo::kParamInnerCommand, Tuple(*c.innerCommand));
        fresh.Member().Received_ConferenceInfo(conference);

        ASSERT_EQ(fresh.ipc->sent.size(), 1u);
        const BCommand& sent = fresh.ipc->sent[0];
        EXPECT_EQ(fresh.ipc->masks[0], IPCHandler::kGuiProcess);
        EXPECT_EQ(sent.GetType(), MeetingInfo::kTypeConferenceInfo);
        EXPECT_EQ(sent.GetParamU8(BCommand::ParamCommandClass).value, BCommand::ClassSessionControl);
        EXPECT_EQ(ToBytes(sent.GetParam(MeetingInfo::kGuiParamPhoneNumbers)), (Bytes{1, 2, 3}));
        EXPECT_EQ(sent.GetParamString(MeetingInfo::kGuiParamText).value, L"dial in");
        EXPECT_EQ(sent.GetParamString(MeetingInfo::kGuiParamText2).value, L"pin 42");
        EXPECT_EQ(sent.HasParam(MeetingInfo::kGuiParamMode), c.mode.has_value());
        if (c.mode)
            EXPECT_EQ(sent.GetParamU32(MeetingInfo::kGuiParamMode).value, *c.mode);
        EXPECT_EQ(sent.HasParam(MeetingInfo::kGuiParamNoInnerCommand), c.noInnerCommand);
        if (c.noInnerCommand)
            EXPECT_TRUE(sent.GetParamBool(MeetingInfo::kGuiParamNoInnerCommand).value);
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), "!! " + kNotACommand) - unreadableBefore, c.unreadable);
    }
}

TEST_F(MeetingInfoTest, AConferenceCommandWithoutParametersReachesTheGuiEmpty)
{
    Member().Received_ConferenceInfo(BCommand(7, 8));
    ASSERT_EQ(ipc->sent.size(), 1u);
    for (const uint8_t id : {MeetingInfo::kGuiParamMode, MeetingInfo::kGuiParamPhoneNumbers, MeetingInfo::kGuiParamText,
                             MeetingInfo::kGuiParamText2, MeetingInfo::kGuiParamNoInnerCommand})
        EXPECT_FALSE(ipc->sent[0].HasParam(id)) << int(id);
}

// The router can send a broken conference command as often as it likes: a few lines, not one each.
TEST_F(MeetingInfoTest, BrokenInnerCommandsAreLoggedAFewTimesOnly)
{
    BCommand conference(MeetingInfo::kTypeConferenceInfo, 8);
    conference.SetParamU32(MeetingInfo::kParamConferenceMode, 3);
    conference.SetParamBuffer(MeetingInfo::kParamInnerCommand, Tuple({1, 2, 3}));
    for (int i = 0; i < 200; ++i)
        Member().Received_ConferenceInfo(conference);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Unable to deserialize inner command"),
              int(rdhelper::LogRepeatLimiter::kLinesPerWindow));
    EXPECT_EQ(ipc->sent.size(), 200u) << "each still reaches the GUI";
}

} // namespace
} // namespace meetinginfotest
