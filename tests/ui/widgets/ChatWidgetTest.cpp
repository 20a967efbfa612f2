// The chat widget in an incoming session of the own participant and others: the chat commands it
// sends and how, the checks of received ones, the recipient pop-up, the meeting events and the
// organizer's switch, and the incoming session handing its partner's chat to the widget.
#include "ui/widgets/CRDWidgetChat.h"

#include "core/BCommand.h"
#include "core/CParticipant.h"
#include "core/LogRepeatLimiter.h"
#include "gui/client/CClient.h"
#include "gui/host/CServerThreadInfo.h"
#include "gui/host/MultipleSessionManager.h"
#include "gui/host/SessionManagerServer.h"
#include "gui/widgets/WidgetFixture.h"
#include "ipc/InterProcessBase.h"
#include "session/CConnectParam.h"
#include "session/CEventProperties.h"
#include "session/CParticipantManager.h"
#include "session/CPseudoSocket.h"
#include "session/EventType.h"
#include "support/LogCapture.h"
#include "support/MeetingCommands.h"
#include "support/PseudoSocketPairLink.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace rdgui {
namespace chatwidgettest {

using rdhelper::BCommand;
using rdhelper::CParticipant;
using rdhelper::ParticipantIdentifier;
using rdshared::CConnectParam;
using Recipients = IRDWidgetChat::Recipients;

constexpr uint32_t kSessionId = 6161;
constexpr uint32_t kOtherSessionId = 6162;
constexpr ParticipantIdentifier kOwn{kSessionId, 7};
constexpr ParticipantIdentifier kAnna{kSessionId, 20};
constexpr ParticipantIdentifier kBert{kSessionId, 21};
constexpr ParticipantIdentifier kCarl{kSessionId, 22};
// Belongs to the same session by its identifier but is not added by Make, so it stands for an
// unknown participant. The test of the sorted list adds it later as a newcomer.
constexpr ParticipantIdentifier kStranger{kSessionId, 99};
constexpr uint32_t kOrganizer = CParticipant::RoleOrganizer;
constexpr uint32_t kPresenter = CParticipant::RolePresenter;

struct Printed {
    std::wstring text;
    std::wstring header;
    uint32_t colour;
    bool operator==(const Printed&) const = default;
};

// Stands in for the real view. It keeps the last state shown and all messages appended, so a test
// can clear `state` and see whether a refresh fills it again. Calling Make again does not empty
// `printed`.
class RecordingView : public IRDWidgetChatView {
public:
    void ShowState(const ChatViewState& shown) override { state = shown; }
    void AppendMessage(const std::wstring& text, const std::wstring& header, uint32_t colour) override
    {
        printed.push_back({text, header, colour});
    }
    void FocusTextField() override {}

    ChatViewState state;
    std::vector<Printed> printed;
};

// Answers the confirmation from `confirm` instead of asking a user, and counts the questions in
// `asked`, so a test can tell a refusal from a question that was never put.
class TestChat : public CRDWidgetChat {
public:
    using CRDWidgetChat::CRDWidgetChat;
    bool confirm = true;
    int asked = 0;

protected:
    bool ConfirmEverybodyVisible() override
    {
        ++asked;
        return confirm;
    }
};

struct Other {
    ParticipantIdentifier id;
    uint32_t roles;
    std::wstring name;
};

class ChatWidgetTest : public testing::Test {
protected:
    ChatWidgetTest()
    {
        // The link has to be in place before Make creates a session, since the commands a session
        // sends are read back from it.
        rdshared::InterProcessSharedInstance.Set(link);
        servers = SessionManagerServer::getInstance();
        sessions = MultipleSessionManager::getInstance();
    }
    ~ChatWidgetTest() override
    {
        // The widget holds a plain pointer to `view`, which is the last member and so the first to
        // be destroyed. Dropping the widget and the session here, in the body, comes before that.
        widget.reset();
        session.reset();
        servers->Release();
        sessions->Release();
        // Some tests open a socket for the second session too. Find returns null for an id without
        // a socket, so both ids can be tried after any test.
        for (const uint32_t id : {kSessionId, kOtherSessionId})
            if (const auto socket = rdshared::CPseudoSocket::Find(id))
                socket->Close(true);
        // Runs what the closing steps above may have queued, while the loop, the link and the view
        // still exist.
        env.loop->RunPending();
        rdshared::InterProcessSharedInstance.Reset();
    }

    // An incoming session in the mode with the own participant's roles and the others, and a chat
    // widget of the incoming side on it, made as the widget manager makes one.
    void Make(uint32_t mode, uint32_t ownRoles, const std::vector<Other>& others, bool ownMayChat = true)
    {
        // Can be called several times in one test: manager, session and widget are replaced, while
        // the link and the view keep what they recorded before. It has to return void, because
        // ASSERT_EQ leaves the enclosing function without a value.
        auto param = std::make_shared<CConnectParam>();
        param->SessionID = kSessionId;
        param->SetConnectionMode(mode);
        manager = std::make_shared<rdshared::CParticipantManager>();
        param->ParticipantManager = manager;
        manager->SetConnectParams(param);
        manager->SetMyParticipantIdentifier(kOwn);
        // The participants are added between the start and the end of a full synchronisation, so
        // the list counts as complete only once all of them are in.
        manager->MarkFullSynchronisationStarted();
        ASSERT_EQ(manager->AddParticipant(*rdtest::meeting::Participant(kOwn, ownRoles, L"Own")), 2u);
        for (const Other& other : others)
            ASSERT_EQ(manager->AddParticipant(*rdtest::meeting::Participant(other.id, other.roles, other.name)), 2u);
        manager->SynchronizationComplete();
        // The right is granted by a meeting command that names the participant, so it follows the
        // step that added the own participant.
        if (ownMayChat)
            GrantChat(kOwn);
        session = CServerThreadInfo::CreateForSocketNumber(param, kSessionId);
        servers->AddSession(kSessionId, session);
        widget = std::make_shared<TestChat>(env.control, false);
        // The widget needs a shared_ptr to itself, which does not exist until make_shared has
        // returned. The constructor therefore cannot do this step.
        widget->SetWeakSelf(widget);
        widget->StoreSCBType(1);
        widget->SetViewSelf(widget);
        widget->InitializeView();
        widget->Init();
        // Attached before the session is added, so the first recipient list already reaches the
        // recording view.
        widget->SetChatView(&view);
        widget->AddSession(session, {});
        // Runs the refreshes that adding the session may have queued, so view.state is current
        // when Make returns and no leftover work disturbs a later count of pending calls.
        env.loop->RunPending();
    }
    void GrantChat(const ParticipantIdentifier& who, bool granted = true)
    {
        // Goes through the manager's handling of a received command, so a change of right takes
        // the same path as one sent by an organizer. The value 2 grants the right and 0 withdraws
        // it.
        manager->Received_MeetingCommand(rdtest::meeting::Rights(who, IRDWidgetChat::kRightChat, granted ? 2 : 0));
    }
    void SetOption(uint32_t option, bool value)
    {
        manager->Received_MeetingCommand(rdtest::meeting::Switch(option, value));
    }
    static Recipients List(int32_t kind, const std::vector<ParticipantIdentifier>& ids)
    {
        Recipients list(kind);
        for (const auto& id : ids)
            list.Add(id);
        return list;
    }
    // What went to the service: the chat commands, each with the control code sent before it.
    std::vector<BCommand> SentChat(bool* controlBeforeEach = nullptr) const
    {
        // Collects from the link's whole record, so the result grows over a test, even across
        // several calls of Make. Callers compare with an earlier size or look at the entries added
        // last.
        std::vector<BCommand> chat;
        // A control command with value 1 sets the flag and the next chat command uses it up. The
        // sequence control, chat, control, chat is ordered; control, chat, chat is not, because
        // the second chat finds the flag cleared. Once false, `ordered` stays false.
        bool control = false;
        bool ordered = true;
        for (const auto& sent : link->SentCommands()) {
            const BCommand& command = sent.command;
            if (command.GetType() == rdshared::CPseudoSocket::ControlCommandType &&
                command.GetParamU32(rdshared::CPseudoSocket::ParamControlCode).value == IRDWidgetChat::kControlCode &&
                command.GetParamUInt64(rdshared::CPseudoSocket::ParamControlValue).value == 1) {
                control = true;
            } else if (command.GetType() == IRDWidgetChat::kCommandType &&
                       command.GetParamU8(BCommand::ParamCommandClass).value == BCommand::ClassSession) {
                ordered = ordered && control;
                control = false;
                EXPECT_EQ(command.GetParamU32(BCommand::ParamSendClass).value, IRDWidgetChat::kSendClass);
                chat.push_back(command);
            }
        }
        if (controlBeforeEach)
            *controlBeforeEach = ordered;
        return chat;
    }
    static std::shared_ptr<BCommand> Chat(const ParticipantIdentifier& sender, const std::wstring& text,
                                          std::optional<uint32_t> kind = std::nullopt,
                                          std::optional<ParticipantIdentifier> target = std::nullopt)
    {
        // A target selects the addressing to one participant, and no target the stream selector to
        // all. A kind that is not given leaves its parameter out altogether, which is a different
        // case from sending a kind of 0.
        auto command = std::make_shared<BCommand>(
            target ? BCommand::MakeForParticipant(IRDWidgetChat::kCommandType, *target)
                   : BCommand(IRDWidgetChat::kCommandType, rdhelper::StreamSelector{IRDWidgetChat::kSelectorToAll}));
        command->SetParamString(IRDWidgetChat::kParamText, text);
        if (kind)
            command->SetParamU32(IRDWidgetChat::kParamKind, *kind);
        if (target)
            command->SetParamBuffer(IRDWidgetChat::kParamTarget, target->ToBuffer());
        // The sender is set apart from the text and the target, so a test can forge any sender
        // while the rest of the command stays valid.
        command->SetParticipantId(sender);
        return command;
    }
    void Receive(const std::shared_ptr<BCommand>& command)
    {
        widget->ReceivedChatMessage(command);
        env.loop->RunPending();
    }
    std::shared_ptr<rdshared::CEventProperties> Event(uint32_t sessionId, std::optional<uint32_t> setting = {})
    {
        auto properties = std::make_shared<rdshared::CEventProperties>();
        // Writes the session id as an unsigned value. The test of the own chat right builds its
        // properties by hand because it needs the signed form.
        properties->SetUInt(rdshared::EventParam::SessionID, sessionId);
        if (setting)
            properties->SetUInt(rdshared::EventParam::MeetingSetting, *setting);
        return properties;
    }
    std::wstring Name(const ParticipantIdentifier& id, uint32_t options = IRDWidgetChat::kNameOfRecipient) const
    {
        // The label comes from the widget itself, so the tests check where a name appears without
        // fixing how it is written.
        return widget->GetParticipantDisplayName(id, options);
    }

    // Declared first and therefore destroyed last, so the main-thread loop outlives the sessions,
    // the manager and the widget declared after it.
    widgettest::WidgetEnvironment env{{}};
    std::shared_ptr<rdtest::PseudoSocketPairLink> link = std::make_shared<rdtest::PseudoSocketPairLink>();
    std::shared_ptr<SessionManagerServer> servers;
    std::shared_ptr<MultipleSessionManager> sessions;
    std::shared_ptr<rdshared::CParticipantManager> manager;
    std::shared_ptr<CServerThreadInfo> session;
    std::shared_ptr<TestChat> widget;
    RecordingView view;
};

TEST_F(ChatWidgetTest, TheCommandsToAllAndToOneCarryTheirAddressing)
{
    const BCommand all = IRDWidgetChat::BuildToAll(L"hello");
    // Plain numbers are used here on purpose of the check: they pin the values that travel in the
    // command, so a changed constant fails this test even if sender and receiver still agree with
    // each other.
    EXPECT_EQ(all.GetType(), 6);
    EXPECT_EQ(all.GetParamU8(BCommand::ParamCommandClass).value, 4);
    EXPECT_EQ(all.GetParamU32(BCommand::ParamStreamSelector).value, 6u);
    EXPECT_EQ(all.GetParamU32(IRDWidgetChat::kParamKind).value, 1u);
    EXPECT_EQ(all.GetParamString(IRDWidgetChat::kParamText).value, L"hello");
    EXPECT_FALSE(all.HasParam(BCommand::ParamTargetParticipant));
    EXPECT_FALSE(all.HasParam(IRDWidgetChat::kParamTarget));

    const BCommand one = IRDWidgetChat::BuildToParticipant(kBert, IRDWidgetChat::KindOrganizers, L"hi");
    EXPECT_EQ(one.GetParamU8(BCommand::ParamCommandClass).value, 4);
    EXPECT_EQ(one.GetParamU32(BCommand::ParamStreamSelector).value, 1u);
    // The participant is written twice: once as the command's own target, which addresses it, and
    // once as a chat parameter, which the checks of a received chat command look at.
    EXPECT_EQ(ParticipantIdentifier::FromBuffer(one.GetParam(BCommand::ParamTargetParticipant)), kBert);
    EXPECT_EQ(ParticipantIdentifier::FromBuffer(one.GetParam(IRDWidgetChat::kParamTarget)), kBert);
    EXPECT_EQ(one.GetParamU32(IRDWidgetChat::kParamKind).value, 2u);
    EXPECT_EQ(one.GetParamString(IRDWidgetChat::kParamText).value, L"hi");
}

TEST_F(ChatWidgetTest, AMeetingWithoutChatWithEveryoneSendsOneCommandPerRecipient)
{
    Make(CConnectParam::ModeMeeting, kOrganizer, {{kAnna, 0, L"Anna"}, {kBert, 0, L"Bert"}});
    // The options that let participants chat with everyone are still off, so "all" is sent as one
    // addressed command for each listed participant. Each copy keeps kind 1, so its receiver can
    // still tell that the message was meant for all.
    ASSERT_TRUE(widget->SendMessageToRecipients(List(IRDWidgetChat::KindAll, {kAnna, kBert}), L"to you both"));
    bool ordered = false;
    auto sent = SentChat(&ordered);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_TRUE(ordered);
    for (std::size_t i = 0; i < 2; ++i) {
        const ParticipantIdentifier expected = i == 0 ? kAnna : kBert;
        EXPECT_EQ(sent[i].GetParamU32(BCommand::ParamStreamSelector).value, 1u);
        EXPECT_EQ(ParticipantIdentifier::FromBuffer(sent[i].GetParam(IRDWidgetChat::kParamTarget)), expected);
        EXPECT_EQ(ParticipantIdentifier::FromBuffer(sent[i].GetParam(BCommand::ParamTargetParticipant)), expected);
        EXPECT_EQ(sent[i].GetParamU32(IRDWidgetChat::kParamKind).value, 1u);
    }

    SetOption(IRDWidgetChat::kOptionEverybodyVisible, true);
    SetOption(IRDWidgetChat::kOptionChatWithEveryone, true);
    ASSERT_TRUE(widget->SendMessageToRecipients(List(IRDWidgetChat::KindAll, {kAnna, kBert}), L"to all"));
    sent = SentChat(&ordered);
    // The record is cumulative: two addressed commands from the first message and one broadcast
    // from the second make three, so index 2 is the new one.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_TRUE(ordered);
    EXPECT_EQ(sent[2].GetParamU32(BCommand::ParamStreamSelector).value, 6u);
    EXPECT_FALSE(sent[2].HasParam(IRDWidgetChat::kParamTarget));
    EXPECT_EQ(sent[2].GetParamU32(BCommand::ParamSessionId).value, kSessionId);
}

TEST_F(ChatWidgetTest, OutsideMeetingsAllParticipantsGetOneBroadcastPerSession)
{
    // The own participant gets no chat right here, and the message still goes out, since the right
    // counts in meetings only.
    Make(CConnectParam::ModeRemoteControl, 0, {{kAnna, 0, L"Anna"}}, false);
    ASSERT_TRUE(widget->SendMessageToRecipients(List(IRDWidgetChat::KindAll, {kAnna}), L"hello"));
    const auto sent = SentChat();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].GetParamU32(BCommand::ParamStreamSelector).value, 6u);
    EXPECT_EQ(sent[0].GetParamU32(BCommand::ParamSessionId).value, kSessionId);
}

TEST_F(ChatWidgetTest, SendingChecksTheChatRightAndTheRestrictionItself)
{
    // An ordinary participant of a meeting without chat with everyone may write to organizers only.
    const struct {
        bool mayChat;
        int32_t kind;
        bool sent;
    } cases[] = {
        {true, IRDWidgetChat::KindListed, true},
        {true, IRDWidgetChat::KindNone, false},
        {false, IRDWidgetChat::KindListed, false},
        {false, IRDWidgetChat::KindNone, false},
        {false, IRDWidgetChat::KindAll, false},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh meeting in which Anna is the organizer, so with the chat right a
        // listed message to her is permitted even though chat with everyone is off.
        Make(CConnectParam::ModeMeeting, 0, {{kAnna, kOrganizer, L"Anna"}, {kBert, 0, L"Bert"}}, c.mayChat);
        // The link still holds the commands of earlier cases, so the difference in size is what
        // this case sent.
        const std::size_t before = SentChat().size();
        EXPECT_EQ(widget->SendMessageToRecipients(List(c.kind, {kAnna}), L"hello"), c.sent) << c.mayChat << c.kind;
        EXPECT_EQ(SentChat().size() - before, c.sent ? 1u : 0u) << c.mayChat << c.kind;
    }
    // Neither an empty nor an oversized text goes out.
    Make(CConnectParam::ModeMeeting, 0, {{kAnna, kOrganizer, L"Anna"}});
    EXPECT_FALSE(widget->SendMessageToRecipients(List(IRDWidgetChat::KindListed, {kAnna}), L""));
    // The limit includes the terminator, and a character takes two bytes in the command. With a
    // limit of 10 bytes this would give 4 characters, which with the terminator fill exactly 10
    // bytes; a fifth character would need 12.
    const std::wstring longest(IRDWidgetChat::kMaxTextBytes / 2 - 1, L'x');
    EXPECT_TRUE(widget->SendMessageToRecipients(List(IRDWidgetChat::KindListed, {kAnna}), longest));
    EXPECT_FALSE(widget->SendMessageToRecipients(List(IRDWidgetChat::KindListed, {kAnna}), longest + L"x"));
}

TEST_F(ChatWidgetTest, TheUsersOwnMessageIsPrintedOnlyWhenItMaySend)
{
    Make(CConnectParam::ModeMeeting, 0, {{kAnna, kOrganizer, L"Anna"}}, true);
    ASSERT_EQ(view.state.recipients.size(), 1u);
    // Takes its recipients from the current selection, which is the single entry checked above,
    // and prints the message locally as well as sending it.
    EXPECT_TRUE(widget->SendChatMessage(L"question"));
    env.loop->RunPending();
    ASSERT_EQ(view.printed.size(), 1u);
    EXPECT_EQ(view.printed[0].colour, IRDWidgetChat::kColourSent);
    EXPECT_EQ(view.printed[0].text, L"question");
    EXPECT_EQ(SentChat().size(), 1u);

    // With the right withdrawn, the message must be neither sent nor printed, as a printed line
    // would tell the user that it went out. Both counts therefore stay at 1.
    GrantChat(kOwn, false);
    EXPECT_FALSE(widget->SendChatMessage(L"another"));
    env.loop->RunPending();
    EXPECT_EQ(view.printed.size(), 1u);
    EXPECT_EQ(SentChat().size(), 1u);
}

TEST_F(ChatWidgetTest, ReceivedMessagesArePrintedWithTheirHeader)
{
    Make(CConnectParam::ModeMeeting, kOrganizer, {{kAnna, 0, L"Anna"}, {kBert, 0, L"Bert"}});
    GrantChat(kAnna);
    const std::wstring anna = Name(kAnna, IRDWidgetChat::kNameOfSender);
    // Without a kind the message is to all; to one of several chat participants it names them.
    Receive(Chat(kAnna, L"to all"));
    // With both Anna and Bert in the meeting, a message addressed to the own participant names its
    // recipient in the header. The one to all, above, must contain no " to " at all.
    Receive(Chat(kAnna, L"to me", IRDWidgetChat::KindListed, kOwn));
    ASSERT_EQ(view.printed.size(), 2u);
    EXPECT_EQ(view.printed[0].text, L"to all");
    EXPECT_EQ(view.printed[0].colour, IRDWidgetChat::kColourReceived);
    EXPECT_NE(view.printed[0].header.find(anna), std::wstring::npos);
    EXPECT_EQ(view.printed[0].header.find(L" to "), std::wstring::npos);
    EXPECT_NE(view.printed[1].header.find(anna + L" to " + Name(kOwn)), std::wstring::npos);
}

TEST_F(ChatWidgetTest, MessagesWaitingForTheMainThreadAreBounded)
{
    rdtest::LogCapture log(rdhelper::LogLevel::Warning);
    Make(CConnectParam::ModeMeeting, kOrganizer, {{kAnna, 0, L"Anna"}});
    const std::size_t flood = CRDWidgetChat::kMaxPendingPrints + 10;
    // Printing from another thread puts the messages in a queue for the main thread. Nothing runs
    // the loop until the thread is joined, so the queue surely reaches its bound.
    std::thread session([&] {
        for (std::size_t i = 0; i < flood; ++i)
            widget->PrintMessage(L"message " + std::to_wstring(i), L"Anna", IRDWidgetChat::kColourReceived);
    });
    session.join();
    EXPECT_TRUE(view.printed.empty());
    env.loop->RunPending();
    ASSERT_EQ(view.printed.size(), CRDWidgetChat::kMaxPendingPrints);
    EXPECT_EQ(view.printed.front().text, L"message 0");
    // The earliest messages are kept and the latest dropped. With a bound of N, messages 0 to N -
    // 1 are printed and the ten from N to N + 9 are lost, with a warning in the log.
    EXPECT_EQ(view.printed.back().text, L"message " + std::to_wstring(CRDWidgetChat::kMaxPendingPrints - 1));
    EXPECT_NE(log.Text().find("too many messages wait to be printed"), std::string::npos);
    // Once printed, the queue takes messages again.
    widget->PrintMessage(L"later", L"Anna", IRDWidgetChat::kColourReceived);
    // No RunPending is needed, because this call comes from the main thread and prints at once. It
    // also shows that printing gave the places in the queue back.
    EXPECT_EQ(view.printed.back().text, L"later");
}

TEST_F(ChatWidgetTest, HeadersNameNoRecipientWhereTheyWouldAddNothing)
{
    // One chat participant: a message to them carries no recipient.
    Make(CConnectParam::ModeMeeting, kOrganizer, {{kAnna, 0, L"Anna"}});
    EXPECT_EQ(widget->BuildMessageHeader(L"Own", List(IRDWidgetChat::KindListed, {kAnna})), L"Own");
    // Every chat participant an organizer: "all organizers" says nothing either.
    Make(CConnectParam::ModeMeeting, kOrganizer, {{kAnna, kOrganizer, L"Anna"}, {kBert, kOrganizer, L"Bert"}});
    EXPECT_EQ(widget->BuildMessageHeader(L"Own", List(IRDWidgetChat::KindOrganizers, {kAnna, kBert})), L"Own");
    Make(CConnectParam::ModeMeeting, kOrganizer, {{kAnna, kOrganizer, L"Anna"}, {kBert, 0, L"Bert"}});
    // Bert is no organizer, so "All organizers" now tells the reader something that the list of
    // participants alone does not, and the header names it.
    EXPECT_EQ(widget->BuildMessageHeader(L"Own", List(IRDWidgetChat::KindOrganizers, {kAnna})),
              L"Own to All organizers");
    EXPECT_EQ(widget->BuildMessageHeader(L"Own", List(IRDWidgetChat::KindListed, {kBert})), L"Own to " + Name(kBert));
}

TEST_F(ChatWidgetTest, BadOrUnauthorisedChatCommandsShowNothing)
{
    // Replaces the text parameter with exact bytes, so a case can leave out the terminator that
    // SetParamString would otherwise supply.
    const auto raw = [](const std::vector<uint8_t>& text) {
        auto command = Chat(kAnna, L"x");
        command->SetParam(IRDWidgetChat::kParamText, text.data(), int32_t(text.size()));
        return command;
    };
    const auto withKindBytes = [](uint32_t length) {
        auto command = Chat(kAnna, L"x");
        // The first byte is 1, which would be a valid kind at full width. With a length of 1 the
        // parameter is therefore refused for its size and not for its value.
        const uint8_t bytes[8] = {1};
        command->SetParam(IRDWidgetChat::kParamKind, bytes, int32_t(length));
        return command;
    };
    auto noText = std::make_shared<BCommand>(IRDWidgetChat::kCommandType,
                                             rdhelper::StreamSelector{IRDWidgetChat::kSelectorToAll});
    noText->SetParticipantId(kAnna);
    // Two bytes over the limit and ending in a two-byte terminator, so the size is the one thing
    // wrong with it and the check for termination cannot be what refuses it.
    std::vector<uint8_t> oversized(IRDWidgetChat::kMaxTextBytes + 2, 'a');
    oversized.back() = 0;
    oversized[oversized.size() - 2] = 0;
    // Each command breaks one rule, and `line` is the reason expected in the log. The bytes 'h',
    // 0, 0 end in two zeros but are three bytes long, so the last character is incomplete and the
    // text counts as unterminated. Kinds 0 and 4 lie just outside the range 1 to 3.
    const struct {
        std::shared_ptr<BCommand> command;
        const char* line;
    } cases[] = {
        {noText, "no text"},
        {Chat(kAnna, L""), "no text"},
        {raw({'h', 0, 'i', 0}), "unterminated text"},
        {raw({'h', 0, 0}), "unterminated text"},
        {raw(oversized), "oversized text"},
        {Chat(kAnna, L"x", 0), "unknown recipient kind"},
        {Chat(kAnna, L"x", 4), "unknown recipient kind"},
        {withKindBytes(1), "unknown recipient kind"},
        {Chat(kAnna, L"x", 3, kStranger), "recipient not a participant"},
        {Chat(kAnna, L"x", 3, kBert), "addressed to another participant"},
        {Chat(kAnna, L"x", 2, kBert), "addressed to another participant"},
        {Chat(kStranger, L"x"), "sender not a participant"},
        {Chat(kBert, L"x"), "sender without the chat right"},
    };
    for (const auto& c : cases) {
        // A new capture for each case, so a reason logged by an earlier case cannot satisfy this
        // one.
        rdtest::LogCapture log(rdhelper::LogLevel::Warning);
        Make(CConnectParam::ModeMeeting, kOrganizer, {{kAnna, 0, L"Anna"}, {kBert, 0, L"Bert"}});
        // Anna alone gets the right, so the cases sent by her reach the check they are meant for,
        // while Bert's fails for lack of it.
        GrantChat(kAnna);
        Receive(c.command);
        EXPECT_TRUE(view.printed.empty()) << c.line;
        EXPECT_NE(log.Text().find(std::string("chat command dropped: ") + c.line), std::string::npos) << c.line;
        // The static check is asked directly as well, with a limiter of its own, because the
        // sessions rely on it to refuse a command before any widget is made.
        rdhelper::LogRepeatLimiter limiter([] { return std::wstring(L"session"); });
        EXPECT_FALSE(IRDWidgetChat::AcceptsChatCommand(*c.command, session, limiter)) << c.line;
    }
    // Outside meetings the partner needs no right of its own.
    Make(CConnectParam::ModeRemoteControl, 0, {{kBert, 0, L"Bert"}});
    // Bert is refused in the meeting above for lack of the right; here he still has none, and his
    // message is printed.
    Receive(Chat(kBert, L"x"));
    EXPECT_EQ(view.printed.size(), 1u);
}

TEST_F(ChatWidgetTest, OneParticipantGivesOneEntryAndNoneGivesNothingToSend)
{
    Make(CConnectParam::ModeMeeting, 0, {{kAnna, 0, L"Anna"}});
    SetOption(IRDWidgetChat::kOptionEverybodyVisible, true);
    SetOption(IRDWidgetChat::kOptionChatWithEveryone, true);
    widget->RefreshParticipantList();
    EXPECT_EQ(view.state, (ChatViewState{{L"All participants"}, 0, true, true, false}));
    // A single participant is offered as "All participants" with no separate entry under her own
    // name, and the selection carries the kind for all together with her identifier.
    EXPECT_EQ(widget->GetSelectedRecipients(), List(IRDWidgetChat::KindAll, {kAnna}));

    // Restricted to organizers, the one organizer is "all organizers".
    Make(CConnectParam::ModeMeeting, 0, {{kAnna, kOrganizer, L"Anna"}});
    // Make leaves both options off, so this ordinary participant may write to organizers only.
    // Anna is the only one, so the group entry replaces her own.
    EXPECT_EQ(view.state.recipients, std::vector<std::wstring>{L"All organizers"});
    EXPECT_EQ(widget->GetSelectedRecipients(), List(IRDWidgetChat::KindOrganizers, {kAnna}));

    // Restricted, an ordinary participant is nobody to write to.
    Make(CConnectParam::ModeMeeting, 0, {{kAnna, 0, L"Anna"}});
    EXPECT_EQ(view.state, (ChatViewState{{}, 0, true, true, true}));
    // With an empty recipient list there is no selection to send to, so the call fails although
    // the own chat right was granted.
    EXPECT_FALSE(widget->SendChatMessage(L"hello"));
    EXPECT_TRUE(SentChat().empty());
}

TEST_F(ChatWidgetTest, TheRecipientListIsSortedAndKeepsTheChoiceAcrossRefreshes)
{
    Make(CConnectParam::ModeMeeting, kOrganizer,
         {{kCarl, 0, L"Carl"}, {kBert, kOrganizer, L"Bert"}, {kAnna, kOrganizer, L"Anna"}});
    // The participants were added as Carl, Bert, Anna. The two group entries come first, followed
    // by the single participants in sorted order.
    EXPECT_EQ(view.state.recipients, (std::vector<std::wstring>{L"All participants", L"All organizers", Name(kAnna),
                                                                Name(kBert), Name(kCarl)}));
    EXPECT_FALSE(view.state.recipientsHidden);
    ASSERT_TRUE(widget->SelectParticipant(kBert));
    // Index 0 is all participants, 1 all organizers, 2 Anna and 3 Bert.
    EXPECT_EQ(view.state.selected, 3);
    // A newcomer sorted before the choice moves it down.
    ASSERT_EQ(manager->AddParticipant(*rdtest::meeting::Participant(kStranger, kPresenter, L"Zed")), 2u);
    widget->HandleEvent(rdshared::EVENT_MEETING_NEW_PARTICIPANT, Event(kSessionId));
    // Zed, a presenter, comes before Anna and Bert, so the order is not by name alone. Bert moves
    // from index 3 to 4.
    EXPECT_EQ(view.state.recipients[2], Name(kStranger));
    // The choice is kept by who was chosen and not by index: index 3 now belongs to Anna, and a
    // kept index would send Bert's message to her.
    EXPECT_EQ(widget->GetSelectedRecipients(), List(IRDWidgetChat::KindListed, {kBert}));
    // A group entry has to survive a refresh as well, so the check is made on its kind.
    widget->SetSelectedIndex(1);
    widget->HandleEvent(rdshared::EVENT_MEETING_PROPERTY_CHANGE, Event(kSessionId));
    EXPECT_EQ(widget->GetSelectedRecipients().GetTag(), IRDWidgetChat::KindOrganizers);

    // Two organizers only: no "all participants", as organizers are not fewer than all.
    Make(CConnectParam::ModeMeeting, kOrganizer, {{kBert, kOrganizer, L"Bert"}, {kAnna, kOrganizer, L"Anna"}});
    EXPECT_EQ(view.state.recipients,
              (std::vector<std::wstring>{L"All organizers", Name(kAnna), Name(kBert)}));
}

TEST_F(ChatWidgetTest, OnlyTheWidgetsSessionsAndTheChatOptionsRefreshTheList)
{
    Make(CConnectParam::ModeMeeting, kOrganizer, {{kAnna, 0, L"Anna"}});
    // Clears the recorded state first, so an entry found afterwards can only come from a refresh
    // caused by this event. Anna is the only other participant, so a refreshed list has exactly
    // one entry. The event is handled on the main thread, so nothing has to be run before looking.
    const auto refreshedBy = [&](rdshared::eEventType type, uint32_t sessionId, std::optional<uint32_t> setting) {
        view.state = {};
        widget->HandleEvent(type, Event(sessionId, setting));
        return view.state.recipients.size() == 1;
    };
    EXPECT_TRUE(refreshedBy(rdshared::EVENT_MEETING_NEW_PARTICIPANT, kSessionId, {}));
    EXPECT_TRUE(refreshedBy(rdshared::EVENT_MEETING_REMOVED_PARTICIPANT, kSessionId, {}));
    EXPECT_TRUE(refreshedBy(rdshared::EVENT_MEETING_MODIFY_STREAM_RIGHT, kSessionId, {}));
    EXPECT_FALSE(refreshedBy(rdshared::EVENT_MEETING_NEW_PARTICIPANT, kOtherSessionId, {}));
    EXPECT_TRUE(refreshedBy(rdshared::EVENT_MEETING_SETTINGS_CHANGE, kSessionId, IRDWidgetChat::kOptionChatWithEveryone));
    EXPECT_TRUE(refreshedBy(rdshared::EVENT_MEETING_SETTINGS_CHANGE, kSessionId, IRDWidgetChat::kOptionEverybodyVisible));
    // A change of some other meeting setting does not affect who may be written to, so it must not
    // rebuild the list.
    EXPECT_FALSE(refreshedBy(rdshared::EVENT_MEETING_SETTINGS_CHANGE, kSessionId, 5));
}

// The meeting's own event of a rights change names its session as a signed value: the widget takes
// it as its session's, and an organizer's withdrawal of the own chat right disables the message field
// until the right comes back.
TEST_F(ChatWidgetTest, TheMeetingsChangeOfTheOwnChatRightReachesTheView)
{
    Make(CConnectParam::ModeMeeting, 0, {{kAnna, kOrganizer, L"Anna"}}, true);
    ASSERT_TRUE(view.state.chatAllowed);
    // Withdrawn first and then granted, because the right is held at the start: each pass is a
    // real change that the view has to follow.
    for (const bool granted : {false, true}) {
        GrantChat(kOwn, granted);
        env.loop->RunPending();
        EXPECT_EQ(view.state.chatAllowed, granted);
    }
    auto signedSession = std::make_shared<rdshared::CEventProperties>();
    // Event() would store the id unsigned. Storing it signed here checks that the widget
    // recognises its session in either form.
    signedSession->SetInt(rdshared::EventParam::SessionID, int32_t(kSessionId));
    view.state = {};
    widget->HandleEvent(rdshared::EVENT_MEETING_NEW_PARTICIPANT, signedSession);
    EXPECT_EQ(view.state.recipients.size(), 1u);
}

TEST_F(ChatWidgetTest, TheMultiChatEntryIsTheOrganizersAndAsksBeforeItShowsEverybody)
{
    // The entry needs both an organizer and a meeting. This case lacks the first and the next one
    // lacks the second.
    Make(CConnectParam::ModeMeeting, 0, {{kAnna, kOrganizer, L"Anna"}});
    EXPECT_TRUE(widget->GetWidgetMenuItems().empty());
    Make(CConnectParam::ModeRemoteControl, kOrganizer, {{kAnna, 0, L"Anna"}});
    EXPECT_TRUE(widget->GetWidgetMenuItems().empty());

    Make(CConnectParam::ModeMeeting, kOrganizer, {{kAnna, 0, L"Anna"}});
    auto items = widget->GetWidgetMenuItems();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0], (RDWidgetMenuItem{1, L"Participants may chat with everyone", false, false}));
    // A refused confirmation must change nothing, so the switch is checked right after it. The
    // question still counts, which is why `asked` is 2 after the second attempt.
    widget->confirm = false;
    widget->OnWidgetMenuItem(1);
    EXPECT_FALSE(manager->IsMeetingSwitchSet(IRDWidgetChat::kOptionEverybodyVisible));
    widget->confirm = true;
    widget->OnWidgetMenuItem(1);
    EXPECT_EQ(widget->asked, 2);
    // One confirmed choice turns on both switches: everybody becomes visible, and everybody may be
    // written to.
    EXPECT_TRUE(manager->IsMeetingSwitchSet(IRDWidgetChat::kOptionEverybodyVisible));
    EXPECT_TRUE(manager->IsMeetingSwitchSet(IRDWidgetChat::kOptionChatWithEveryone));
    EXPECT_TRUE(widget->GetWidgetMenuItems()[0].selected);
    // Later switches toggle chat with everyone without asking.
    widget->OnWidgetMenuItem(1);
    // Everybody is already visible, so there is nothing left to confirm. The entry turns off chat
    // with everyone alone, and `asked` stays at 2.
    EXPECT_FALSE(manager->IsMeetingSwitchSet(IRDWidgetChat::kOptionChatWithEveryone));
    EXPECT_EQ(widget->asked, 2);
}

TEST_F(ChatWidgetTest, EventsFromAnotherThreadMakeOneRefresh)
{
    Make(CConnectParam::ModeMeeting, kOrganizer, {{kAnna, 0, L"Anna"}});
    std::thread events([&] {
        for (int i = 0; i < 50; ++i)
            widget->HandleEvent(rdshared::EVENT_MEETING_NEW_PARTICIPANT, Event(kSessionId));
    });
    events.join();
    // Make has emptied the loop, so the one call counted here is the refresh. Fifty events share
    // it, because an event that arrives while a refresh is waiting adds no other.
    EXPECT_EQ(env.loop->RunPending(), 1u);
    EXPECT_EQ(view.state.recipients.size(), 1u);
}

TEST_F(ChatWidgetTest, OnlyANewIncomingRemoteControlSessionJoinsAWidgetOutsideMeetings)
{
    // Builds a session without adding it to the session manager, so the widget learns of it
    // through OnNewSession alone.
    const auto other = [&](uint32_t mode, uint32_t id) {
        auto param = std::make_shared<CConnectParam>();
        param->SessionID = id;
        param->SetConnectionMode(mode);
        return CServerThreadInfo::CreateForSocketNumber(param, id);
    };
    Make(CConnectParam::ModeRemoteControl, 0, {{kAnna, 0, L"Anna"}});
    // Two refusals in a row: a meeting session does not join a remote-control chat, and a session
    // the widget already has is not added twice.
    widget->OnNewSession(other(CConnectParam::ModeMeeting, kOtherSessionId));
    widget->OnNewSession(session);
    EXPECT_EQ(widget->GetSessions().size(), 1u);
    // Type 1 is what Make stores for the incoming side. With another type the widget must leave an
    // incoming session alone, and setting it back to 1 below lets the same kind of session join.
    widget->StoreSCBType(2);
    widget->OnNewSession(other(CConnectParam::ModeRemoteControl, kOtherSessionId));
    EXPECT_EQ(widget->GetSessions().size(), 1u);
    widget->StoreSCBType(1);
    // The local variable keeps the session alive while the count is checked.
    const auto joining = other(CConnectParam::ModeRemoteControl, kOtherSessionId);
    widget->OnNewSession(joining);
    EXPECT_EQ(widget->GetSessions().size(), 2u);

    // The reverse case: a widget whose own session is a meeting takes in no further session, not
    // even one of remote control.
    Make(CConnectParam::ModeMeeting, 0, {{kAnna, 0, L"Anna"}});
    widget->OnNewSession(other(CConnectParam::ModeRemoteControl, kOtherSessionId));
    EXPECT_EQ(widget->GetSessions().size(), 1u);
}

// The incoming session hands its partner's chat to the host panel's chat widget, made for it; a
// command the widget would drop makes none.
class ChatSessionTest : public ChatWidgetTest {
protected:
    ChatSessionTest()
    {
        // The factory hands each new widget the fixture's view, so what it prints can be checked.
        // It captures `this`, so it must not stay registered after the fixture is gone.
        WidgetClassRegistry::Instance().Register(IRDWidgetChat::kWidgetType, [this](const auto& control, const auto&, bool collapsed) {
            auto made = std::make_shared<TestChat>(control, collapsed);
            made->SetChatView(&view);
            return made;
        });
        CWidgetManager::SetInstance(env.manager);
    }
    ~ChatSessionTest() override
    {
        // Runs before the base destructor and before `env` is destroyed, so the shared instance
        // and the factory are withdrawn while what they refer to still exists.
        CWidgetManager::SetInstance(nullptr);
        WidgetClassRegistry::Instance().Unregister(IRDWidgetChat::kWidgetType);
    }
};

TEST_F(ChatSessionTest, TheSessionsChatReachesAWidgetMadeForIt)
{
    Make(CConnectParam::ModeMeeting, kOrganizer, {{kAnna, 0, L"Anna"}, {kBert, 0, L"Bert"}});
    GrantChat(kAnna);
    session->SetControl(env.control);
    view.printed.clear();
    // Bert has no chat right. The session must refuse his command before it looks for a widget, as
    // otherwise a forged message could open a chat window on the host panel.
    session->Received_RDCommand(Chat(kBert, L"forged"));
    env.loop->RunPending();
    EXPECT_FALSE(env.manager->FindWidget(IRDWidgetChat::kWidgetType, session));
    session->Received_RDCommand(Chat(kAnna, L"hello"));
    env.loop->RunPending();
    EXPECT_TRUE(env.manager->FindWidget(IRDWidgetChat::kWidgetType, session));
    // The widget from Make writes to the same view, so a single line shows that the message was
    // printed by one widget and not by both.
    ASSERT_EQ(view.printed.size(), 1u);
    EXPECT_EQ(view.printed[0].text, L"hello");
}

// A second incoming remote-control session joins the host panel's chat once its partner's first
// information arrived.
TEST_F(ChatSessionTest, ASecondIncomingRemoteControlSessionJoinsTheHostPanelsChatWhenItsPartnerIsKnown)
{
    Make(CConnectParam::ModeRemoteControl, 0, {{kAnna, 0, L"Anna"}});
    GrantChat(kAnna);
    session->SetControl(env.control);
    // The first accepted message makes the host panel's chat widget, which the second session is
    // then expected to join.
    session->Received_RDCommand(Chat(kAnna, L"hello"));
    env.loop->RunPending();
    const auto chat = std::dynamic_pointer_cast<IRDWidgetChat>(env.manager->FindWidget(IRDWidgetChat::kWidgetType, session));
    ASSERT_TRUE(chat);
    auto param = std::make_shared<CConnectParam>();
    param->SessionID = kOtherSessionId;
    param->SetConnectionMode(CConnectParam::ModeRemoteControl);
    const auto second = CServerThreadInfo::CreateForSocketNumber(param, kOtherSessionId);
    servers->AddSession(kOtherSessionId, second);
    // Adding the session to the manager is not enough to join it to the chat, because its partner
    // is not known yet.
    EXPECT_EQ(chat->GetSessions().size(), 1u);
    auto info = std::make_shared<BCommand>(1, BCommand::ClassSession);
    // The information command carries Bert's identifier, which tells the session who its partner
    // is. Receiving it is the step that makes the session join once the loop has run.
    info->SetParticipantId(kBert);
    second->Received_Info(info);
    env.loop->RunPending();
    EXPECT_EQ(chat->GetSessions().size(), 2u);
    // Both sessions must lead to the same widget; a second one would split the chat of the host
    // panel.
    EXPECT_EQ(env.manager->FindWidget(IRDWidgetChat::kWidgetType, second), chat);
    // The second session was added by this test, so the test takes it out; the fixture knows only
    // the first.
    servers->RemoveSession(kOtherSessionId);
}

// The controlling session asks the widget manager for its chat widget, made when missing.
class ChatWidgets : public CWidgetManager {
public:
    // Finds nothing until a chat widget has been requested, so the first message has to go through
    // RequestClientWidget and later ones can do without it.
    WidgetPtr FindWidget(uint32_t type, const SessionPtr&) override { return type == 1 && made ? chat : nullptr; }
    WidgetPtr RequestClientWidget(uint32_t type, const SessionPtr&, uint8_t, uint8_t, uint8_t, uint8_t) override
    {
        ++requests;
        // A request for another type clears the mark again, so FindWidget would then return null.
        made = type == 1;
        return FindWidget(type, nullptr);
    }
    std::vector<WidgetPtr> GetSessionWidgets(const SessionPtr&, uint32_t) override { return {}; }
    void ActivateWidget(const WidgetPtr&, uint32_t) override {}

    std::shared_ptr<IRDWidget> chat;
    bool made = false;
    int requests = 0;
};

TEST_F(ChatWidgetTest, TheControllingSessionsChatReachesItsWidget)
{
    Make(CConnectParam::ModeMeeting, kOrganizer, {{kAnna, 0, L"Anna"}, {kBert, 0, L"Bert"}});
    GrantChat(kAnna);
    const auto widgets = std::make_shared<ChatWidgets>();
    // The request hands out the widget from Make, which already writes to the recording view and
    // belongs to the same session id.
    widgets->chat = widget;
    CWidgetManager::SetInstance(widgets);
    // Shares the connection parameters with the incoming session, and with them the participant
    // manager. Anna's right and Bert's lack of it therefore count here too.
    const auto client = CClient::Create(session->GetConnectParam());
    client->Init();
    // True means that the command was taken as handled, not that it was shown: the forged one is
    // dropped and still returns true, so the request count has to tell the difference.
    EXPECT_TRUE(client->Received_RDCommand(Chat(kBert, L"forged")));
    EXPECT_EQ(widgets->requests, 0);
    EXPECT_TRUE(client->Received_RDCommand(Chat(kAnna, L"hello")));
    EXPECT_TRUE(client->Received_RDCommand(Chat(kAnna, L"again")));
    env.loop->RunPending();
    // Two messages but one request, since the second finds the widget that the first had made.
    EXPECT_EQ(widgets->requests, 1);
    ASSERT_EQ(view.printed.size(), 2u);
    EXPECT_EQ(view.printed[1].text, L"again");
    // The client is stopped while the widget manager is still installed, and the local manager is
    // withdrawn after that, before it goes out of scope.
    client->Stop(false);
    CWidgetManager::SetInstance(nullptr);
}

} // namespace chatwidgettest
} // namespace rdgui
