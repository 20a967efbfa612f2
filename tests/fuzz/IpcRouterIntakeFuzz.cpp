// Arbitrary commands of local processes through the service's command router, over a stand-in of
// the IPC server. Each input is records of a sender byte (root, this user 501, another user 502 or
// the unprivileged 65534; announced or not), a class byte, a type byte, a destination byte, a
// session byte (the own network session, the other user's, or a number) and the bytes of a
// serialised command for the rest of the parameters. Whatever the input, a network session is
// reached only from its own OS session, and nothing escapes or crashes.
#include "core/BCommand.h"
#include "ipc/CProcessConnector.h"
#include "ipc/IpcServiceHandshake.h"
#include "network/IPCHandler.h"
#include "network/IpcCommandRouter.h"
#include "network/IpcConnectionRecord.h"
#include "network/RDRouterClockSubscriptions.h"
#include "network/RDSessionInformation.h"
#include "network/RDSessionInformationManager.h"
#include "../support/QuietLogging.h"
#include "FuzzInput.h"

#include <array>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using rdhelper::BCommand;
using rdnetwork::IpcConnectionRecord;

constexpr std::size_t kMaxIntakeCommands = 24;
constexpr std::array<uint32_t, 4> kIntakeUsers{0, 501, 502, 65534};
constexpr std::array<uint8_t, 10> kIntakeClasses{1, 2, 3, 4, 6, 8, 12, 13, 11, 15};
// The class-1 types the router knows, and a few it does not.
constexpr std::array<uint8_t, 24> kIntakeControlTypes{1,  3,  11, 14, 15, 17, 22, 23, 30, 35,  36,  44,
                                                      46, 47, 53, 58, 60, 64, 78, 79, 81, 106, 108, 110};

// Sends nothing anywhere: a connection that goes is only counted.
class IntakeServer : public rdnetwork::IIpcConnectionServer {
public:
    bool ReceiveInitIpc(const std::shared_ptr<IpcConnectionRecord>& record, const BCommand& command) override
    {
        if (command.GetParamU8(1).value & 1)
            return false;
        record->type = rdhelper::CProcessConnector::ProcessType_GUI;
        record->session = int32_t(record->uid);
        record->established = true;
        return true;
    }
    void Close(const std::shared_ptr<rdhelper::CProcessConnector>&, uint32_t) override {}
    void FlushPendingCommands(const std::shared_ptr<IpcConnectionRecord>&) override {}
    void ContinueInitIpc(const std::shared_ptr<IpcConnectionRecord>&) override {}
    bool Send(BCommand&, uint32_t, int32_t, bool) override { return true; }
    std::vector<std::shared_ptr<IpcConnectionRecord>> Connections() const override { return {}; }
};

class IntakeConnector : public rdhelper::CProcessConnector {
public:
    IntakeConnector() : CProcessConnector({}) {}
    bool SendBCommand(const BCommand&) override { return true; }
    std::shared_ptr<BCommand> ReadBCommand() override { return nullptr; }
    void Stop() override {}
    void Close(EventFuncError) override {}
    int GetConnectorType() const override { return ConnectorTypeIntraProcess; }
    std::shared_ptr<rdhelper::CStrand> GetEventStrand() const override { return nullptr; }
};

// The sender whose command reaches a session must be of the session's OS session.
int32_t g_IntakeSender = -1;

class IntakeIPCHandler : public rdnetwork::IPCHandler {
public:
    using IPCHandler::IPCHandler;
    void HandleSessionControlCommand(BCommand&, uint32_t) override { Reached(); }
    void ForwardPartnerCommand(BCommand&) override { Reached(); }
    void HandleMeetingCommand(BCommand&) override { Reached(); }
    void ForwardMeetingAuthentication(BCommand&) override { Reached(); }
    void ForwardRemoteSupportCommand(BCommand&) override { Reached(); }

private:
    void Reached() const
    {
        if (m_Session.OSSessionID != g_IntakeSender)
            std::abort();
    }
};

struct IntakeWorld {
    IntakeWorld()
    {
        rdnetwork::RDSessionInformationManager::CreateInstance();
        const auto registry = rdnetwork::RDSessionInformationManager::GetInstance();
        for (const int32_t osSession : {501, 502}) {
            const auto session = registry->CreateSession(0);
            session->OSSessionID = osSession;
            session->IPCHandlerMember = std::make_unique<IntakeIPCHandler>(*session);
            sessions.push_back(session);
        }
    }
    std::vector<std::shared_ptr<rdnetwork::RDSessionInformation>> sessions;
    IntakeServer server;
    rdnetwork::RDRouterClockSubscriptions routerTime;
    rdnetwork::IpcCommandRouter router{server, routerTime};
};

IntakeWorld& IntakeWorldInstance()
{
    static IntakeWorld* world = new IntakeWorld();
    return *world;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    IntakeWorldInstance();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    IntakeWorld& world = IntakeWorldInstance();
    rdfuzz::FuzzInput input(data, size);
    std::array<std::shared_ptr<IpcConnectionRecord>, kIntakeUsers.size()> records;
    for (std::size_t i = 0; i < kMaxIntakeCommands && input.Has(6); ++i) {
        const uint8_t sender = input.Byte();
        const uint8_t commandClass = kIntakeClasses[input.Byte() % kIntakeClasses.size()];
        uint8_t type = input.Byte();
        const uint8_t destination = input.Byte();
        const uint8_t sessionChoice = input.Byte();
        size_t length = 0;
        const uint8_t* bytes = input.Take(input.Byte() % 64, length);

        BCommand command;
        command.TryDeserialize(bytes, static_cast<int32_t>(length));
        if (commandClass == BCommand::ClassIpcControl)
            type = kIntakeControlTypes[type % kIntakeControlTypes.size()];
        // A connect request starts a network session of its own: outside what this target reads.
        if (commandClass == BCommand::ClassSessionControl && type == 2)
            type = 3;
        // The registration goes out to a server.
        if (commandClass == BCommand::ClassIpcControl && type == 72)
            type = 73;
        command.SetType(type);
        command.SetParamU8(BCommand::ParamCommandClass, commandClass);
        if (destination != 0xFF)
            command.SetParamU32(BCommand::ParamDestinationMask, destination);
        const uint32_t rdSession = sessionChoice < 2 ? world.sessions[sessionChoice]->RDSessionID : sessionChoice;
        command.SetParamU32(BCommand::ParamSessionId, rdSession);

        auto& record = records[sender % records.size()];
        const uint32_t uid = kIntakeUsers[sender % kIntakeUsers.size()];
        if (!record) {
            record = std::make_shared<IpcConnectionRecord>(
                std::make_shared<IntakeConnector>(), std::make_unique<rdinterprocessbase::IpcServiceHandshake>(uid, 77),
                uid);
            // Half the senders have announced themselves already.
            if (sender & 0x80) {
                record->type = rdhelper::CProcessConnector::ProcessType_GUI;
                record->session = int32_t(uid);
                record->established = true;
            }
        }
        g_IntakeSender = record->session;
        if (!world.router.Route(record, command))
            record.reset();
    }
    for (const auto& record : records)
        if (record)
            world.router.ConnectionEnded(record->connector);
    return 0;
}
