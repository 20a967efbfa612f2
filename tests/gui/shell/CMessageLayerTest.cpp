// The server message layer: which master message commands are kept and which are dropped, the
// requests to the service with their time-out, the subscribers, and how a stored message is shown
// (box, buttons, placeholders, conditions, automatic actions, the ad hand-off).
#include "core/BCommand.h"
#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "core/ModuleType.h"
#include "gui/ads/CAdHandler.h"
#include "gui/shell/CButtonPropertiesType.h"
#include "gui/shell/CMessageLayer.h"
#include "gui/shell/CRDMessageBoxHandlerGUI.h"
#include "gui/shell/GuiSingletons.h"
#include "gui/shell/IMasterMessageHandler.h"
#include "ipc/UserIdentity.h"
#include "platform/MonotonicClock.h"
#include "settings/UserSettingsKeys.h"
#include "support/Eventually.h"
#include "support/FakeDialogViews.h"
#include "support/FakeInterProcess.h"
#include "support/FakeURLOpener.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/TestUserSettings.h"
#include "ui/kit/CMainThreadCall.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using rdgui::CMessageLayer;
using rdgui::MessageParameters;
using rdhelper::BCommand;
using Button = rdhelper::CButtonPropertiesType::ButtonProperties;

// A link that records what the layer sends and registers the reply callbacks as the real one does.
class RecordingLink : public rdtest::FakeInterProcess {
public:
    // Takes the place of the sending half of the link for every test here. It goes straight to
    // InterProcessBase, so the callback is registered with its time-out by the real code, and the
    // test that lets a request expire depends on that.
    uint32_t SendCommand(BCommand& command, uint32_t mask, ReplyCallback callback, uint32_t timeout,
                         bool onlyIfConnected) override
    {
        // Has to be read before the next line moves the callback away, because a moved-from
        // callable no longer tells reliably whether it held a function.
        const bool hasCallback = bool(callback);
        const uint32_t number = InterProcessBase::SendCommand(command, mask, std::move(callback), timeout, onlyIfConnected);
        // Recorded after the base call, because the command is passed by reference and this copy
        // then holds whatever the call wrote into it. One test reads the request number from this
        // copy and expects it not to be 0.
        sent.push_back({command, mask, hasCallback});
        // Runs parallel to sent, so timeouts[0] belongs to sent[0]. That pairing ends once a test
        // clears sent alone, as the start-up test does.
        timeouts.push_back(timeout);
        return number;
    }
    // Reads the message IDs back out of the recorded commands in sending order and keeps
    // duplicates, so comparing with a vector checks the order and the number of requests as well
    // as the IDs.
    std::vector<uint32_t> RequestedIds() const
    {
        std::vector<uint32_t> ids;
        for (const auto& entry : sent)
            ids.push_back(entry.command.GetParamU32(CMessageLayer::kRequestParamId).value);
        return ids;
    }
    std::vector<uint32_t> timeouts;
};

// What a test message command holds; unset fields are left out of the command.
struct Message {
    // The defaults together form a message the layer keeps, so Save({}) stores a box with ID 7 and
    // a test names just the fields it varies. Designated initializers must follow the order of
    // declaration, so moving a field here can break the calls below.
    std::optional<uint32_t> id = 7;
    std::optional<uint32_t> mode{};
    std::optional<uint32_t> type = MessageParameters::MessageBox;
    // An empty string means the parameter is left out of the command; a parameter that is present
    // but empty cannot be expressed here.
    std::wstring text = L"Hello";
    std::wstring title{};
    std::wstring url{};
    std::optional<uint32_t> height{};
    std::optional<uint32_t> width{};
    std::optional<uint32_t> condition{};
    std::wstring text22{};
    std::wstring text27{};
    std::wstring text31{};
    bool suppress = false;
    bool dontShowAgain = false;
    std::vector<Button> buttons{};
    // When set, these bytes are sent as the button parameter in place of the encoded list, and
    // buttons is ignored.
    std::optional<rdhelper::ByteArrayTuple> rawButtons{};
};

// Turns the test description into the command the layer would receive. It does no checking of its
// own, so values outside the permitted ranges reach the parser unchanged.
BCommand Command(const Message& m)
{
    BCommand command(38, BCommand::ClassAccount);
    // An unset optional leaves the parameter out, while a 0 is still sent. This keeps "no message
    // id" and "id 0" apart as two separate cases.
    const auto number = [&](uint8_t param, const std::optional<uint32_t>& value) {
        if (value)
            command.SetParamU32(param, *value);
    };
    const auto text = [&](uint8_t param, const std::wstring& value) {
        if (!value.empty())
            command.SetParamString(param, value);
    };
    number(CMessageLayer::kParamMessageId, m.id);
    number(CMessageLayer::kParamMode, m.mode);
    number(CMessageLayer::kParamDisplayType, m.type);
    number(CMessageLayer::kParamBrowserHeight, m.height);
    number(CMessageLayer::kParamBrowserWidth, m.width);
    number(CMessageLayer::kParamDisplayCondition, m.condition);
    text(CMessageLayer::kParamText, m.text);
    text(CMessageLayer::kParamTitle, m.title);
    text(CMessageLayer::kParamBrowserUrl, m.url);
    text(CMessageLayer::kParamText22, m.text22);
    text(CMessageLayer::kParamText27, m.text27);
    text(CMessageLayer::kParamText31, m.text31);
    // The two flags are sent only when true, so false in a test stands for an absent parameter and
    // not for one that carries false.
    if (m.suppress)
        command.SetParamBool(CMessageLayer::kParamSuppressImmediateDisplay, true);
    if (m.dontShowAgain)
        command.SetParamBool(CMessageLayer::kParamDontShowAgain, true);
    // Raw bytes skip the encoder, which is the way to hand the layer a button list it cannot
    // decode.
    if (m.rawButtons)
        command.SetParamBuffer(CMessageLayer::kParamButtons, *m.rawButtons);
    else
        command.AddParamVector(CMessageLayer::kParamButtons, m.buttons, rdhelper::CButtonPropertiesType::Encode);
    return command;
}

Button MakeButton(uint32_t number, uint32_t action, std::wstring parameter = L"", uint32_t timer = 0)
{
    return Button{number, 0, action, timer, L"Button " + std::to_wstring(number), std::move(parameter)};
}

class MessageLayerTest : public testing::Test {
protected:
    // The layer keeps its state in statics that outlive a fixture, so it is reset before this
    // test's settings, link and handler are put in place. The members are already constructed when
    // this body runs.
    MessageLayerTest()
    {
        CMessageLayer::ResetForTesting();
        rdshared::UserSettingsInstance.Set(settings);
        rdshared::InterProcessSharedInstance.Set(link);
        rdgui::MessageBoxHandlerInstance.Set(handler);
    }
    // The body runs before the members are destroyed, so the layer and the global instances let go
    // of the link, handler and settings while these still exist. It also removes the ad handler,
    // which the ad tests set and leave in place.
    ~MessageLayerTest() override
    {
        CMessageLayer::ResetForTesting();
        rdgui::MessageBoxHandlerInstance.Reset();
        rdshared::InterProcessSharedInstance.Reset();
        rdshared::UserSettingsInstance.Reset();
        rdgui::CAdHandler::SetInstance(nullptr);
    }

    // Stores directly, without the reply path, so the message needs no mode. Nothing is returned:
    // whether the command was kept has to be asked of the layer afterwards.
    void Save(const Message& message) { CMessageLayer::SaveMessage(Command(message)); }
    CMessageLayer::ShowMessageFromID_Result Show(int32_t id, const CMessageLayer::Placeholders& placeholders = {},
                                                 CMessageLayer::ResultCallback callback = {})
    {
        return CMessageLayer::ShowMessageFromID(id, placeholders, callback);
    }

    // Declared first and therefore destroyed last, so lines logged while the other members go away
    // are still captured.
    rdtest::LogCapture log{rdhelper::LogLevel::Verbose};
    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    std::shared_ptr<RecordingLink> link = std::make_shared<RecordingLink>();
    // Before the handler, which closes its boxes when it goes.
    rdtest::ScopedDialogViews views;
    std::shared_ptr<rdgui::CRDMessageBoxHandlerGUI> handler = std::make_shared<rdgui::CRDMessageBoxHandlerGUI>();
};

// The parse and validity rules: one line per command, whether it is kept (and so available).
TEST_F(MessageLayerTest, ACommandIsKeptOnlyWhenItMeetsTheParseRules)
{
    const rdhelper::ByteArrayTuple shortButton = rdhelper::ByteArrayTuple::Allocate(6);
    // One character over the limit, the smallest length that must be refused. The same string
    // serves for the text, the title and a button caption.
    const std::wstring longText(CMessageLayer::kMaxTextLength + 1, L'x');
    struct Case {
        const char* name;
        Message message;
        bool kept;
    };
    // The ranges are probed at their edges: IDs 44 and 45, and browser sizes 1, 5000, 0 and 5001.
    // Cases that leave out the ID field use the default 7.
    const std::vector<Case> cases = {
        {"a plain box", {}, true},
        {"no message id", {.id = std::nullopt}, false},
        {"id 0", {.id = 0}, false},
        {"id 44", {.id = 44}, true},
        {"id 45", {.id = 45}, false},
        {"display type 0", {.type = 0}, false},
        {"display type 6", {.type = 6}, false},
        {"no display type", {.type = std::nullopt}, false},
        {"data only with a text", {.type = 5}, true},
        {"data only without a text", {.type = 5, .text = L""}, false},
        {"browser 1 x 5000", {.type = 2, .url = L"https://a.example/", .height = 1, .width = 5000}, true},
        {"browser height 0", {.type = 2, .url = L"https://a.example/", .height = 0, .width = 50}, false},
        {"browser width 5001", {.type = 2, .url = L"https://a.example/", .height = 50, .width = 5001}, false},
        {"browser of another scheme", {.type = 2, .url = L"ftp://a.example/", .height = 5, .width = 5}, false},
        {"open-url button, www.", {.buttons = {MakeButton(1, 4, L"www.a.example")}}, true},
        {"open-url button, http://", {.buttons = {MakeButton(1, 4, L"http://a.example")}}, true},
        {"open-url button, upper case", {.buttons = {MakeButton(1, 4, L"HTTPS://a.example")}}, false},
        {"open-url button, mailto", {.buttons = {MakeButton(1, 4, L"mailto:a@a.example")}}, false},
        {"another action ignores its parameter", {.buttons = {MakeButton(1, 2, L"ftp://x")}}, true},
        {"a malformed button list keeps the message", {.rawButtons = shortButton}, true},
        {"a text over the bound", {.text = longText}, false},
        {"a title over the bound", {.title = longText}, false},
        {"a button caption over the bound", {.buttons = {Button{1, 0, 2, 0, longText, L""}}}, false},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        // Needed for each case, since a dropped command leaves an earlier message in place:
        // without the reset, the box with ID 7 from the first case would make later dropped ones
        // look kept.
        CMessageLayer::ResetForTesting();
        const BCommand command = Command(entry.message);
        CMessageLayer::SaveMessage(command);
        // A command without an ID has nothing to look up, so 0 is asked for instead, which the
        // layer must report as not available.
        const int32_t id = entry.message.id ? int32_t(*entry.message.id) : 0;
        EXPECT_EQ(CMessageLayer::IsMessageAvailable(id), entry.kept);
        // Asked separately because the two answers can differ: after a forced request an entry is
        // still stored but no longer available.
        EXPECT_EQ(CMessageLayer::GetStoredMessage(id).has_value(), entry.kept);
    }
    // The log collects over all cases, so this can be checked once at the end. It shows that the
    // malformed button list was really decoded and failed, rather than being passed over.
    EXPECT_NE(log.Text().find("Caught exception while retrieving ButtonProperties: "), std::string::npos);
}

TEST_F(MessageLayerTest, ParsingReadsEveryFieldAndTurnsLineBreaksOnlyInTextTitleAnd22)
{
    // In these literals "\\n" is a backslash followed by the letter n, two characters, as the
    // command carries them. The parser turns the pair into one real line break, but in an address
    // or the other texts the pair must survive.
    Message message{.title = L"T\\nU", .url = L"https://a\\nb", .height = 3, .width = 4, .condition = 9,
                    .text22 = L"x\\ny\\nz", .text27 = L"p\\nq", .text31 = L"r\\ns", .dontShowAgain = true,
                    .buttons = {MakeButton(1, 4, L"https://b.example", 10), MakeButton(3, 7)}};
    message.text = L"one\\ntwo";
    MessageParameters parsed;
    CMessageLayer::GetMessageParametersFromBCommand(Command(message), parsed);
    EXPECT_EQ(parsed.Text, L"one\ntwo");
    EXPECT_EQ(parsed.Title, L"T\nU");
    EXPECT_EQ(parsed.Text22, L"x\ny\nz");
    EXPECT_EQ(parsed.BrowserUrl, L"https://a\\nb");
    EXPECT_EQ(parsed.Text27, L"p\\nq");
    EXPECT_EQ(parsed.Text31, L"r\\ns");
    EXPECT_EQ(parsed.MessageId, 7);
    EXPECT_EQ(parsed.BrowserHeight, 3);
    EXPECT_EQ(parsed.BrowserWidth, 4);
    EXPECT_EQ(parsed.DisplayCondition, 9);
    EXPECT_TRUE(parsed.DontShowAgainEnabled);
    // Compares whole buttons after a round trip through the encoder and the layer's decoder, so a
    // field lost or swapped on either side shows up here.
    EXPECT_EQ(parsed.Buttons, message.buttons);
    EXPECT_TRUE(parsed.Valid);
}

// A dropped command leaves what was kept: the earlier valid message of the ID stays available.
TEST_F(MessageLayerTest, ADroppedCommandLeavesTheKeptMessageAsItWas)
{
    Save({.text = L"first"});
    // Both dropped commands carry ID 7 like the first one. They fail for different reasons,
    // display type and length, and neither may clear or overwrite the entry.
    Save({.type = 6, .text = L"second"});
    Save({.text = std::wstring(CMessageLayer::kMaxTextLength + 1, L'y')});
    EXPECT_EQ(CMessageLayer::GetMessageText(7), L"first");
    Save({.text = L"third"});
    EXPECT_EQ(CMessageLayer::GetMessageText(7), L"third");
    EXPECT_EQ(CMessageLayer::GetMessageText(8), L"");
}

TEST_F(MessageLayerTest, RepeatedBadCommandsAreLoggedThroughTheLimiter)
{
    // Every round has the same ID and the same error and so produces the same log text, which is
    // what a limiter for repeated lines needs to see. The check sets an upper bound and not an
    // exact number.
    for (int i = 0; i < 50; ++i)
        Save({.type = 0});
    EXPECT_LE(rdtest::CountContaining(log.Lines(), "Message with id 7 was invalid"),
              int(rdhelper::LogRepeatLimiter::kLinesPerWindow));
}

TEST_F(MessageLayerTest, ARequestGoesToTheServiceWithTheMessagesParametersAndItsTimeOut)
{
    // The client ID is stored as a signed setting but travels as an unsigned parameter, so the
    // value is written here as int32_t and compared below with 123456789u.
    settings->SetProperty(CMessageLayer::kClientIdKey, int32_t(123456789), false, rdhelper::ChangedByLogic);
    CMessageLayer::RequestMessage(12, false);
    ASSERT_EQ(link->sent.size(), 1u);
    const BCommand& request = link->sent[0].command;
    EXPECT_EQ(request.GetType(), CMessageLayer::kRequestType);
    EXPECT_EQ(request.GetParamU8(BCommand::ParamCommandClass).value, BCommand::ClassAccount);
    EXPECT_EQ(link->sent[0].destinationMask, rdinterprocessbase::InterProcessBase::ProcessTypeService);
    EXPECT_TRUE(link->sent[0].hadCallback);
    EXPECT_EQ(link->timeouts[0], CMessageLayer::kRequestTimeoutSeconds);
    EXPECT_EQ(request.GetParamU32(CMessageLayer::kRequestParamId).value, 12u);
    EXPECT_EQ(request.GetParamString(CMessageLayer::kRequestParamLanguage).value, L"en");
    EXPECT_EQ(request.GetParamU32(CMessageLayer::kRequestParamClientId).value, 123456789u);
    EXPECT_EQ(request.GetParamString(CMessageLayer::kRequestParamVersion).value,
              settings->GetString(rdhelper::Settings::kVersion));
    EXPECT_NE(request.GetParamU32(BCommand::ParamRequestId).value, 0u);
    // Outside the store's IDs nothing is asked for.
    CMessageLayer::RequestMessage(45, true);
    // Both calls are forced, which shows that the range check comes before the force flag: the
    // count stays at the one request sent for ID 12.
    CMessageLayer::RequestMessage(0, true);
    EXPECT_EQ(link->sent.size(), 1u);
}

TEST_F(MessageLayerTest, AForcedRequestInvalidatesTheEntryAndAnUnforcedOneLeavesAnAvailableMessage)
{
    Save({.text = L"kept"});
    CMessageLayer::RequestMessage(7, false);
    EXPECT_TRUE(link->sent.empty());
    EXPECT_TRUE(CMessageLayer::IsMessageAvailable(7));

    CMessageLayer::RequestMessage(7, true);
    ASSERT_EQ(link->RequestedIds(), std::vector<uint32_t>{7});
    EXPECT_FALSE(CMessageLayer::IsMessageAvailable(7));
    EXPECT_EQ(CMessageLayer::GetMessageText(7), L"");
    // The forced request empties the entry at once, without waiting for the reply. The entry
    // remains as default parameters, so GetStoredMessage still returns a value while
    // IsMessageAvailable is already false.
    ASSERT_TRUE(CMessageLayer::GetStoredMessage(7));
    EXPECT_EQ(*CMessageLayer::GetStoredMessage(7), MessageParameters());

    // The reply of mode 1 makes it available again.
    CMessageLayer::DisplayBCommandMessage(std::make_shared<BCommand>(Command({.mode = 1, .text = L"new"})), 0);
    EXPECT_EQ(CMessageLayer::GetMessageText(7), L"new");
}

TEST_F(MessageLayerTest, ARequestThatIsNeverAnsweredTimesOutAfterTenSecondsAndStaysUnavailable)
{
    rdplatform::ScopedManualClock clock;
    CMessageLayer::RequestMessage(9, false);
    // 9999 ms is the last moment before the limit, and the single millisecond added below reaches
    // 10,000 ms, exactly ten seconds.
    clock.Advance(9999);
    EXPECT_EQ(log.Text().find("Timeout for master message."), std::string::npos);
    clock.Advance(1);
    // Polls for the line because the time-out may be handled on another thread and need not be
    // logged yet when Advance returns.
    EXPECT_TRUE(rdtest::Eventually([&] { return log.Text().find("Timeout for master message.") != std::string::npos; }));
    EXPECT_FALSE(CMessageLayer::IsMessageAvailable(9));
    // The manual clock is a local and goes at the end of this test, while the link lives on in the
    // fixture. Communication is therefore stopped while the clock still exists.
    link->StopCommunication(0);
}

TEST_F(MessageLayerTest, TheReplysModeDecidesBetweenStoringShowingAndNothing)
{
    // Calls the reply handler directly, without a request before it. A result of 0 lets the
    // message be processed; with 1 or 2 it is neither stored nor shown, whatever its mode.
    const auto reply = [](const Message& message, uint32_t result = 0) {
        CMessageLayer::DisplayBCommandMessage(std::make_shared<BCommand>(Command(message)), result);
    };
    reply({.id = 1, .mode = 1});
    EXPECT_TRUE(CMessageLayer::IsMessageAvailable(1));
    EXPECT_TRUE(views->boxes.empty());

    reply({.id = 2, .mode = 2, .text = L"now"});
    // Mode 2 shows the message straight from the reply and does not store it, so a later lookup of
    // the ID finds nothing.
    EXPECT_FALSE(CMessageLayer::GetStoredMessage(2));
    ASSERT_EQ(views->boxes.size(), 1u);
    EXPECT_EQ(views->boxes[0].message, L"now");

    // Each of these replies has one reason to do nothing: display suppressed, no mode, an unknown
    // mode, results 1 and 2, and an invalid display type. Each has its own ID, so the loop below
    // can tell which one was stored by mistake.
    reply({.id = 3, .mode = 2, .suppress = true});
    reply({.id = 4});
    reply({.id = 5, .mode = 3});
    reply({.id = 6, .mode = 1}, 1);
    reply({.id = 7, .mode = 1}, 2);
    reply({.id = 8, .mode = 2, .type = 0});
    // The one box is still that of message 2.
    EXPECT_EQ(views->boxes.size(), 1u);
    for (const int id : {3, 4, 5, 6, 7, 8})
        EXPECT_FALSE(CMessageLayer::GetStoredMessage(id)) << id;
    const std::string text = log.Text();
    EXPECT_NE(text.find("Invalid message mode for Master message."), std::string::npos);
    EXPECT_NE(text.find("CMessageLayer::DisplayBCommandMessage(): canceled"), std::string::npos);
    EXPECT_NE(text.find("Invalid message in DisplayBCommandMessage(). Message ID 8"), std::string::npos);
}

TEST_F(MessageLayerTest, StartUpAndSessionMessagesAreRequestedByTheirRules)
{
    CMessageLayer::Init();
    EXPECT_TRUE(link->sent.empty());
    // Being logged in is not enough. The requests go out with the change that completes the pair,
    // here the client ID set two lines below, without another call to Init.
    settings->SetProperty(CMessageLayer::kLoggedInKey, true, false, rdhelper::ChangedByLogic);
    EXPECT_TRUE(link->sent.empty()) << "no ID yet";
    settings->SetProperty(CMessageLayer::kClientIdKey, int32_t(42), false, rdhelper::ChangedByLogic);
    std::vector<uint32_t> startup{1, 34};
    // The expected list depends on the module this test is built into, so it asks the same
    // function instead of fixing one answer.
    if (rdhelper::IsFullVersionModule())
        startup.push_back(36);
    EXPECT_EQ(link->RequestedIds(), startup);

    link->sent.clear();
    CMessageLayer::RequestSessionMessages(0);
    CMessageLayer::RequestSessionMessages(CMessageLayer::kNoSessionMessages);
    EXPECT_TRUE(link->sent.empty());
    // The argument is not a message ID: 7 leads to requests for messages 6 and 14, while 0 and
    // kNoSessionMessages lead to none.
    CMessageLayer::RequestSessionMessages(7);
    EXPECT_EQ(link->RequestedIds(), (std::vector<uint32_t>{6, 14}));

    link->sent.clear();
    CMessageLayer::OnAccountLoginStateChanged(3);
    CMessageLayer::OnAccountLoginStateChanged(CMessageLayer::kAccountLoggedIn);
    // This 42 is the message ID of the request. It equals the client ID set above by coincidence,
    // since RequestedIds reads only the message ID parameter.
    EXPECT_EQ(link->RequestedIds(), std::vector<uint32_t>{42});
}

struct CountingHandler : rdgui::IMasterMessageHandler {
    void OnMessageReceived(int id) override
    {
        // Recorded before the hook runs, so a call that comes back in from inside the hook is
        // listed after the one that caused it.
        received.push_back(id);
        if (onReceived)
            onReceived(id);
    }
    std::vector<int> received;
    std::function<void(int)> onReceived;
};

TEST_F(MessageLayerTest, SubscribersHearTheirMessagesAndAGoneOneIsSkipped)
{
    auto first = std::make_shared<CountingHandler>();
    auto gone = std::make_shared<CountingHandler>();
    const auto a = CMessageLayer::Subscribe(first, 7, false);
    const auto b = CMessageLayer::Subscribe(gone, 7, false);
    EXPECT_TRUE(link->sent.empty());
    // Drops the last strong reference while the connection b is still held. The subscriber must be
    // skipped because the object is gone, not because it was disconnected.
    gone.reset();
    Save({.text = L"x"});
    EXPECT_EQ(first->received, std::vector<int>{7});

    // A new subscriber of an available message: every subscriber of the ID is called at once.
    auto second = std::make_shared<CountingHandler>();
    const auto c = CMessageLayer::Subscribe(second, 7, false);
    EXPECT_EQ(first->received, (std::vector<int>{7, 7}));
    EXPECT_EQ(second->received, std::vector<int>{7});

    // One of a missing message asks for it when told to.
    const auto d = CMessageLayer::Subscribe(second, 35, true);
    // The true passed above makes Subscribe send the request, since message 35 is not stored. The
    // earlier calls passed false and sent nothing.
    EXPECT_EQ(link->RequestedIds(), std::vector<uint32_t>{35});
    Save({.id = 8});
    EXPECT_EQ(second->received, std::vector<int>{7});
}

// The layer's mutex is held during a subscriber's call: one that subscribes or saves from there
// neither deadlocks nor nests without end.
TEST_F(MessageLayerTest, ASubscriberThatCallsBackIntoTheLayerNeitherDeadlocksNorLoops)
{
    auto subscriber = std::make_shared<CountingHandler>();
    std::vector<boost::signals2::scoped_connection> later;
    // The locals are captured by reference. Capturing the shared pointer by value would make the
    // subscriber own itself through its own hook, and it would not be freed.
    subscriber->onReceived = [&](int id) {
        // The vector gets its element only after Subscribe has returned. A call that arrives
        // during Subscribe therefore still finds it empty and subscribes once more, which makes
        // the nesting harder on the layer.
        if (later.empty())
            later.emplace_back(CMessageLayer::Subscribe(subscriber, id, true));
        Save({.id = uint32_t(id)});
    };
    const boost::signals2::scoped_connection connection = CMessageLayer::Subscribe(subscriber, 7, false);
    Save({});
    // More than one call proves that the inner save came back to the subscriber. The upper limit
    // is deliberately wide: it rules out endless nesting without fixing the exact depth.
    EXPECT_GT(subscriber->received.size(), 1u);
    EXPECT_LT(subscriber->received.size(), 10000u);
    EXPECT_TRUE(CMessageLayer::IsMessageAvailable(7));
}

TEST_F(MessageLayerTest, ModuleCodesAreShortCapitalsForTheElevenModuleTypes)
{
    // Runs past the highest listed type, 24, so that unlisted values between and above the listed
    // ones are checked for an empty code too.
    for (uint32_t type = 0; type <= 30; ++type) {
        const std::wstring code = CMessageLayer::GetModuleCode(type);
        const bool listed = std::set<uint32_t>{2, 3, 4, 5, 6, 10, 11, 12, 17, 23, 24}.contains(type);
        EXPECT_EQ(!code.empty(), listed) << type;
        EXPECT_LE(code.size(), 3u);
        for (const wchar_t c : code)
            EXPECT_TRUE(c >= L'A' && c <= L'Z') << type;
    }
}

// The display rules: one line per stored message, the result and whether a box appeared.
TEST_F(MessageLayerTest, TheDisplayRulesDecideTheResult)
{
    struct Case {
        const char* name;
        std::optional<Message> stored;
        int32_t id;
        CMessageLayer::ShowMessageFromID_Result result;
        bool box;
    };
    // Condition 2 lets a message through when the link is up or the user is an administrator. The
    // link is down here, so the expected result depends on the account that runs the test.
    const bool admin = rdhelper::IsCurrentUserInAdminGroup();
    const std::vector<Case> cases = {
        {"id 0", std::nullopt, 0, CMessageLayer::InvalidId, false},
        {"id 45", std::nullopt, 45, CMessageLayer::InvalidId, false},
        {"id 44 not stored", std::nullopt, 44, CMessageLayer::NotAvailable, false},
        {"a box", Message{}, 7, CMessageLayer::Shown, true},
        {"data only", Message{.type = 5}, 7, CMessageLayer::NotShown, false},
        {"hosted browser", Message{.type = 2, .url = L"https://b/", .height = 5, .width = 5}, 7, CMessageLayer::Shown,
         false},
        {"file display", Message{.type = 3}, 7, CMessageLayer::Shown, false},
        {"condition never", Message{.condition = 1}, 7, CMessageLayer::NotShown, false},
        {"condition link or admin, link down", Message{.condition = 2}, 7,
         admin ? CMessageLayer::Shown : CMessageLayer::NotShown, admin},
        {"another condition", Message{.condition = 3}, 7, CMessageLayer::Shown, true},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        CMessageLayer::ResetForTesting();
        // The views belong to the fixture and are not touched by the layer's reset, so boxes of
        // earlier cases are cleared here. Browser and file displays count as Shown but add nothing
        // to this list.
        views->boxes.clear();
        if (entry.stored)
            Save(*entry.stored);
        EXPECT_EQ(Show(entry.id), entry.result);
        EXPECT_EQ(views->boxes.size(), entry.box ? 1u : 0u);
    }
    // Unhandled means that the layer had no message to decide about. NotShown counts as handled:
    // the message was there and its own rules kept it from appearing.
    EXPECT_TRUE(CMessageLayer::IsUnhandledResult(CMessageLayer::InvalidId));
    EXPECT_TRUE(CMessageLayer::IsUnhandledResult(CMessageLayer::NotAvailable));
    EXPECT_FALSE(CMessageLayer::IsUnhandledResult(CMessageLayer::NotShown));
    EXPECT_FALSE(CMessageLayer::IsUnhandledResult(CMessageLayer::Shown));
}

TEST_F(MessageLayerTest, DataOnlyTextStaysReadable)
{
    Save({.type = 5, .text = L"data"});
    EXPECT_EQ(Show(7), CMessageLayer::NotShown);
    EXPECT_EQ(CMessageLayer::GetMessageText(7), L"data");
}

TEST_F(MessageLayerTest, DoNotShowAgainIsReadOnlyWhenTheMessageOffersIt)
{
    const std::wstring key = CMessageLayer::DontShowAgainKey(7);
    EXPECT_EQ(key, L"MsgBoxDontShow\\ML7");
    // The user's choice is stored before any message exists. The first message offers the choice
    // and stays hidden; the second does not offer it, so the same stored true is ignored and its
    // box carries no key.
    settings->SetProperty(key, true, false, rdhelper::ChangedByUser);
    Save({.dontShowAgain = true});
    EXPECT_EQ(Show(7), CMessageLayer::NotShown);
    Save({.dontShowAgain = false});
    EXPECT_EQ(Show(7), CMessageLayer::Shown);
    ASSERT_EQ(views->boxes.size(), 1u);
    EXPECT_EQ(views->boxes[0].suppressionKey, L"");

    settings->SetProperty(key, false, false, rdhelper::ChangedByUser);
    Save({.dontShowAgain = true});
    EXPECT_EQ(Show(7), CMessageLayer::Shown);
    EXPECT_EQ(views->boxes.back().suppressionKey, key);
}

// A box that cannot be handed to a handler is not counted as shown: the caller shows its own.
TEST_F(MessageLayerTest, ABoxWithoutAHandlerOrViewsIsNotAvailable)
{
    Save({});
    rdgui::MessageBoxHandlerInstance.Reset();
    EXPECT_EQ(Show(7), CMessageLayer::NotAvailable);
    rdgui::MessageBoxHandlerInstance.Set(handler);
    rdgui::IDialogViews::Register(nullptr);
    EXPECT_EQ(Show(7), CMessageLayer::NotAvailable);
    // A copy of the stored message, shown without going through the lookup. The missing views must
    // make this direct way fail as well.
    MessageParameters stored = *CMessageLayer::GetStoredMessage(7);
    EXPECT_FALSE(CMessageLayer::ShowSpecificMessage(stored, {}, {}));
}

TEST_F(MessageLayerTest, ButtonsFillTheirBoxButtonsAndReportTheirActions)
{
    Save({.title = L"Title",
          .buttons = {MakeButton(1, 2), MakeButton(3, 9), MakeButton(5, 2), MakeButton(2, 8),
                      MakeButton(4, 4, L"https://c.example/", 10)}});
    std::vector<std::pair<uint32_t, bool>> reported;
    ASSERT_EQ(Show(7, {}, [&](auto action, bool byTimer) { reported.emplace_back(action, byTimer); }),
              CMessageLayer::Shown);
    ASSERT_EQ(views->boxes.size(), 1u);
    const rdtest::ShownBox& box = views->boxes[0];
    EXPECT_EQ(box.title, L"Title");
    // The slot follows from the button number and not from the list order: numbers 1, 3, 2 and 4
    // fill slots 0, 1, 2 and 3. Number 5 has no slot and is dropped with a log line, while the
    // message is still shown.
    EXPECT_EQ(box.buttons, (std::map<int, std::wstring>{{0, L"Button 1"}, {1, L"Button 3"}, {2, L"Button 2"},
                                                        {3, L"Button 4"}}));
    EXPECT_EQ(box.buttonFlags.at(0), 2);
    // The timer value 10 comes from button 4, which sits in slot 3.
    EXPECT_EQ(box.timer, (std::pair<uint32_t, int>{10, 3}));
    const std::string text = log.Text();
    EXPECT_NE(text.find("Invalid Button ID. No Button displayed for this ID."), std::string::npos);
    EXPECT_NE(text.find("invalid action type for message box."), std::string::npos);
    // Actions without a local function have none; the reported value is the action's.
    EXPECT_TRUE(box.callbacks.at(0));
    EXPECT_FALSE(box.callbacks.at(1));
    EXPECT_FALSE(box.callbacks.at(2));
    ASSERT_TRUE(box.result);
    // The box answers with a button and a timer flag, and the layer translates the button into its
    // action: the alternate one is button 3 with action 9, the miscellaneous one button 4 with
    // action 4. NoButton reports nothing, so three results give two entries.
    box.result(rdshared::IMessageBox::AlternateButton, false);
    box.result(rdshared::IMessageBox::MiscellaneousButton, true);
    box.result(rdshared::IMessageBox::NoButton, false);
    EXPECT_EQ(reported, (std::vector<std::pair<uint32_t, bool>>{{9, false}, {4, true}}));
}

// Boxes shown from a thread other than the main one before its loop has run: each counts as
// shown at once, so the handler keeps every one of them rather than dropping the earlier ones.
TEST_F(MessageLayerTest, BoxesShownOffTheMainThreadAllStayWithTheHandler)
{
    // Nothing runs this loop during the test, so work handed to the main thread stays queued while
    // both messages are shown.
    rdgui::CMainThreadCall::SetLoop(std::make_shared<rdgui::MainThreadLoop>());
    Save({.id = 7});
    Save({.id = 8});
    std::thread([&] {
        EXPECT_EQ(Show(7), CMessageLayer::Shown);
        EXPECT_EQ(Show(8), CMessageLayer::Shown);
    }).join();
    handler->CloseAllMessageBoxes();
    EXPECT_EQ(views->closedBoxes, 2);
    // The loop is global and the fixture does not reset it, so it must be removed here or it would
    // carry over into the next test.
    rdgui::CMainThreadCall::SetLoop(nullptr);
}

TEST_F(MessageLayerTest, PlaceholdersReplaceTheFirstOccurrenceAndTheCallersWin)
{
    settings->SetProperty(CMessageLayer::kClientIdKey, int32_t(555), false, rdhelper::ChangedByLogic);
    Save({.text = L"@@id@@ @@id@@ @@x@@", .title = L"@@lng@@",
          .buttons = {Button{1, 0, 4, 0, L"@@id@@", L"https://d.example/?id=@@id@@"}}});
    EXPECT_EQ(Show(7), CMessageLayer::Shown);
    EXPECT_EQ(Show(7, {{L"@@id@@", L"mine"}, {L"@@x@@", L"y"}}), CMessageLayer::Shown);
    ASSERT_EQ(views->boxes.size(), 2u);
    // Without caller values only the defaults apply, each to one occurrence: the first @@id@@
    // becomes 555, the second stays, and @@x@@ has no default and stays as well.
    EXPECT_EQ(views->boxes[0].message, L"555 @@id@@ @@x@@");
    EXPECT_EQ(views->boxes[0].title, L"en");
    EXPECT_EQ(views->boxes[0].buttons.at(0), L"@@id@@") << "captions keep their placeholders";
    // The caller's value takes the first occurrence; the default then takes the next one.
    EXPECT_EQ(views->boxes[1].message, L"mine 555 y");
    // The store keeps the message as it came.
    EXPECT_EQ(CMessageLayer::GetMessageText(7), L"@@id@@ @@id@@ @@x@@");
}

TEST_F(MessageLayerTest, AnAutoActionRunsItsFirstEntryAtOnce)
{
    rdtest::FakeURLOpener opener;
    Save({.type = 4, .buttons = {MakeButton(1, 4, L"https://e.example/auto"), MakeButton(2, 4, L"https://f/")}});
    EXPECT_EQ(Show(7), CMessageLayer::Shown);
    EXPECT_EQ(opener.WaitForExits(1).size(), 1u);
    // The recorded arguments hold just the first address, ended by a zero character, so the second
    // entry was not opened.
    EXPECT_EQ(opener.Arguments(), std::string("https://e.example/auto") + '\0');

    Save({.type = 4, .buttons = {MakeButton(1, 2)}});
    EXPECT_EQ(Show(7), CMessageLayer::Shown);
    // The captured log keeps growing, so this absence has to be checked before the two cases
    // below, which do write "Nothing done.". All of them return Shown, even when there was nothing
    // to run.
    EXPECT_EQ(log.Text().find("Nothing done."), std::string::npos);
    Save({.type = 4, .buttons = {MakeButton(1, 0)}});
    EXPECT_EQ(Show(7), CMessageLayer::Shown);
    EXPECT_NE(log.Text().find("Function for auto action is null. Nothing done."), std::string::npos);
    Save({.type = 4});
    EXPECT_EQ(Show(7), CMessageLayer::Shown);
    EXPECT_NE(log.Text().find("No properties for auto action. Nothing done."), std::string::npos);
    EXPECT_TRUE(views->boxes.empty());
}

TEST_F(MessageLayerTest, AnOpenUrlButtonOpensOnlyAValidUrl)
{
    rdtest::FakeURLOpener opener;
    CMessageLayer::OpenUrl(L"ftp://g.example/");
    EXPECT_NE(log.Text().find("URL is not valid. no browser window opened."), std::string::npos);
    // Creating the action opens nothing yet; the address is opened when the function is called.
    const std::function<void()> open = CMessageLayer::CreateButtonAction(MakeButton(1, 4, L"www.g.example"));
    ASSERT_TRUE(open);
    open();
    EXPECT_EQ(opener.WaitForExits(1).size(), 1u);
    EXPECT_EQ(opener.Arguments(), std::string("http://www.g.example") + '\0');
}

// An ad handler that records what it is asked and takes over or calls the fallback as told.
class ScriptedAds : public rdgui::CAdHandler {
public:
    ScriptedAds() : CAdHandler(Links{}) {}
    int GetAdIdForType(int adType, bool) override
    {
        calls.push_back("find " + std::to_string(adType));
        // The same ID for every type. The value 77 in a later "offer 77" shows that the layer
        // passed on this answer and not the message ID or the type.
        return 77;
    }
    bool ShowAd(int id, bool, bool, Callback fallback) override
    {
        calls.push_back("offer " + std::to_string(id));
        // Runs the fallback before returning, so the layer is entered again while its own offer is
        // still in progress.
        if (callFallback)
            fallback();
        return takeOver;
    }
    int SetExtraInfo(int adType, int flag) override
    {
        calls.push_back("prepare " + std::to_string(adType) + " " + std::to_string(flag));
        return 0;
    }
    void SetAdAction(int id, int outcome, Callback callback) override
    {
        calls.push_back("callback " + std::to_string(id) + " " + std::to_string(outcome));
        // The callback is only kept, one per outcome, until the test calls it. A second
        // registration for the same outcome would replace the first.
        outcomes[outcome] = std::move(callback);
    }
    std::vector<std::string> calls;
    std::map<int32_t, Callback> outcomes;
    bool takeOver = false;
    bool callFallback = false;
};

TEST_F(MessageLayerTest, TheAdHandlerIsOfferedItsIdsFirst)
{
    const auto ads = std::make_shared<ScriptedAds>();
    rdgui::CAdHandler::SetInstance(ads);
    ads->takeOver = true;
    // Message 4 is not in the store. It still counts as Shown because the ad handler took it over
    // before the store was consulted.
    EXPECT_EQ(Show(4), CMessageLayer::Shown);
    EXPECT_EQ(ads->calls, (std::vector<std::string>{"prepare 2 1", "find 2", "offer 77"}));

    ads->calls.clear();
    std::vector<std::pair<uint32_t, bool>> reported;
    EXPECT_EQ(Show(34, {}, [&](auto action, bool byTimer) { reported.emplace_back(action, byTimer); }),
              CMessageLayer::Shown);
    // Both callbacks must be registered before the offer, or an ad could end without anyone to
    // report to. Outcome 0 is then reported as action 1 and outcome 1 as action 9, neither as
    // caused by a timer.
    EXPECT_EQ(ads->calls, (std::vector<std::string>{"find 8", "callback 77 0", "callback 77 1", "offer 77"}));
    ads->outcomes.at(0)();
    ads->outcomes.at(1)();
    EXPECT_EQ(reported, (std::vector<std::pair<uint32_t, bool>>{{1, false}, {9, false}}));

    // Not taken over: shown from the store, or not available.
    ads->takeOver = false;
    EXPECT_EQ(Show(6), CMessageLayer::NotAvailable);
    Save({.id = 14});
    EXPECT_EQ(Show(14), CMessageLayer::Shown);
    EXPECT_EQ(views->boxes.size(), 1u);
    ads->calls.clear();
    EXPECT_EQ(Show(7), CMessageLayer::NotAvailable);
    // Message 7 is not one of the IDs meant for ads, so the handler is not even asked to find one.
    EXPECT_TRUE(ads->calls.empty());
}

// A trigger that calls the fallback from inside the offer gets the message shown once, the
// normal way, without being offered it again.
TEST_F(MessageLayerTest, TheAdFallbackShowsTheMessageOnceWithoutAskingTheAdHandlerAgain)
{
    const auto ads = std::make_shared<ScriptedAds>();
    rdgui::CAdHandler::SetInstance(ads);
    ads->callFallback = true;
    ads->takeOver = true;
    Save({.id = 5});
    EXPECT_EQ(Show(5), CMessageLayer::Shown);
    // The one box comes from the fallback, while Shown would be returned for the takeover alone.
    // The single "offer 77" below shows that the fallback did not lead to a second offer.
    EXPECT_EQ(views->boxes.size(), 1u);
    EXPECT_EQ(ads->calls, (std::vector<std::string>{"prepare 3 1", "find 3", "offer 77"}));
}

} // namespace
