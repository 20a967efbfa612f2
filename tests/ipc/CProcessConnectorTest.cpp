#include "ipc/CProcessConnector.h"

#include "core/BCommand.h"

#include <gtest/gtest.h>

#include <cerrno>

using namespace rdhelper;

namespace {

// The base alone: every operation of a real connector left out.
class BareConnector : public CProcessConnector {
public:
    using CProcessConnector::CProcessConnector;
    static std::shared_ptr<BareConnector> Create(EventFunction function)
    {
        return MakeShared<BareConnector>(std::move(function));
    }
    bool SendBCommand(const BCommand&) override { return false; }
    std::shared_ptr<BCommand> ReadBCommand() override { return {}; }
    void Stop() override {}
    void Close(EventFuncError) override {}
    int GetConnectorType() const override { return 0; }
    std::shared_ptr<CStrand> GetEventStrand() const override { return {}; }
    using CProcessConnector::DeliverEvent;
};

} // namespace

TEST(CProcessConnector, StartsUnknownAndUnauthenticated)
{
    auto connector = BareConnector::Create(nullptr);
    EXPECT_EQ(connector->GetSessionID(), -1);
    EXPECT_EQ(connector->GetIPCAuthStatus(), CProcessConnector::IPCAuthNone);
    EXPECT_EQ(connector->GetBytesSent(), 0u);
    EXPECT_EQ(connector->GetBytesReceived(), 0u);
    EXPECT_EQ(connector->GetProcessID(), 0u);
    EXPECT_EQ(connector->GetProcessType(), 0u);
    EXPECT_EQ(connector->GetHalvornID(), 0u);
    EXPECT_TRUE(connector->GetReportBroken());
    EXPECT_FALSE(connector->IsStopped());
    EXPECT_TRUE(connector->GetIPCAuthHash());
    EXPECT_EQ(connector->GetVerifiedUserID(), std::nullopt) << "the base knows no kernel answer";
    for (int code : {0, ECONNRESET, ECONNABORTED, ESHUTDOWN, ECONNREFUSED})
        EXPECT_FALSE(connector->IsConnectionBroken(boost::system::error_code(code, boost::system::system_category())));
    connector->DeliverEvent(CProcessConnector::EventClosed); // no callback: nothing happens
}

TEST(CProcessConnector, EventsCarryTheConnectorsWeakPointer)
{
    std::weak_ptr<CProcessConnector> seen;
    CProcessConnector::EventFuncError code = CProcessConnector::EventNoError;
    auto connector = BareConnector::Create([&](const std::weak_ptr<CProcessConnector>& c, auto e) {
        seen = c;
        code = e;
    });
    connector->DeliverEvent(CProcessConnector::EventConnectionBroken);
    EXPECT_EQ(seen.lock(), connector);
    EXPECT_EQ(code, CProcessConnector::EventConnectionBroken);
}
