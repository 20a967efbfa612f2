#include "login/AskForConfirmationConfig.h"
#include "login/AskForConfirmationServer.h"

#include "core/BCommand.h"
#include "core/ModuleType.h"
#include "gui/shell/LocalizedStrings.h"
#include "ipc/InterProcessBase.h"
#include "platform/MonotonicClock.h"
#include "session/CConnectParam.h"
#include "session/CTimedCallback.h"
#include "session/ClientSettingsKeys.h"
#include "settings/UserSettingsKeys.h"
#include "support/TestUserSettings.h"

#include <boost/format.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <optional>
#include <vector>

namespace askforconfirmationtest {
namespace {

using rdhelper::BCommand;
using rdshared::AskForConfirmationConfig;
using rdshared::AskForConfirmationServer;
using rdshared::CConnectParam;
using Fields = AskForConfirmationConfig::Fields;

// The IPC link of the process that runs the login, with the GUI played in memory: the question's
// reply waits in a real reply registry whose time-out runs on the monotonic clock; the GUI answers
// at once with a scripted value, or when the test says.
class QuestionLink : public rdinterprocessbase::InterProcessBase {
public:
    struct Sent {
        BCommand command;
        uint32_t mask = 0;
        uint32_t timeoutSeconds = 0;
        bool onlyIfConnected = false;
        uint32_t request = 0;
    };

    explicit QuestionLink(bool guiConnected = true) : InterProcessBase(ProcessTypeDesktop, {}), m_connected(guiConnected)
    {
    }
    ~QuestionLink() override { m_replies.Stop(); }

    void AnswerWith(std::optional<uint32_t> answer) { m_autoAnswer = answer; }

    uint32_t SendCommand(BCommand& command, uint32_t mask, ReplyCallback callback, uint32_t timeoutSeconds,
                         bool onlyIfConnected) override
    {
        if (onlyIfConnected && !m_connected) {
            {
                std::lock_guard lock(m_lock);
                m_sent.push_back({command, mask, timeoutSeconds, onlyIfConnected});
            }
            if (callback)
                callback(std::make_shared<BCommand>(), rdclientbase::CallbackFailed);
            return 0;
        }
        const uint32_t request = BCommand::NextRequestId();
        {
            std::lock_guard lock(m_lock);
            m_sent.push_back({command, mask, timeoutSeconds, onlyIfConnected, request});
        }
        if (callback)
            m_replies.Add(rdclientbase::CTimedCallback::GroupIpcReply, int32_t(request),
                          std::make_shared<rdclientbase::CBCommandCallback>(
                              [callback](const BCommand& answer, rdclientbase::ECallbackResult result) {
                                  callback(std::make_shared<BCommand>(answer), result);
                              },
                              mask),
                          timeoutSeconds);
        if (m_autoAnswer && callback)
            Answer(request, *m_autoAnswer);
        return request;
    }

    std::vector<Sent> Questions() const
    {
        std::lock_guard lock(m_lock);
        std::vector<Sent> questions;
        for (const Sent& sent : m_sent)
            if (sent.command.GetType() == AskForConfirmationServer::ControlQuickAccessMsgBox)
                questions.push_back(sent);
        return questions;
    }
    std::vector<BCommand> StatusTexts() const
    {
        std::lock_guard lock(m_lock);
        std::vector<BCommand> texts;
        for (const Sent& sent : m_sent)
            if (sent.command.GetType() == 7)
                texts.push_back(sent.command);
        return texts;
    }
    std::size_t WaitingReplies() const { return m_replies.Size(); }

protected:
    void EventConnectFailed() override {}
    void EventReadFailed() override {}
    void TerminateProcess() override {}

private:
    void Answer(uint32_t request, uint32_t value)
    {
        BCommand answer(AskForConfirmationServer::ControlQuickAccessMsgBox, BCommand::ClassIpcControl);
        answer.SetParamU32(BCommand::ParamAnsweredRequest, request);
        answer.SetParamU32(AskForConfirmationServer::ParamAnswer, value);
        const auto entry = m_replies.Take(rdclientbase::CTimedCallback::GroupIpcReply, int32_t(request));
        if (auto* reply = dynamic_cast<rdclientbase::CBCommandCallback*>(entry.get()))
            reply->Answer(answer);
    }

    mutable std::mutex m_lock;
    const bool m_connected;
    std::optional<uint32_t> m_autoAnswer;
    std::vector<Sent> m_sent;
    rdclientbase::CTimedCallback m_replies;
};

Fields AllTen()
{
    Fields fields;
    fields.PresetAuthentication = true;
    fields.GrantWithoutCheck = true;
    fields.PictureUrl = "https://pictures.example/7.png";
    fields.PartnerName = L"Zo\u00eb \u4e2d";
    fields.QuestionText = L"%2% (%1%) asks";
    fields.TitleText = L"Request from Zo\u00eb";
    fields.NearbyText = L"shared secret \U0001F511";
    fields.SoundType = 9;
    fields.RefusalCode = 5;
    fields.AccountId = 4000000001u;
    return fields;
}

TEST(AskForConfirmationConfigTest, TheCommandKeepsAllTenFields)
{
    const AskForConfirmationConfig config(AllTen());
    const BCommand command = config.ToCommand();
    EXPECT_EQ(command.GetType(), AskForConfirmationConfig::CommandType);
    EXPECT_FALSE(command.HasParam(BCommand::ParamCommandClass));
    // Through the wire form, as the GUI reads it.
    const auto wire = command.Serialize();
    BCommand read;
    ASSERT_NE(read.TryDeserialize(wire.begin(), int32_t(wire.length)), 0);
    EXPECT_EQ(AskForConfirmationConfig::FromCommand(read).GetFields(), AllTen());
    // Each field from its own parameter: a default record stays default through the trip.
    EXPECT_EQ(AskForConfirmationConfig::FromCommand(AskForConfirmationConfig().ToCommand()).GetFields(), Fields());
    EXPECT_EQ(command.GetParamByteString(2).value, "https://pictures.example/7.png");
    EXPECT_EQ(command.GetParamU32(9).value, 4000000001u);
}

TEST(AskForConfirmationConfigTest, AbsentOrMalformedParametersReadAsEmpty)
{
    EXPECT_EQ(AskForConfirmationConfig::FromCommand(BCommand(17)).GetFields(), Fields());
    BCommand odd(17);
    odd.SetParamU16(7, 9);                 // too narrow for a u32
    odd.SetParam(3, "\x41\x00\x42", 3);     // no terminator
    odd.SetParamU32(0, 1);                 // too wide for a bool
    odd.SetParamU32(9, 77);
    Fields expected;
    expected.AccountId = 77;
    EXPECT_EQ(AskForConfirmationConfig::FromCommand(odd).GetFields(), expected);
}

// Connection parameters of an incoming login.
struct Connection {
    uint32_t mode = CConnectParam::ModeRemoteControl;
    uint32_t supportFlags = 0;
    bool sendFile = false;
    uint32_t incomingType = 0;
    uint32_t module = 1;
};

struct Expected {
    const wchar_t* titleKey; // nullptr: no title and no question
    const wchar_t* questionKey;
    uint32_t sound;
    uint32_t refusal;
    uint32_t account;
    std::wstring name;
    bool grant;
};

class ConfirmationFactoriesTest : public testing::Test {
protected:
    void TearDown() override { rdhelper::SetModuleType(1); }

    static std::shared_ptr<CConnectParam> Params(const Connection& c)
    {
        rdhelper::SetModuleType(c.module);
        auto params = std::make_shared<CConnectParam>();
        params->ConnectionMode = c.mode;
        params->Incoming.SupportFlags = c.supportFlags;
        params->SendFileFlag = c.sendFile;
        params->Incoming.Type = c.incomingType;
        params->Incoming.TypeValue = 31;
        params->Incoming.Text7 = L"Invited Ina";
        params->Incoming.Text25 = L"nearby words";
        params->VerifiedAccountID = 42;
        params->PartnerName = L"Paula";
        params->PartnerSecondName = L"Paula P. (display)";
        params->PartnerInfo.AccountText = "picture://42";
        return params;
    }
    static void Check(const AskForConfirmationConfig& config, const Expected& e, bool preset)
    {
        const std::wstring title =
            e.titleKey ? (boost::wformat(GetLocalizedWString(e.titleKey)) % e.name).str() : std::wstring();
        EXPECT_EQ(config.GetTitleText(), title);
        EXPECT_EQ(config.GetQuestionText(), e.questionKey ? GetLocalizedWString(e.questionKey) : std::wstring());
        EXPECT_EQ(config.GetSoundType(), e.sound);
        EXPECT_EQ(config.GetRefusalCode(), e.refusal);
        EXPECT_EQ(config.GetAccountId(), e.account);
        EXPECT_EQ(config.GetPartnerName(), e.name);
        EXPECT_EQ(config.GetGrantWithoutCheck(), e.grant);
        EXPECT_EQ(config.GetPresetAuthentication(), preset);
        EXPECT_EQ(config.GetPictureUrl(), "picture://42");
        EXPECT_EQ(config.GetNearbyText(), L"nearby words");
    }
};

constexpr const wchar_t* kFtTitle = L"IDS_COV_FILETRANSFER_TITLE_P1";
constexpr const wchar_t* kFtText = L"IDS_ASK_COV_FOR_FILETRANSFER";
constexpr const wchar_t* kRcTitle = L"IDS_REMOTE_CONTROL_PELLOQUIN_TITLE";
constexpr const wchar_t* kRcText = L"IDS_ASK_FOR_QUICK_ACCESS_TEXT";
constexpr const wchar_t* kSfTitle = L"IDS_SENDFILE_PELLOQUIN_TITLE_P1";
constexpr const wchar_t* kSfText = L"IDS_SENDFILE_PELLOQUIN_ASK_CONFIRMATION";
constexpr const wchar_t* kPrTitle = L"IDS_PRESENTATION_PELLOQUIN_TITLE";
constexpr const wchar_t* kPrText = L"IDS_ASK_FOR_QUICK_PRESENTATION_TEXT";

TEST_F(ConfirmationFactoriesTest, QuickAccessTakesTheFirstMatchingRow)
{
    const std::pair<Connection, Expected> cases[] = {
        // Support-session flags first, whatever the incoming type or send-file flag.
        {{CConnectParam::ModeFileTransfer, 1, true, 2}, {kFtTitle, kFtText, 9, 4, 42, L"Paula", false}},
        {{CConnectParam::ModeMeeting, 1, true, 2}, {kRcTitle, kRcText, 9, 4, 42, L"Paula", true}},
        {{CConnectParam::ModeRemoteControl, 1, false, 4}, {kRcTitle, kRcText, 9, 4, 42, L"Paula", false}},
        // Send-file only on the full, host and Orvatine modules.
        {{CConnectParam::ModeRemoteSupport, 0, true, 2, 1}, {kSfTitle, kSfText, 9, 4, 31, L"Invited Ina", false}},
        {{CConnectParam::ModeMeeting, 0, true, 4, 2}, {kSfTitle, kSfText, 9, 4, 31, L"Invited Ina", true}},
        {{CConnectParam::ModeRemoteSupport, 0, true, 2, 10}, {kPrTitle, kPrText, 8, 5, 31, L"Invited Ina", true}},
        {{CConnectParam::ModeRemoteControl, 0, false, 4}, {kRcTitle, kRcText, 9, 4, 31, L"Invited Ina", false}},
        {{CConnectParam::ModeMeeting, 0, false, 4}, {kRcTitle, kRcText, 9, 4, 31, L"Invited Ina", false}},
        {{CConnectParam::ModeRemoteControl, 0, false, 3}, {nullptr, nullptr, 0, 0, 31, L"Invited Ina", false}},
    };
    for (const auto& [connection, expected] : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << connection.mode << ", flags " << connection.supportFlags
                                        << ", send-file " << connection.sendFile << ", type "
                                        << connection.incomingType << ", module " << connection.module);
        Check(*rdshared::CreateQuickAccessConfig(*Params(connection)), expected, connection.supportFlags != 0);
    }
}

TEST_F(ConfirmationFactoriesTest, QuickAccessOfAPartnerWithoutANameTakesTheDisplayName)
{
    const auto params = Params({CConnectParam::ModeRemoteControl, 1});
    params->PartnerName.clear();
    EXPECT_EQ(rdshared::CreateQuickAccessConfig(*params)->GetPartnerName(), L"Paula P. (display)");
}

TEST_F(ConfirmationFactoriesTest, NearbyAccessPrefersTheDisplayName)
{
    const std::pair<Connection, Expected> cases[] = {
        {{CConnectParam::ModeFileTransfer, 0, true}, {kFtTitle, kFtText, 9, 4, 42, L"Paula P. (display)", false}},
        {{CConnectParam::ModeMeeting, 0, true, 0, 4}, {kSfTitle, kSfText, 9, 4, 42, L"Paula P. (display)", true}},
        {{CConnectParam::ModeRemoteSupport, 0, true, 0, 10}, {kRcTitle, kRcText, 9, 4, 42, L"Paula P. (display)", false}},
        {{CConnectParam::ModeMeeting, 1, false}, {kRcTitle, kRcText, 9, 4, 42, L"Paula P. (display)", true}},
    };
    for (const auto& [connection, expected] : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << connection.mode << ", module " << connection.module);
        Check(*rdshared::CreateNearbyAccessConfig(*Params(connection)), expected, connection.supportFlags != 0);
    }
    const auto params = Params({});
    params->PartnerSecondName.clear();
    EXPECT_EQ(rdshared::CreateNearbyAccessConfig(*params)->GetPartnerName(), L"Paula");
}

class AskForConfirmationServerTest : public testing::Test {
protected:
    AskForConfirmationServerTest()
    {
        rdshared::UserSettingsInstance.Set(settings);
        rdshared::InterProcessSharedInstance.Set(link);
    }
    ~AskForConfirmationServerTest() override
    {
        rdshared::InterProcessSharedInstance.Reset();
        rdshared::UserSettingsInstance.Reset();
    }

    void Level(int32_t level)
    {
        settings->SetValue(rdclientbase::ClientSettingsKeys::kSecurity_Security_Limit_Authentication_Level, level,
                           false, rdhelper::ChangedByUser);
    }
    static AskForConfirmationConfig Config(bool preset, bool grant, uint32_t refusal = 4)
    {
        Fields fields = AllTen();
        fields.PresetAuthentication = preset;
        fields.GrantWithoutCheck = grant;
        fields.RefusalCode = refusal;
        return AskForConfirmationConfig(fields);
    }
    static std::optional<uint32_t> Reason(const std::shared_ptr<BCommand>& refusal)
    {
        if (!refusal || refusal->GetType() != 5 ||
            refusal->GetParamU8(BCommand::ParamCommandClass).value != BCommand::ClassSession)
            return std::nullopt;
        return refusal->GetParamU32(4).value;
    }

    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    std::shared_ptr<QuestionLink> link = std::make_shared<QuestionLink>();
    std::shared_ptr<BCommand> refusal;
    std::vector<int> confirmed;
    AskForConfirmationServer::ConfirmStep Confirm(bool verdict)
    {
        return [this, verdict](int kind) {
            confirmed.push_back(kind);
            return verdict;
        };
    }
};

TEST_F(AskForConfirmationServerTest, ALevelWithoutSmartAccessRefusesWithoutAQuestion)
{
    Level(3);
    EXPECT_EQ(AskForConfirmationServer::Ask(Config(false, true, 5), Confirm(true), 0, refusal),
              AskForConfirmationServer::Refused);
    EXPECT_EQ(Reason(refusal), 4u);
    EXPECT_TRUE(link->Questions().empty());
    ASSERT_EQ(link->StatusTexts().size(), 1u);
    EXPECT_EQ(link->StatusTexts()[0].GetParamString(1).value, L"IDS_STATUS_AUTHENTICATIONREJECTED");
    EXPECT_EQ(link->StatusTexts()[0].GetParamU32(2).value, 2u);
    EXPECT_TRUE(confirmed.empty());

    // Authentication data from the network side asks all the same.
    link->AnswerWith(AskForConfirmationServer::AnswerAccepted);
    refusal.reset();
    EXPECT_EQ(AskForConfirmationServer::Ask(Config(true, true), Confirm(true), 0, refusal),
              AskForConfirmationServer::Granted);
    EXPECT_FALSE(refusal);
    EXPECT_EQ(link->Questions().size(), 1u);
}

TEST_F(AskForConfirmationServerTest, TheAnswerDecides)
{
    Level(4);
    struct Case {
        uint32_t answer;
        bool grant;
        bool haveConfirm;
        bool verdict;
        int result;
        std::vector<int> confirmedKinds;
        std::optional<uint32_t> reason;
    };
    const Case cases[] = {
        {1, true, true, false, AskForConfirmationServer::Granted, {}, std::nullopt},
        {1, false, true, true, AskForConfirmationServer::Granted, {4}, std::nullopt},
        {1, false, true, false, AskForConfirmationServer::NoDecision, {4}, std::nullopt},
        {1, true, false, false, AskForConfirmationServer::NoDecision, {}, std::nullopt},
        {2, true, true, true, AskForConfirmationServer::Refused, {}, 5u},
        {0, true, true, true, AskForConfirmationServer::NoDecision, {}, std::nullopt},
        {7, true, true, true, AskForConfirmationServer::NoDecision, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "answer " << c.answer << ", grant " << c.grant << ", confirm "
                                        << c.haveConfirm << "/" << c.verdict);
        link->AnswerWith(c.answer);
        refusal.reset();
        confirmed.clear();
        const auto step = c.haveConfirm ? Confirm(c.verdict) : AskForConfirmationServer::ConfirmStep();
        EXPECT_EQ(AskForConfirmationServer::Ask(Config(false, c.grant, 5), step, 0, refusal), c.result);
        EXPECT_EQ(confirmed, c.confirmedKinds);
        EXPECT_EQ(Reason(refusal), c.reason);
    }
}

TEST_F(AskForConfirmationServerTest, TheQuestionGoesToTheGuiWithoutTheNearbySecret)
{
    link->AnswerWith(AskForConfirmationServer::AnswerRefused);
    EXPECT_EQ(AskForConfirmationServer::ExecuteQuickAccessMsgBox(Config(true, false), 4711),
              AskForConfirmationServer::AnswerRefused);
    const auto questions = link->Questions();
    ASSERT_EQ(questions.size(), 1u);
    const auto& question = questions[0];
    EXPECT_EQ(question.command.GetParamU8(BCommand::ParamCommandClass).value, BCommand::ClassIpcControl);
    EXPECT_EQ(question.mask, 2u);
    EXPECT_EQ(question.timeoutSeconds, 60u);
    EXPECT_TRUE(question.onlyIfConnected);
    EXPECT_EQ(question.command.GetParamU32(1).value, 4711u);
    const auto bytes = question.command.GetParam(2);
    BCommand serialised;
    ASSERT_NE(serialised.TryDeserialize(bytes.begin(), int32_t(bytes.length)), 0);
    Fields expected = Config(true, false).GetFields();
    expected.NearbyText.clear();
    EXPECT_EQ(AskForConfirmationConfig::FromCommand(serialised).GetFields(), expected);
}

TEST_F(AskForConfirmationServerTest, WithoutAGuiTheQuestionFailsAtOnce)
{
    Level(4);
    const auto alone = std::make_shared<QuestionLink>(false);
    rdshared::InterProcessSharedInstance.Set(alone);
    EXPECT_EQ(AskForConfirmationServer::Ask(Config(false, true), Confirm(true), 0, refusal),
              AskForConfirmationServer::NoDecision);
    EXPECT_EQ(alone->Questions().size(), 1u);
    EXPECT_FALSE(refusal);
    rdshared::InterProcessSharedInstance.Reset();
    EXPECT_EQ(AskForConfirmationServer::Ask(Config(false, true), Confirm(true), 0, refusal),
              AskForConfirmationServer::NoDecision);
}

TEST_F(AskForConfirmationServerTest, AnUnansweredQuestionEndsAfterSixtySecondsOnTheClock)
{
    rdplatform::ScopedManualClock clock;
    Level(4);
    auto asked = std::async(std::launch::async, [this] {
        std::shared_ptr<BCommand> out;
        return AskForConfirmationServer::Ask(Config(false, true), Confirm(true), 0, out);
    });
    // Wait until the question's reply is registered before moving the clock.
    while (link->WaitingReplies() == 0)
        std::this_thread::yield();
    clock.Advance(60 * 1000 - 1);
    EXPECT_EQ(asked.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    clock.Advance(1);
    EXPECT_EQ(asked.get(), AskForConfirmationServer::NoDecision);
    EXPECT_TRUE(confirmed.empty());
    // The login no longer waits: the box goes too, or a later click would seem to admit the caller.
    const auto sent = link->Questions();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].command.GetParamU32(AskForConfirmationServer::ParamWithdrawn).value, sent[0].request);
}

// A question answered in time, or never delivered, leaves nothing to withdraw.
TEST_F(AskForConfirmationServerTest, OnlyAnUnansweredDeliveredQuestionIsWithdrawn)
{
    link->AnswerWith(AskForConfirmationServer::AnswerRefused);
    EXPECT_EQ(AskForConfirmationServer::ExecuteQuickAccessMsgBox(Config(true, false), 0, [] { return false; }),
              AskForConfirmationServer::AnswerRefused);
    EXPECT_EQ(link->Questions().size(), 1u);
    const auto alone = std::make_shared<QuestionLink>(false);
    rdshared::InterProcessSharedInstance.Set(alone);
    EXPECT_EQ(AskForConfirmationServer::ExecuteQuickAccessMsgBox(Config(true, false), 0, {}),
              AskForConfirmationServer::AnswerNone);
    EXPECT_EQ(alone->Questions().size(), 1u);
}

// The login stopped while its question is open: the wait ends with no decision, and the question
// is withdrawn so that the GUI closes its box. Without a question sent nothing is withdrawn.
TEST_F(AskForConfirmationServerTest, AStoppedLoginWithdrawsItsOpenQuestion)
{
    std::atomic<bool> stop{false};
    auto asked = std::async(std::launch::async, [&] {
        return AskForConfirmationServer::ExecuteQuickAccessMsgBox(Config(true, false), 0, [&] { return stop.load(); });
    });
    while (link->WaitingReplies() == 0)
        std::this_thread::yield();
    stop = true;
    EXPECT_EQ(asked.get(), AskForConfirmationServer::AnswerNone);
    const auto sent = link->Questions();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_FALSE(sent[0].command.HasParam(AskForConfirmationServer::ParamWithdrawn));
    const BCommand& withdrawal = sent[1].command;
    EXPECT_EQ(withdrawal.GetParamU32(AskForConfirmationServer::ParamWithdrawn).value, sent[0].request);
    EXPECT_NE(sent[0].request, 0u);
    EXPECT_EQ(sent[1].mask, 2u);
    EXPECT_FALSE(withdrawal.HasParam(AskForConfirmationServer::ParamConfig));

    const auto alone = std::make_shared<QuestionLink>(false);
    rdshared::InterProcessSharedInstance.Set(alone);
    EXPECT_EQ(AskForConfirmationServer::ExecuteQuickAccessMsgBox(Config(true, false), 0, [] { return true; }),
              AskForConfirmationServer::AnswerNone);
    EXPECT_EQ(alone->Questions().size(), 1u);
}

} // namespace
} // namespace askforconfirmationtest
