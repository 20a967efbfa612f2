#include "network/InstantSupportCommandHandler.h"

#include "core/BCommand.h"
#include "core/CRCmdAck.h"
#include "core/RCmdErrorCategory.h"
#include "crypto/SecureNetworkData.h"
#include "network/MachineSettings.h"
#include "network/ProviderRegistrationRelay.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/RecordingProcessConnector.h"
#include "support/StubSecureNetwork.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace instantsupporthandlertest {
namespace {

using rdhelper::BCommand;
using rdnetwork::InstantSupportCommandHandler;
using rdnetwork::ProviderRegistrationRelay;
using Handler = InstantSupportCommandHandler;

constexpr uint32_t kOwnId = 400000123;
constexpr uint32_t kOtherLocalId = 400000999;
constexpr uint32_t kCode = 123456789;

std::string Text(const rdhelper::ByteArrayTuple& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

BCommand ProviderRegistration(uint32_t code, uint32_t action = 0, std::optional<uint32_t> request = 9)
{
    BCommand command(Handler::kProviderRegistrationType, BCommand::ClassIpcControl);
    if (request)
        command.SetParamU32(BCommand::ParamRequestId, *request);
    command.SetParamU32(1, action);
    command.SetParamU32(2, Handler::kInstantSupportService);
    command.SetParamBuffer(4, Handler::RegistrationData(code).Serialize());
    return command;
}

// The machine's front: the secure channel hands on only messages for one of its IDs.
class LocalFront : public rdtest::StubSecureNetwork {
public:
    std::vector<uint32_t> GetOwnIDs() override { return {kOwnId, kOtherLocalId}; }
};

struct Sent {
    uint32_t clientID;
    BCommand command;
};

struct StartedSession {
    BCommand request;
    std::shared_ptr<BCommand> metadata;
    std::shared_ptr<rdhelper::CProcessConnector> connector;
    std::optional<uint32_t> preset;
};

class InstantSupportCommandHandlerTest : public ::testing::Test {
protected:
    InstantSupportCommandHandlerTest()
    {
        settings->SetProperty(Handler::kLoggedInKey, false, false, rdhelper::ChangedByLogic);
        Handler::Links links;
        links.commandNetwork = [this] { return front; };
        links.sendToService = [this](uint32_t clientID, const BCommand& command) {
            sent.push_back({clientID, command});
        };
        links.startProviderSession = [this](const BCommand& request, std::shared_ptr<BCommand> metadata,
                                            std::shared_ptr<rdhelper::CProcessConnector> connector,
                                            std::optional<uint32_t> preset) {
            started.push_back({request, std::move(metadata), std::move(connector), preset});
        };
        links.settings = settings;
        handler = Handler::Create(links);
    }

    // A class-21 command of the registration service, as the secure channel hands it over; the
    // result word it ends with.
    rdrcmd::AckResult Deliver(const BCommand& command, uint32_t destination = kOwnId,
                              uint32_t sender = Handler::kRegistrationServerID)
    {
        rdrcmd::AckResult result = rdrcmd::AckResult_NotHandled;
        {
            rdencrypt::SecureNetworkData data;
            data.senderID = sender;
            data.destinationID = destination;
            data.command = command;
            data.network = front;
            data.ack = rdhelper::CRCmdAck::Create([&](rdhelper::CRCmdAck::TContent& content) { result = content.result; });
            front->DispatchSecureNetworkData(data);
        }
        return result;
    }

    static BCommand RequestConnection(uint32_t code, std::optional<uint32_t> preset = std::nullopt)
    {
        BCommand metadata(0, 0);
        metadata.SetParamU32(219, 777);
        BCommand command(Handler::kRequestConnectionType, Handler::kCommandClass);
        command.SetParamU32(1, code);
        command.SetParamString(3, L"127.0.0.1:5938");
        command.SetParamBuffer(4, metadata.Serialize());
        if (preset)
            command.SetParamU32(5, *preset);
        return command;
    }

    void RegisterDirectly(const std::shared_ptr<rdtest::RecordingProcessConnector>& connector, uint32_t code)
    {
        handler->Register(connector, ProviderRegistration(code));
    }

    std::shared_ptr<LocalFront> front = std::make_shared<LocalFront>();
    std::shared_ptr<rdnetwork::MachineSettings> settings = std::make_shared<rdnetwork::MachineSettings>();
    std::vector<Sent> sent;
    std::vector<StartedSession> started;
    std::shared_ptr<Handler> handler;
    std::shared_ptr<rdtest::RecordingProcessConnector> gui = std::make_shared<rdtest::RecordingProcessConnector>(1000, kOwnId);
};

TEST_F(InstantSupportCommandHandlerTest, ASecondRegistrationOfAClientIdReplacesTheFirst)
{
    auto other = std::make_shared<rdtest::RecordingProcessConnector>(1001, kOtherLocalId);
    RegisterDirectly(other, 5);
    RegisterDirectly(gui, 111);
    RegisterDirectly(gui, kCode);
    auto registrations = handler->Registrations();
    ASSERT_EQ(registrations.size(), 2u);
    EXPECT_EQ(registrations[0].ClientID, kOtherLocalId);
    EXPECT_EQ(registrations[1].ClientID, kOwnId);
    EXPECT_EQ(registrations[1].SupportSession.GetNumber(), int32_t(kCode));
    EXPECT_EQ(handler->FindRegistration(rdhelper::SupportSessionIdentifier(111)).ClientID, 0u);

    // Registration data that does not parse changes nothing.
    BCommand broken = ProviderRegistration(1);
    broken.SetParamByteString(4, "no command");
    handler->Register(gui, broken);
    handler->Unregister(kOtherLocalId);
    registrations = handler->Registrations();
    ASSERT_EQ(registrations.size(), 1u);
    EXPECT_EQ(registrations[0].SupportSession.GetNumber(), int32_t(kCode));
}

TEST_F(InstantSupportCommandHandlerTest, ARequestForARegisteredCodeStartsTheProviderSession)
{
    RegisterDirectly(gui, kCode);
    EXPECT_EQ(Deliver(RequestConnection(kCode, 42)), rdrcmd::AckResult_Success);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].connector, gui);
    EXPECT_EQ(started[0].preset, std::optional<uint32_t>(42));
    ASSERT_TRUE(started[0].metadata);
    EXPECT_EQ(started[0].metadata->GetParamU32(219).value, 777u);
    EXPECT_EQ(started[0].request.GetParamString(3).value, L"127.0.0.1:5938");

    EXPECT_EQ(Deliver(RequestConnection(kCode)), rdrcmd::AckResult_Success);
    ASSERT_EQ(started.size(), 2u);
    EXPECT_FALSE(started[1].preset);
}

TEST_F(InstantSupportCommandHandlerTest, RequestsThatCannotBeDeliveredLeaveTheResultAtFiveAndStartNothing)
{
    rdtest::LogCapture log;
    RegisterDirectly(gui, kCode);
    BCommand noMetadata = RequestConnection(kCode);
    noMetadata.SetParamByteString(4, "junk");
    struct Case {
        BCommand command;
        uint32_t destination;
        const char* line;
    };
    const Case cases[] = {
        {RequestConnection(kCode), kOtherLocalId, "Unknown session code s123-456-789 for client 400000999."},
        {RequestConnection(5), kOwnId, "Unknown session code s00-000-005 for client"},
        {noMetadata, kOwnId, "Failed to deserialize meta data."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(Deliver(c.command, c.destination), rdrcmd::AckResult_UnknownError);
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), c.line), 1);
    }
    // The GUI that registered the code has gone.
    gui.reset();
    EXPECT_EQ(Deliver(RequestConnection(kCode)), rdrcmd::AckResult_UnknownError);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "GUI process for client 400000123 is not running."), 1);
    EXPECT_TRUE(started.empty());
}

// Only the registration service speaks for the registered codes, and only class 21 types 2 to 4
// mean anything.
TEST_F(InstantSupportCommandHandlerTest, CommandsFromOtherSendersOrOfOtherTypesAreIgnored)
{
    RegisterDirectly(gui, kCode);
    EXPECT_EQ(Deliver(RequestConnection(kCode), kOwnId, 555000111), rdrcmd::AckResult_NotHandled);
    BCommand otherType = RequestConnection(kCode);
    otherType.SetType(9);
    EXPECT_EQ(Deliver(otherType), rdrcmd::AckResult_NotHandled);
    EXPECT_TRUE(started.empty());
    EXPECT_TRUE(gui->Sent().empty());
}

TEST_F(InstantSupportCommandHandlerTest, ANotificationGoesUnchangedToTheGuiThatRegisteredItsCode)
{
    RegisterDirectly(gui, kCode);
    BCommand notification(12, 1);
    notification.SetParamU32(200, kCode);
    notification.SetParamString(5, L"the supporter is waiting");
    BCommand carrier(Handler::kNotificationType, Handler::kCommandClass);
    carrier.SetParamBuffer(1, notification.Serialize());
    EXPECT_EQ(Deliver(carrier), rdrcmd::AckResult_Success);
    ASSERT_EQ(gui->Sent().size(), 1u);
    EXPECT_EQ(Text(gui->Sent()[0].Serialize()), Text(notification.Serialize()));

    EXPECT_EQ(Deliver(carrier, kOtherLocalId), rdrcmd::AckResult_UnknownError);
    carrier.SetParamByteString(1, "junk");
    EXPECT_EQ(Deliver(carrier), rdrcmd::AckResult_UnknownError);
    EXPECT_EQ(gui->Sent().size(), 1u);
}

TEST_F(InstantSupportCommandHandlerTest, ARegistrationErrorRemovesTheEntryTellsTheGuiAndUnregisters)
{
    RegisterDirectly(gui, kCode);
    BCommand error(Handler::kRegistrationErrorType, Handler::kCommandClass);
    error.SetParamU32(1, kCode);
    error.SetParamU32(2, 17);
    error.SetParamString(3, L"expired");
    EXPECT_EQ(Deliver(error), rdrcmd::AckResult_Success);
    EXPECT_TRUE(handler->Registrations().empty());
    const auto reports = gui->Sent();
    ASSERT_EQ(reports.size(), 1u);
    const BCommand& report = reports[0];
    EXPECT_EQ(report.GetType(), Handler::kRegistrationErrorReportType);
    EXPECT_EQ(report.GetParamU8(BCommand::ParamCommandClass).value, BCommand::ClassIpcControl);
    EXPECT_EQ(report.GetParamU32(1).value, 17u);
    EXPECT_EQ(report.GetParamString(2).value, L"expired");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].clientID, kOwnId);
    EXPECT_EQ(sent[0].command.GetType(), Handler::kUnregisterType);
    EXPECT_EQ(sent[0].command.GetParamU8(BCommand::ParamCommandClass).value, Handler::kRegistrationClass);
    EXPECT_EQ(sent[0].command.GetParamU32(1).value, Handler::kInstantSupportService);

    // With the GUI gone the entry still goes, but nothing is sent.
    RegisterDirectly(gui, kCode);
    gui.reset();
    EXPECT_EQ(Deliver(error), rdrcmd::AckResult_Success);
    EXPECT_TRUE(handler->Registrations().empty());
    EXPECT_EQ(sent.size(), 1u);
}

TEST_F(InstantSupportCommandHandlerTest, ANewLoginRegistersEveryLiveCodeAgain)
{
    auto gone = std::make_shared<rdtest::RecordingProcessConnector>(1001, kOtherLocalId);
    RegisterDirectly(gui, kCode);
    RegisterDirectly(gone, 5);
    gone.reset();

    settings->SetProperty(Handler::kLoggedInKey, true, false, rdhelper::ChangedByLogic);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].clientID, kOwnId);
    EXPECT_EQ(sent[0].command.GetType(), Handler::kRegisterType);
    EXPECT_EQ(sent[0].command.GetParamU8(BCommand::ParamCommandClass).value, Handler::kRegistrationClass);
    EXPECT_EQ(sent[0].command.GetParamU32(1).value, Handler::kInstantSupportService);
    const BCommand data = BCommand::FromBuffer(sent[0].command.GetParam(2));
    EXPECT_EQ(data.GetType(), Handler::kRegistrationDataType);
    EXPECT_EQ(data.GetParamU8(BCommand::ParamCommandClass).value, Handler::kCommandClass);
    EXPECT_EQ(data.GetParamU32(1).value, kCode);

    // Logging out sends nothing, and neither does a change that finds it logged in already.
    settings->SetProperty(Handler::kLoggedInKey, false, false, rdhelper::ChangedByLogic);
    handler->LoginStateChanged(true);
    EXPECT_EQ(sent.size(), 1u);
}

// Any certified machine can send class-21 commands, and the router can announce codes without
// end: each kind of refusal is logged a few times, not once per command.
TEST_F(InstantSupportCommandHandlerTest, FloodsOfRefusedCommandsLogOnlyAFewLines)
{
    rdtest::LogCapture log{0};
    RegisterDirectly(gui, kCode);
    for (int i = 0; i < 1000; ++i) {
        Deliver(RequestConnection(kCode), kOwnId, 4242);
        Deliver(RequestConnection(kCode + 1));
    }
    EXPECT_LE(rdtest::CountContaining(log.Lines(), "not from the registration service"), 5);
    EXPECT_LE(rdtest::CountContaining(log.Lines(), "Unknown session code"), 5);
    EXPECT_TRUE(started.empty());
}

// The service's refusal text reaches the log cleaned and cut, and refusals sent without end log a
// few lines; the GUI still gets the text as it came.
TEST_F(InstantSupportCommandHandlerTest, RefusalTextsLogCleanedAndOnlyAFewTimes)
{
    rdtest::LogCapture log{0};
    RegisterDirectly(gui, kCode);
    const std::wstring text = L"expired\nforged line" + std::wstring(5000, L'x');
    BCommand error(Handler::kRegistrationErrorType, Handler::kCommandClass);
    error.SetParamU32(1, kCode);
    error.SetParamU32(2, 17);
    error.SetParamString(3, text);
    EXPECT_EQ(Deliver(error), rdrcmd::AckResult_Success);
    ASSERT_EQ(gui->Sent().size(), 1u);
    EXPECT_EQ(gui->Sent()[0].GetParamString(2).value, text);
    error.SetParamU32(1, kCode + 1);
    for (int i = 0; i < 1000; ++i)
        EXPECT_EQ(Deliver(error), rdrcmd::AckResult_Success);
    const std::vector<std::string> lines = log.Lines();
    EXPECT_LE(rdtest::CountContaining(lines, "is invalid"), 6);
    for (const std::string& line : lines) {
        EXPECT_NE(line.rfind("forged line", 0), 0u) << "a line of the server's making";
        EXPECT_LT(line.size(), 1000u);
    }
}

// The IPC server's side: the GUI's registration becomes the service's request, the GUI gets the
// outcome, and a registration that went through is recorded with the handler.
class ProviderRegistrationRelayTest : public InstantSupportCommandHandlerTest {
protected:
    ProviderRegistrationRelayTest()
    {
        gui->SetIPCAuthStatus(rdhelper::CProcessConnector::IPCAuthAuthenticated);
        links.send = [this](uint32_t clientID, const BCommand& command, ProviderRegistrationRelay::Done done) {
            relayed.push_back({clientID, command});
            if (!sendWorks)
                return false;
            pending = std::move(done);
            return true;
        };
        links.handler = [this] { return handler; };
    }

    void Complete(const boost::system::error_code& error = {})
    {
        ASSERT_TRUE(pending);
        auto done = std::move(pending);
        pending = nullptr;
        done(error, BCommand());
    }
    std::optional<uint32_t> Outcome(std::size_t index = 0)
    {
        const auto answers = gui->Sent();
        if (answers.size() <= index || answers[index].GetType() != ProviderRegistrationRelay::kResponseType)
            return std::nullopt;
        EXPECT_EQ(answers[index].GetParamU32(BCommand::ParamAnsweredRequest).value, 9u);
        return answers[index].GetParamU32(1).value;
    }

    ProviderRegistrationRelay::Links links;
    std::vector<Sent> relayed;
    ProviderRegistrationRelay::Done pending;
    bool sendWorks = true;
};

TEST_F(ProviderRegistrationRelayTest, ARegistrationThatWentThroughIsAnsweredAndRecorded)
{
    BCommand request = ProviderRegistration(kCode);
    request.SetParamU32(3, 44);
    ProviderRegistrationRelay::Handle(request, gui, true, links);
    ASSERT_EQ(relayed.size(), 1u);
    EXPECT_EQ(relayed[0].clientID, kOwnId);
    const BCommand& registration = relayed[0].command;
    EXPECT_EQ(registration.GetType(), Handler::kRegisterType);
    EXPECT_EQ(registration.GetParamU8(BCommand::ParamCommandClass).value, Handler::kRegistrationClass);
    EXPECT_EQ(registration.GetParamU32(1).value, Handler::kInstantSupportService);
    EXPECT_EQ(registration.GetParamU32(3).value, 44u);
    EXPECT_EQ(Text(registration.GetParam(2)), Text(request.GetParam(4)));
    // Known before the service answers: a caller it announces at once finds the code.
    EXPECT_EQ(handler->FindRegistration(rdhelper::SupportSessionIdentifier(kCode)).ClientID, kOwnId);

    Complete();
    EXPECT_EQ(Outcome(), std::optional<uint32_t>(ProviderRegistrationRelay::kResultSent));
    EXPECT_EQ(handler->FindRegistration(rdhelper::SupportSessionIdentifier(kCode)).ClientID, kOwnId);
}

TEST_F(ProviderRegistrationRelayTest, FailuresAreAnsweredAndRecordNothing)
{
    struct Case {
        const char* name;
        BCommand request;
        bool serverExists;
        bool sendWorks;
        std::optional<boost::system::error_code> completion;
        std::optional<uint32_t> outcome;
    };
    BCommand noKind = ProviderRegistration(kCode);
    noKind = BCommand(Handler::kProviderRegistrationType, BCommand::ClassIpcControl);
    noKind.SetParamU32(BCommand::ParamRequestId, 9);
    noKind.SetParamU32(1, 0);
    const Case cases[] = {
        {"no kind", noKind, true, true, std::nullopt, ProviderRegistrationRelay::kResultNotSent},
        {"no IPC server", ProviderRegistration(kCode), false, true, std::nullopt, ProviderRegistrationRelay::kResultNotSent},
        {"no secure network", ProviderRegistration(kCode), true, false, std::nullopt,
         ProviderRegistrationRelay::kResultNotSent},
        {"service error", ProviderRegistration(kCode), true, true, rdrcmd::MakeErrorCode(rdrcmd::Error_Unknown),
         ProviderRegistrationRelay::kResultFailed},
        {"other action", ProviderRegistration(kCode, 2), true, true, std::nullopt, std::nullopt},
        {"no request number", ProviderRegistration(kCode, 0, std::nullopt), true, true,
         rdrcmd::MakeErrorCode(rdrcmd::Error_Unknown), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gui = std::make_shared<rdtest::RecordingProcessConnector>(1000, kOwnId);
        gui->SetIPCAuthStatus(rdhelper::CProcessConnector::IPCAuthAuthenticated);
        sendWorks = c.sendWorks;
        ProviderRegistrationRelay::Handle(c.request, gui, c.serverExists, links);
        if (c.completion)
            Complete(*c.completion);
        EXPECT_EQ(Outcome(), c.outcome);
        EXPECT_TRUE(handler->Registrations().empty());
    }
}

// The client registered another code while its first registration was still on its way: the
// first one failing must not take the newer one with it.
TEST_F(ProviderRegistrationRelayTest, AFailedRegistrationLeavesTheClientsNewerOne)
{
    const auto error = rdrcmd::MakeErrorCode(rdrcmd::Error_Unknown);
    ProviderRegistrationRelay::Handle(ProviderRegistration(kCode), gui, true, links);
    auto first = std::move(pending);
    ProviderRegistrationRelay::Handle(ProviderRegistration(kCode + 1), gui, true, links);
    first(error, BCommand());
    EXPECT_EQ(Outcome(), std::optional<uint32_t>(ProviderRegistrationRelay::kResultFailed));
    EXPECT_EQ(handler->FindRegistration(rdhelper::SupportSessionIdentifier(kCode + 1)).ClientID, kOwnId);
    EXPECT_EQ(handler->Registrations().size(), 1u);

    // Its own failure still takes it back.
    Complete(error);
    EXPECT_TRUE(handler->Registrations().empty());
}

TEST_F(ProviderRegistrationRelayTest, AnUnregistrationForgetsTheCodeBeforeItIsSent)
{
    RegisterDirectly(gui, kCode);
    links.send = [this](uint32_t clientID, const BCommand& command, ProviderRegistrationRelay::Done done) {
        EXPECT_TRUE(handler->Registrations().empty());
        relayed.push_back({clientID, command});
        done({}, BCommand());
        return true;
    };
    ProviderRegistrationRelay::Handle(ProviderRegistration(kCode, 1), gui, true, links);
    ASSERT_EQ(relayed.size(), 1u);
    EXPECT_EQ(relayed[0].command.GetType(), Handler::kUnregisterType);
    EXPECT_FALSE(relayed[0].command.HasParam(2));
    EXPECT_EQ(Outcome(), std::optional<uint32_t>(ProviderRegistrationRelay::kResultSent));
    EXPECT_TRUE(handler->Registrations().empty());
}

// A process that has not passed the IPC challenge gets no answer, but a registration it made (the
// stand-in of a GUI after a remote reboot) is still recorded.
TEST_F(ProviderRegistrationRelayTest, AConnectorThatIsNotAuthenticatedGetsNoAnswer)
{
    rdtest::LogCapture log;
    gui->SetIPCAuthStatus(rdhelper::CProcessConnector::IPCAuthNone);
    ProviderRegistrationRelay::Handle(ProviderRegistration(kCode), gui, true, links);
    Complete();
    EXPECT_TRUE(gui->Sent().empty());
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Response can't be sent, process not connected."), 1);
    EXPECT_EQ(handler->Registrations().size(), 1u);
}

// A local process can send registrations of an unknown action as fast as it likes.
TEST_F(ProviderRegistrationRelayTest, AFloodOfUnknownActionsLogsOnlyAFewLines)
{
    rdtest::LogCapture log{0};
    for (int i = 0; i < 1000; ++i)
        ProviderRegistrationRelay::Handle(ProviderRegistration(kCode, 9), gui, true, links);
    EXPECT_LE(rdtest::CountContaining(log.Lines(), "unknown action 9"), 5);
    EXPECT_TRUE(relayed.empty());
}

} // namespace
} // namespace instantsupporthandlertest
