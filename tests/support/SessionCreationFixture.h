// What an outgoing session creator runs on. The network side, made inside a network namespace of
// the test's own: machine settings with the own ID, online without a proxy, the fake master and
// the fake router serving sessions. The local side: a recording IPC server, the terminal server,
// the session registry and the connector of the requesting process.
#pragma once

#include "core/BCommand.h"
#include "core/ClientIdForServer.h"
#include "network/CCreateOutgoingGatewaySession.h"
#include "network/CTerminalServer.h"
#include "network/MachineSettings.h"
#include "network/NetworkSingletons.h"
#include "network/RDSessionInformation.h"
#include "network/RDSessionInformationManager.h"
#include "support/DirectConnection.h"
#include "support/EndRecordingControl.h"
#include "support/FakeRouter.h"
#include "support/HeldIOWorker.h"
#include "support/IOWorkerInNamespace.h"
#include "support/MasterTestSetup.h"
#include "support/RecordingInterProcessNetwork.h"
#include "support/RecordingProcessConnector.h"
#include "support/StrandWork.h"
#include "transport/RemoteSession.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace rdtest {

// Protocol 8 over no proxy; the router on 127.0.0.1 at routerPort. A test's own world adds the
// master's answers.
struct RoutedNetworkSide {
    RoutedNetworkSide(uint32_t ownId, uint16_t routerPort) : router{"127.0.0.1", routerPort}
    {
        settings->SetProperty(rdnetwork::MachineSettings::kConnectionProtocol, int32_t(8), false,
                              rdhelper::ChangedByLogic);
        master.SetClientID(int32_t(ownId));
        rdhelper::SetClientIdForServer(nullptr, int32_t(ownId), L"");
        rdnetwork::MachineSettingsInstance.Set(settings);
        ConnectDirectly(settings);
        router.ServeSessions();
    }
    ~RoutedNetworkSide()
    {
        rdnetwork::ProxyConfigurationInstance.Reset();
        rdnetwork::MachineSettingsInstance.Reset();
        rdhelper::SetClientIdForServer(nullptr, 0, L"");
    }
    RoutedNetworkSide(const RoutedNetworkSide&) = delete;
    RoutedNetworkSide& operator=(const RoutedNetworkSide&) = delete;

    std::shared_ptr<rdnetwork::MachineSettings> settings = std::make_shared<rdnetwork::MachineSettings>();
    MasterTestSetup master{settings};
    FakeRouter router;
};

// The commands the link of the client ownId sent to the router, in order.
inline std::vector<FakeRouter::Received> LinkCommandsOf(const FakeRouter& router, uint32_t ownId)
{
    std::vector<FakeRouter::Received> mine;
    for (const auto& command : router.Commands())
        if (router.LinkClientId(command.link) == ownId)
            mine.push_back(command);
    return mine;
}

class SessionCreationFixture : public ::testing::Test {
protected:
    explicit SessionCreationFixture(int32_t osSession, uint32_t connectorClientId = 0)
        : terminal(std::make_shared<rdnetwork::CTerminalServer>([osSession] { return int64_t(osSession); })),
          connector(std::make_shared<RecordingProcessConnector>(osSession, connectorClientId))
    {
        rdnetwork::InterProcessNetworkInstance.Set(ipc);
        rdnetwork::CTerminalServer::SetInstance(terminal);
        rdnetwork::RDSessionInformationManager::CreateInstance();
    }
    ~SessionCreationFixture() override
    {
        rdnetwork::RDSessionInformationManager::GetInstance()->Shutdown();
        rdnetwork::CTerminalServer::SetInstance(nullptr);
        rdnetwork::InterProcessNetworkInstance.Reset();
    }

    // Runs body with a fresh World (a RoutedNetworkSide) in a network namespace, the I/O worker in
    // it; skips the test where no namespace can be made.
    template <class World>
    void RunInWorld(const std::function<void(World&)>& body)
    {
        const std::string skipped = RunWithIOWorkerInNamespace([&] {
            World world;
            body(world);
            EndTransport();
            // The next run may ask for the same session ID.
            rdnetwork::RDSessionInformationManager::GetInstance()->Shutdown();
        });
        if (!skipped.empty())
            GTEST_SKIP() << skipped;
    }

    // Starts the creation with the worker held, and puts the end recorder into its record before
    // any completion runs.
    std::shared_ptr<EndRecordingControl> StartRecordingEndsOf(const std::shared_ptr<rdhelper::BCommand>& request,
                                                              uint32_t sessionId)
    {
        HeldIOWorker held;
        rdnetwork::CCreateOutgoingGatewaySession::CreateAndStart(request, connector);
        record = rdnetwork::RDSessionInformationManager::GetInstance()->FindSessionByRDSessionID(sessionId).first;
        return record ? RecordEnds(record) : nullptr;
    }

    // The one answer the requesting process got.
    rdhelper::BCommand Answer()
    {
        EXPECT_TRUE(connector->WaitForSent());
        const auto sent = connector->Sent();
        EXPECT_EQ(sent.size(), 1u);
        return sent.empty() ? rdhelper::BCommand() : sent[0];
    }

    virtual void EndTransport()
    {
        if (!record)
            return;
        if (const auto transport = record->RemoteSession.lock()) {
            transport->EndAllCarriers(true);
            SettleStrand(transport->GetStrand());
        }
        record.reset();
    }

    std::shared_ptr<RecordingInterProcessNetwork> ipc = std::make_shared<RecordingInterProcessNetwork>();
    std::shared_ptr<rdnetwork::CTerminalServer> terminal;
    std::shared_ptr<RecordingProcessConnector> connector;
    std::shared_ptr<rdnetwork::RDSessionInformation> record;
};

} // namespace rdtest
