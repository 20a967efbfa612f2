// The connection-information window as the back end opens it through the registered factory: shown
// and closed on the main thread without waiting, closed exactly once when the holder's last owner
// lets go, also when it was never shown.
#include "media/ConnectionInfoWindowOpener.h"

#include "ui/kit/CMainThreadCall.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace connectioninfowindowopenertest {
namespace {

using Events = std::vector<std::string>;

class FakeWindow : public rdgui::IConnectionInfoWindow {
public:
    FakeWindow(std::shared_ptr<Events> events, std::wstring name) : m_events(std::move(events)), m_name(std::move(name)) {}
    ~FakeWindow() override { m_events->push_back("released"); }
    void Show() override { m_events->push_back("shown " + std::string(m_name.begin(), m_name.end())); }
    void Close() override { m_events->push_back("closed"); }

private:
    std::shared_ptr<Events> m_events;
    std::wstring m_name;
};

class FakeFactory : public rdgui::IConnectionInfoWindowFactory {
public:
    std::unique_ptr<rdgui::IConnectionInfoWindow> Create(std::weak_ptr<rdgui::CServerClientBaseGUI>,
                                                         std::weak_ptr<rdgui::CRemoteDesktop>,
                                                         const std::wstring& name) override
    {
        return std::make_unique<FakeWindow>(events, name);
    }
    std::shared_ptr<Events> events = std::make_shared<Events>();
};

class ConnectionInfoWindowOpenerTest : public testing::Test {
protected:
    ConnectionInfoWindowOpenerTest()
    {
        rdgui::CMainThreadCall::SetLoop(loop);
        rdgui::ConnectionInfoWindowFactoryInstance.Set(factory);
    }
    ~ConnectionInfoWindowOpenerTest() override
    {
        loop->RunPending();
        rdgui::ConnectionInfoWindowFactoryInstance.Reset();
        rdgui::CMainThreadCall::SetLoop(nullptr);
    }
    std::shared_ptr<rdgui::MainThreadLoop> loop = std::make_shared<rdgui::MainThreadLoop>();
    std::shared_ptr<FakeFactory> factory = std::make_shared<FakeFactory>();
};

TEST_F(ConnectionInfoWindowOpenerTest, ShownOnTheMainThreadAndClosedOnceWhenTheLastOwnerLetsGo)
{
    auto holder = rdgui::MakeConnectionInfoWindowHolder();
    auto second = holder;
    // From a back-end thread: nothing happens until the main thread's turn.
    std::thread([&] {
        rdgui::OpenConnectionInfoWindow(holder, {}, {}, L"Partner");
        rdgui::ShowConnectionInfoWindow(holder);
    }).join();
    EXPECT_TRUE(factory->events->empty());
    loop->RunPending();
    EXPECT_EQ(*factory->events, (Events{"shown Partner"}));
    holder.reset();
    loop->RunPending();
    EXPECT_EQ(*factory->events, (Events{"shown Partner"}));
    std::thread([&] { second.reset(); }).join();
    loop->RunPending();
    EXPECT_EQ(*factory->events, (Events{"shown Partner", "closed", "released"}));
}

TEST_F(ConnectionInfoWindowOpenerTest, AWindowNeverShownIsStillClosedAndWithoutAFactoryNoneIsMade)
{
    {
        auto holder = rdgui::MakeConnectionInfoWindowHolder();
        rdgui::OpenConnectionInfoWindow(holder, {}, {}, L"Partner");
    }
    loop->RunPending();
    EXPECT_EQ(*factory->events, (Events{"closed", "released"}));
    rdgui::ConnectionInfoWindowFactoryInstance.Reset();
    auto holder = rdgui::MakeConnectionInfoWindowHolder();
    rdgui::OpenConnectionInfoWindow(holder, {}, {}, L"Partner");
    rdgui::ShowConnectionInfoWindow(holder);
    EXPECT_EQ(holder->window, nullptr);
}

} // namespace
} // namespace connectioninfowindowopenertest
