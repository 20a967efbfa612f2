// The interface's link with the service's end played by the test in memory: the handshake is the
// real one (a genuine answer to the link's challenge, then the service's InitIPC_Response), after
// which the test delivers whatever "the service" or a process it relays for would send, and reads
// what the link sent back.
#pragma once

#include "core/BCommand.h"
#include "gui/shell/InterProcessGUI.h"
#include "ipc/CIOService.h"
#include "ipc/IpcHandshake.h"
#include "ipc/IpcCommandHandlerBase.h"
#include "support/FakeServiceConnector.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace rdtest {

class TestGuiLink : public rdgui::InterProcessGUI {
public:
    static std::shared_ptr<TestGuiLink> Make()
    {
        auto link = std::make_shared<TestGuiLink>();
        link->RegisterBuiltInHandlers();
        return link;
    }
    using InterProcessGUI::MakeEventFunction;
    using InterProcessGUI::PostAfterDispatched;
    using InterProcessGUI::SetOwnServiceOnly;
    using InterProcessGUI::StartWithConnector;
};

class ScriptedGuiService;

// The test's scripted service, whose link RunLinkWork waits for; test thread only.
inline ScriptedGuiService*& CurrentGuiService()
{
    static ScriptedGuiService* current = nullptr;
    return current;
}

inline void WaitOnIoWorker(const std::function<void(std::function<void()>)>& post)
{
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    post([done] { done->set_value(); });
    ASSERT_EQ(finished.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "I/O worker did not run";
}

inline void RunLinkWork();

class ScriptedGuiService {
public:
    explicit ScriptedGuiService(int connectorType = rdhelper::CProcessConnector::ConnectorTypeTcp)
        : link(TestGuiLink::Make()), connector(FakeServiceConnector::Create(link->MakeEventFunction(), connectorType))
    {
        // Nothing of the machine: no agent, no proxy variables.
        link->SetSystemActions({.runsAsAgent = [] { return false; },
                                .proxyEnvironment = [](const std::string&) { return std::optional<std::string>(); }});
        CurrentGuiService() = this;
    }
    ~ScriptedGuiService()
    {
        link->StopCommunication(rdinterprocessbase::DisconnectReason::UserEnd);
        if (CurrentGuiService() == this)
            CurrentGuiService() = nullptr;
    }

    // Connects and answers the link's challenge genuinely; the link then sends its InitIPC.
    void Authenticate()
    {
        using namespace rdinterprocessbase;
        link->StartWithConnector(connector);
        connector->Connect();
        const std::vector<rdhelper::BCommand> sent = connector->TakeSent();
        ASSERT_EQ(sent.size(), 1u);
        rdhelper::BCommand answer = MakeIpcControl(IpcControl::IPCAuth);
        const IpcDigest digest = IpcAuthAnswer(sent.at(0).GetParam(IpcAuthParam::Challenge),
                                               GetIpcAuthConstant(IpcAuthConstantKind::Service));
        answer.SetParam(IpcAuthParam::Answer, digest.data(), 16);
        answer.SetParam(IpcAuthParam::Challenge, "0123456789abcdef", 16);
        connector->Deliver(answer);
        RunLinkWork();
    }
    // Authenticates, then initialises the link as the service does.
    void Initialize()
    {
        Authenticate();
        DeliverInitIpcResponse();
        ASSERT_EQ(link->GetState(), rdgui::InterProcessGUI::Initialized);
        link->EnableCommandProcessing(true);
        RunLinkWork();
    }
    void DeliverInitIpcResponse()
    {
        using namespace rdinterprocessbase;
        rdhelper::BCommand response = MakeInitIpcResponse(InterProcessBase::ProcessTypeService, 4242, true);
        response.SetParamU32(InitIpcResponseParam::RunningProcesses,
                             InterProcessBase::ProcessTypeService | InterProcessBase::ProcessTypeGUI);
        Deliver(response);
    }
    void Deliver(const rdhelper::BCommand& command)
    {
        connector->Deliver(command);
        RunLinkWork();
    }
    // What the link sent since the last call, of that class and type.
    std::vector<rdhelper::BCommand> TakeSent(uint8_t commandClass, uint8_t type)
    {
        std::vector<rdhelper::BCommand> matching;
        for (rdhelper::BCommand& command : connector->TakeSent())
            if (command.GetParamU8(rdhelper::BCommand::ParamCommandClass).value == commandClass &&
                command.GetType() == type)
                matching.push_back(std::move(command));
        return matching;
    }

    const std::shared_ptr<TestGuiLink> link;
    const std::shared_ptr<FakeServiceConnector> connector;
};

// Waits until the link's strands have dispatched what was delivered (the fake connector's link
// reads it on the delivering thread) and the I/O worker has run what that work handed it. A burst
// keeps a strand busy past a plain post to the worker (the strand posts itself again behind it),
// so the wait goes through the strands, twice for what the first round's handlers hand on.
inline void RunLinkWork()
{
    ScriptedGuiService* const service = CurrentGuiService();
    for (int round = 0; round < 2; ++round) {
        if (service)
            WaitOnIoWorker([&](std::function<void()> done) { service->link->PostAfterDispatched(std::move(done)); });
        WaitOnIoWorker([](std::function<void()> done) {
            boost::asio::post(*rdhelper::CIOService::GetIOService(), std::move(done));
        });
    }
}

// A command of the class and type; with a sender type, as the service marks what it relays.
inline rdhelper::BCommand MakeCommand(uint8_t commandClass, uint8_t type, std::optional<uint32_t> senderType = {})
{
    rdhelper::BCommand command(type, commandClass);
    if (senderType)
        command.SetParamU32(rdinterprocessbase::InterProcessBase::ParamSenderType, *senderType);
    return command;
}

// A handler that records what it is offered and answers `claims`.
class RecordingGuiHandler : public rdinterprocessbase::IpcCommandHandlerBase {
public:
    RecordingGuiHandler(uint8_t commandClass, std::set<uint8_t> types, bool claims = true)
        : m_class(commandClass), m_types(std::move(types)), m_claims(claims)
    {
    }
    static std::shared_ptr<RecordingGuiHandler>
    Register(const std::shared_ptr<rdinterprocessbase::InterProcessBase>& link, uint8_t commandClass,
             std::set<uint8_t> types, bool claims = true)
    {
        auto handler =
            rdinterprocessbase::MakeIpcCommandHandler<RecordingGuiHandler>(commandClass, std::move(types), claims);
        RegisterForCommands(handler, link);
        return handler;
    }

    bool HandleIpcCommand(const std::shared_ptr<rdhelper::BCommand>& command) override
    {
        std::lock_guard lock(m_lock);
        m_seen.push_back(command->GetType());
        return m_claims;
    }
    void GetCommandsToRegister(rdinterprocessbase::IpcCommandTable& table) override { table[m_class][4] = m_types; }
    std::vector<uint8_t> Seen()
    {
        std::lock_guard lock(m_lock);
        return m_seen;
    }

private:
    const uint8_t m_class;
    const std::set<uint8_t> m_types;
    const bool m_claims;
    std::mutex m_lock;
    std::vector<uint8_t> m_seen;
};

} // namespace rdtest
