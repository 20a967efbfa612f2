#include "ipc/CIntraProcessConnector.h"

#include "core/BCommand.h"
#include "ipc/CIOService.h"
#include "ipc/CIntraProcessConnectorServer.h"
#include "ipc/CStrand.h"
#include "support/ConnectorRecorder.h"
#include "support/DueTimers.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace rdhelper;
using rdtest::ConnectorRecorder;
using Connector = CProcessConnector;

namespace {

void Drain()
{
    rdtest::DrainService(*CIOService::GetIOService());
}

// A GUI-side end joined through a server to its network-side end.
struct Pair {
    ConnectorRecorder guiEvents;
    ConnectorRecorder networkEvents;
    CIntraProcessConnectorServer server{networkEvents.Function()};
    std::shared_ptr<CIntraProcessConnector> gui = CIntraProcessConnector::Create(guiEvents.Function());
    std::shared_ptr<CIntraProcessConnector> network;

    Pair()
    {
        server.Connect(gui);
        network = server.GetConnectors().at(0);
    }
};

} // namespace

TEST(CIntraProcessConnector, DeliversAnIndependentCopyInSendingOrder)
{
    Pair pair;
    BCommand command(5, BCommand::ClassSession);
    command.SetParamU32(1, 11);
    ASSERT_TRUE(pair.gui->SendBCommand(command));
    command.SetParamU32(1, 22);
    ASSERT_TRUE(pair.gui->SendBCommand(command));
    ASSERT_TRUE(pair.gui->SendBCommand(BCommand(6)));
    ASSERT_TRUE(pair.networkEvents.WaitForCommands(3));
    const auto commands = pair.networkEvents.Commands();
    EXPECT_EQ(commands[0]->GetParamU32(1).value, 11u) << "changing the sent command changes no copy";
    EXPECT_EQ(commands[1]->GetParamU32(1).value, 22u);
    EXPECT_EQ(commands[2]->GetType(), 6);
    EXPECT_GE(pair.networkEvents.Events().size(), 1u);
    EXPECT_EQ(pair.gui->GetBytesSent(), 2 * command.GetSerializedSize64() + 2);
    EXPECT_EQ(pair.network->GetBytesReceived(), pair.gui->GetBytesSent());
    EXPECT_EQ(pair.gui->GetConnectorType(), 2);
    EXPECT_EQ(pair.gui->GetVerifiedUserID(), getuid());
    EXPECT_EQ(pair.gui->GetVerifiedProcessID(), getpid());
}

TEST(CIntraProcessConnector, EventsRunOnTheStrandTheConnectorHandsOut)
{
    auto unpaired = CIntraProcessConnector::Create(nullptr);
    EXPECT_FALSE(unpaired->GetEventStrand());
    EXPECT_FALSE(unpaired->SendBCommand(BCommand(1))) << "no peer";

    std::shared_ptr<CIntraProcessConnector> network;
    std::atomic<bool> onStrand{false};
    CIntraProcessConnectorServer server([&](const std::weak_ptr<Connector>&, Connector::EventFuncError) {
        onStrand = network->GetEventStrand()->RunningInThisThread();
    });
    auto gui = CIntraProcessConnector::Create(nullptr);
    server.Connect(gui);
    network = server.GetConnectors().at(0);
    EXPECT_NE(network->GetEventStrand(), gui->GetEventStrand());
    gui->SendBCommand(BCommand(1));
    Drain();
    EXPECT_TRUE(onStrand);
}

TEST(CIntraProcessConnector, ACloseDropsOnlyTheClosingEndsPointer)
{
    Pair pair;
    pair.gui->Close(Connector::EventReadFailed);
    EXPECT_FALSE(pair.gui->SendBCommand(BCommand(1)));
    EXPECT_TRUE(pair.network->SendBCommand(BCommand(2))) << "the peer still points at the closed end";
    Drain();
    EXPECT_EQ(pair.guiEvents.Events(), (std::vector{Connector::EventReadFailed})) << "nothing after the close";
    ASSERT_NE(pair.gui->ReadBCommand(), nullptr) << "the command waits in the closed end's inbox";
    EXPECT_EQ(pair.gui->ReadBCommand(), nullptr);
    EXPECT_TRUE(pair.networkEvents.Events().empty());

    Pair silent;
    silent.gui->Close(Connector::EventNoError);
    Drain();
    EXPECT_TRUE(silent.guiEvents.Events().empty());
}

TEST(CIntraProcessConnector, StopTellsBothEndsAndKeepsThePair)
{
    Pair pair;
    pair.gui->Stop();
    ASSERT_TRUE(pair.guiEvents.WaitForEvent(Connector::EventClosed));
    ASSERT_TRUE(pair.networkEvents.WaitForEvent(Connector::EventClosed));
    EXPECT_TRUE(pair.gui->SendBCommand(BCommand(3)));
    EXPECT_FALSE(pair.gui->IsStopped());
}

TEST(CIntraProcessConnector, AStopFromTheStrandComesAfterTheSendsJustMadeThere)
{
    Pair pair;
    // The network end hands out the GUI end's own strand, the one the GUI end's sends post on.
    pair.network->GetEventStrand()->Post([gui = pair.gui] {
        for (uint8_t type : {1, 2, 3})
            gui->SendBCommand(BCommand(type));
        gui->Stop();
    });
    ASSERT_TRUE(pair.networkEvents.WaitForEvent(Connector::EventClosed));
    EXPECT_EQ(pair.networkEvents.Events(), (std::vector{Connector::EventNoError, Connector::EventNoError,
                                                        Connector::EventNoError, Connector::EventClosed}));
    EXPECT_EQ(pair.networkEvents.Commands().size(), 3u);
}

TEST(CIntraProcessConnector, StopAllStopsTheLaterEndFirst)
{
    std::mutex lock;
    std::vector<std::shared_ptr<Connector>> closedOrder;
    auto record = [&](const std::weak_ptr<Connector>& weak, Connector::EventFuncError code) {
        std::lock_guard held(lock);
        if (code == Connector::EventClosed)
            closedOrder.push_back(weak.lock());
    };
    CIntraProcessConnectorServer server(nullptr);
    auto first = CIntraProcessConnector::Create(record);
    auto second = CIntraProcessConnector::Create(record);
    server.Connect(first);
    server.Connect(second);
    ASSERT_EQ(server.GetConnectors().size(), 2u);
    server.StopAll();
    EXPECT_TRUE(server.GetConnectors().empty());
    Drain();
    std::lock_guard held(lock);
    EXPECT_EQ(closedOrder, (std::vector<std::shared_ptr<Connector>>{second, first}));

    server.Connect(first);
    server.Remove(first);
    EXPECT_EQ(server.GetConnectors().size(), 1u) << "Remove takes network-side ends, not the GUI end";
    server.Remove(server.GetConnectors()[0]);
    EXPECT_TRUE(server.GetConnectors().empty());
}
