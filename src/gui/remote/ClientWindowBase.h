// A remote-control window as the session logic sees it: the window's tabs, whether it works in
// tab mode, and the operations a client session needs of a window (create a tab of a kind, add
// and remove tabs, show, close). The process-wide registry lists every window made by Create.
// The interface supplies the platform window (SetPlatformFactory at start-up); tests give fakes.
#pragma once

#include "gui/remote/IClientTab.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace rdgui {

class CClient;
class ClientTabBase;
class ClientTabRemoteDesktopLink;

class ClientWindowBase : public IClientWindow {
public:
    using TabPtr = std::shared_ptr<ClientTabBase>;
    using PlatformFactory = std::function<std::shared_ptr<ClientWindowBase>()>;

    // Tab types of the create operations.
    static constexpr int kTabRemoteControl = 1;
    static constexpr int kTabLinked = 2;
    static constexpr int kTabMeeting = 3;
    static constexpr int kTabRemoteControlNoLink = 6;
    static constexpr int kTabText = 7;
    static constexpr int kTabVideoCall = 8;

    // The maker of platform windows; empty unregisters (Create then makes nothing).
    static void SetPlatformFactory(PlatformFactory factory);
    // A new platform window, registered at once; empty without a platform factory.
    static std::shared_ptr<ClientWindowBase> Create();
    // The registered windows that still exist, in registry order.
    static std::vector<std::shared_ptr<ClientWindowBase>> GetAllWindows();
    // The window a new remote-control tab joins, or none: never while "ClientTabs" is off.
    static std::shared_ptr<ClientWindowBase> FindWindowForNewTab();
    // Brings the tab mode of the windows that hold sessions in line with "ClientTabs".
    static void SyncTabMode();
    // Removes every registry entry of the window.
    static void Unregister(const std::shared_ptr<ClientWindowBase>& window);
    // Registry entries, live or not.
    static std::size_t GetRegistrySize();

    ClientWindowBase(const ClientWindowBase&) = delete;
    ClientWindowBase& operator=(const ClientWindowBase&) = delete;
    ~ClientWindowBase() override;

    virtual int GetTag() const { return m_tag; }
    virtual bool IsPreferredForNewTabs() const { return m_preferredForNewTabs; }
    virtual ClientWindowBase& ToggleTabMode();
    virtual bool IsTabMode() const { return m_tabMode.load(); }
    virtual void PlatformHook() = 0;
    // Leaves the registry and drops the window's reference to itself.
    virtual void Close() = 0;
    // Each makes a tab of its type bound to the client, the link and this window, attaches the
    // tab's session object on the main thread and adds the tab there (the remote-control tab only
    // when addNow is set); any thread may call them.
    virtual void CreateRemoteControlTab(std::weak_ptr<CClient> client,
                                        std::shared_ptr<ClientTabRemoteDesktopLink> link, TabPtr& tab,
                                        bool addNow) = 0;
    virtual void CreateLinklessRemoteControlTab(std::weak_ptr<CClient> client, TabPtr& tab) = 0;
    virtual void CreateLinkedTab(std::weak_ptr<CClient> client, std::shared_ptr<ClientTabRemoteDesktopLink> link,
                                 TabPtr& tab) = 0;
    virtual void CreateVideoCallTab(std::weak_ptr<CClient> client, TabPtr& tab) = 0;
    virtual void CreateMeetingTab(std::weak_ptr<CClient> client, std::shared_ptr<ClientTabRemoteDesktopLink> link,
                                  TabPtr& tab) = 0;
    virtual void AddTab(const TabPtr& tab) = 0;
    // Closes the window when the last tab goes.
    virtual void RemoveTab(const TabPtr& tab) = 0;
    void ShowWindow() override = 0;
    bool HasShownTab() const override = 0;
    void AttachTab(const std::shared_ptr<IClientTab>& tab) override = 0;
    bool IsMiniaturized() const override = 0;

    std::size_t GetTabCount() const;
    std::vector<TabPtr> GetTabs() const;

protected:
    ClientWindowBase() = default;

    // Every read and write of m_tabs holds m_tabsMutex.
    std::vector<TabPtr> m_tabs;
    mutable std::mutex m_tabsMutex;
    int m_tag = 0;
    std::atomic<bool> m_tabMode{false};
    bool m_preferredForNewTabs = false;
};

} // namespace rdgui
