// The proxy credentials question as the GUI reads it from the link and the answer as the service
// reads it from a local process: any wire form of either is read without escaping or crashing.
// The GUI shows a dialog only for a question it can read and has not seen expire, and the service
// answers its waiting connection at most once, with credentials only from the GUI it asked under
// the question's number. The first byte picks the side, the sender and whether the answer carries
// the right number; the rest is the serialised command.
#include "core/BCommand.h"
#include "gui/shell/ProxyControlCommandHandler.h"
#include "ipc/CProcessConnector.h"
#include "ipc/InterProcessBase.h"
#include "ipc/IpcServiceHandshake.h"
#include "network/CProxyConfiguration.h"
#include "network/CTerminalServer.h"
#include "network/IpcConnectionRecord.h"
#include "network/MachineSettings.h"
#include "network/NetworkSingletons.h"
#include "network/ProxyCredentialsRequests.h"
#include "settings/Settings.h"
#include "../support/QuietLogging.h"
#include "../support/RecordingProcessConnector.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace proxycredentialsfuzz {
namespace {

using rdhelper::BCommand;
using rdnetwork::IpcConnectionRecord;
using rdnetwork::ProxyCredentialsRequests;

constexpr int32_t kConsoleUser = 1000;
// 2026-12-29 23:31:55 UTC.
constexpr int64_t kNow = 1798587115LL * 1000000;

// Takes the place of the service's connections. Send keeps the request number, from which
// AnswerAsTheService learns the number to answer under, and reports success for whatever it is
// given.
class QuestionServer : public rdnetwork::IIpcConnectionServer {
public:
    bool ReceiveInitIpc(const std::shared_ptr<IpcConnectionRecord>&, const BCommand&) override { return true; }
    void Close(const std::shared_ptr<rdhelper::CProcessConnector>&, uint32_t) override {}
    void FlushPendingCommands(const std::shared_ptr<IpcConnectionRecord>&) override {}
    void ContinueInitIpc(const std::shared_ptr<IpcConnectionRecord>&) override {}
    bool Send(BCommand& command, uint32_t, int32_t, bool) override
    {
        number = command.GetParamU32(BCommand::ParamRequestId).value;
        return true;
    }
    std::vector<std::shared_ptr<IpcConnectionRecord>> Connections() const override { return connections; }

    uint32_t number = 0;
    std::vector<std::shared_ptr<IpcConnectionRecord>> connections;
};

// Marks the connection as established directly instead of running the handshake, and uses the user
// number as the session number too.
std::shared_ptr<IpcConnectionRecord> Record(int32_t uid, uint32_t type)
{
    auto record = std::make_shared<IpcConnectionRecord>(
        std::make_shared<rdtest::RecordingProcessConnector>(uid),
        std::make_unique<rdinterprocessbase::IpcServiceHandshake>(uint32_t(uid), 4000), uint32_t(uid));
    record->type = type;
    record->session = uid;
    record->established = true;
    return record;
}

struct Service {
    // Fills process-wide instances, so it runs once, through TheService(). The settings receive
    // their proxy before the proxy configuration is built from them.
    Service()
    {
        settings->SetProperty(rdhelper::Settings::kProxyType, int32_t(2), false, rdhelper::ChangedByUser);
        settings->SetProperty(rdhelper::Settings::kProxyIP, std::wstring(L"127.0.0.1:3128"), false,
                              rdhelper::ChangedByUser);
        rdnetwork::MachineSettingsInstance.Set(settings);
        rdnetwork::CTerminalServer::SetInstance(
            std::make_shared<rdnetwork::CTerminalServer>([] { return int64_t(kConsoleUser); }));
        rdnetwork::ProxyConfigurationInstance.Set(std::make_shared<rdnetwork::CProxyConfiguration>(settings));
        server.connections = {senders[0], senders[1], senders[2]};
    }

    std::shared_ptr<rdnetwork::MachineSettings> settings = std::make_shared<rdnetwork::MachineSettings>();
    // Sender 0 is the GUI in the console session, whose answer may count. The others each miss one
    // condition: sender 1 is a GUI in another session, sender 2 is in the console session but no
    // GUI.
    std::shared_ptr<IpcConnectionRecord> senders[3] = {
        Record(kConsoleUser, rdhelper::CProcessConnector::ProcessType_GUI),
        Record(kConsoleUser + 1, rdhelper::CProcessConnector::ProcessType_GUI),
        Record(kConsoleUser, rdhelper::CProcessConnector::ProcessType_Desktop)};
    QuestionServer server;
};

Service& TheService()
{
    static Service* service = new Service;
    return *service;
}

// Bit 1 of the choice puts in the right number, and the bits above it pick the sender modulo 3.
// With the right number, 0x03 is the console GUI, 0x07 the GUI of the other session and 0x0B the
// Desktop process.
void AnswerAsTheService(uint8_t choice, BCommand& answer)
{
    Service& service = TheService();
    // Lives outside the block below because the callback can still run, and count, while the
    // requests object is destroyed.
    int answered = 0;
    {
        ProxyCredentialsRequests requests(service.server, [] { return kNow; });
        requests.Ask(L"Basic realm=\"fuzz\"", [&](bool, const rdhelper::ProxyOptions&) { ++answered; });
        const bool rightNumber = (choice & 2) != 0;
        if (rightNumber)
            answer.SetParamU32(BCommand::ParamAnsweredRequest, service.server.number);
        const IpcConnectionRecord& sender = *service.senders[(choice >> 2) % 3];
        answer.SetType(ProxyCredentialsRequests::kControlProxyPassword);
        requests.ReceiveAnswer(answer, sender);
        // Looks at the number the answer really carries and not at rightNumber, since the input's
        // own bytes may happen to hold the right one. An answer from the asked GUI may still go
        // uncounted; only the reverse aborts.
        const bool fromAsked = &sender == service.senders[0].get() &&
                               answer.GetParamU32(BCommand::ParamAnsweredRequest).value == service.server.number;
        if (answered > 1 || (answered == 1 && !fromAsked))
            std::abort();
        // Sends the same parameters again as the other command. Whatever that does, the callback
        // must have run exactly once by the end.
        BCommand info(answer);
        info.SetType(ProxyCredentialsRequests::kControlProxyInfo);
        requests.ReceiveProxyInfo(info, *sender.connector);
    }
    // The question closes with the requests object, as a refusal when nobody answered.
    if (answered != 1)
        std::abort();
}

void ReadAsTheGui(uint8_t choice, BCommand& question)
{
    using rdgui::ProxyControlCommandHandler;
    int shown = 0;
    ProxyControlCommandHandler::Services services;
    // This check and windowReady both pass, so they never keep the dialog from opening and the
    // question's content decides.
    services.fromService = [](const BCommand&) { return true; };
    services.showDialog = [&](const std::wstring&, const std::wstring&, ProxyControlCommandHandler::Result result,
                              const std::wstring&, const std::wstring&) {
        ++shown;
        // Answers from inside the handler's own call; bits 2 and 3 of the choice become the first
        // and last arguments.
        result((choice & 4) != 0, L"user", L"password", (choice & 8) != 0);
    };
    services.windowReady = [] { return true; };
    services.wallClock = [] { return kNow; };
    const auto handler = rdinterprocessbase::MakeIpcCommandHandler<ProxyControlCommandHandler>(nullptr, services);
    question.SetType(ProxyControlCommandHandler::kControlProxyPassword);
    // The handler gets a copy, so the expiry is afterwards read from a question it cannot have
    // changed.
    handler->HandleIpcCommand(std::make_shared<BCommand>(question));
    const auto expires = ProxyControlCommandHandler::ParseExpiry(
        question.GetParamString(ProxyControlCommandHandler::kParamExpiry).value);
    // An expiry equal to kNow already counts as past: no dialog may open for it, while kNow + 1
    // allows one. A readable question may also stay without a dialog.
    if (shown > 1 || (shown == 1 && (!expires || *expires <= kNow)))
        std::abort();
}

} // namespace
} // namespace proxycredentialsfuzz

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    namespace f = proxycredentialsfuzz;
    using rdhelper::BCommand;
    if (size < 1 || size > 1 << 16)
        return 0;
    BCommand command;
    // A lone selector byte skips the parsing and goes on with an empty command, which covers a
    // message without parameters of its own.
    if (size > 1 && command.TryDeserialize(data + 1, int32_t(size - 1)) == 0)
        return 0;
    // Set after parsing, so that the input cannot choose another class; both sides overwrite the
    // type in the same way.
    command.SetParamU8(BCommand::ParamCommandClass, BCommand::ClassIpcControl);
    if (data[0] & 1)
        f::AnswerAsTheService(data[0], command);
    else
        f::ReadAsTheGui(data[0], command);
    return 0;
}
