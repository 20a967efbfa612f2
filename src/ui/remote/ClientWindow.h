// The platform remote-control window: implements the window operations the session logic calls
// (from its client thread) and does the interface work on the main thread, waiting for it. It
// keeps itself alive from Create until its last tab is removed (Close).
#pragma once

#include "gui/remote/ClientWindowBase.h"

#include <memory>

namespace rdgui {

class ClientWindowMediator;

class ClientWindow : public ClientWindowBase, public std::enable_shared_from_this<ClientWindow> {
public:
    // The platform factory of ClientWindowBase.
    static std::shared_ptr<ClientWindowBase> Create();
    // Makes ClientWindowBase::Create build these windows.
    static void Register();
    ~ClientWindow() override;

    void PlatformHook() override {}
    void Close() override;
    void CreateRemoteControlTab(std::weak_ptr<CClient> client, std::shared_ptr<ClientTabRemoteDesktopLink> link,
                                TabPtr& tab, bool addNow) override;
    void CreateLinklessRemoteControlTab(std::weak_ptr<CClient> client, TabPtr& tab) override;
    void CreateLinkedTab(std::weak_ptr<CClient> client, std::shared_ptr<ClientTabRemoteDesktopLink> link,
                         TabPtr& tab) override;
    void CreateVideoCallTab(std::weak_ptr<CClient> client, TabPtr& tab) override;
    void CreateMeetingTab(std::weak_ptr<CClient> client, std::shared_ptr<ClientTabRemoteDesktopLink> link,
                          TabPtr& tab) override;
    void AddTab(const TabPtr& tab) override;
    void RemoveTab(const TabPtr& tab) override;
    void ShowWindow() override {}
    bool HasShownTab() const override;
    void AttachTab(const std::shared_ptr<IClientTab>&) override {}
    bool IsMiniaturized() const override;
    bool IsVisible() const override;
    ClientWindowBase& ToggleTabMode() override;

    ClientWindowMediator* GetMediator() const { return m_mediator.get(); }

private:
    ClientWindow();
    void CreateTab(int tabType, std::weak_ptr<CClient> client, std::shared_ptr<ClientTabRemoteDesktopLink> link,
                   TabPtr& out, bool add);
    void ApplyTabModeToController();

    std::shared_ptr<ClientWindow> m_self;
    std::unique_ptr<ClientWindowMediator> m_mediator;
};

} // namespace rdgui
