// One tab of a remote-control window as the session logic sees it: its type, content mode,
// session and window. The interface's tab (ui/remote/ClientTab) adds the tab's session object and
// the handlers that object installs.
#pragma once

#include "gui/remote/IClientTab.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace rdgui {

class CClient;
class ClientWindowBase;

class ClientTabBase : public IClientTab {
public:
    using ContentMode = int32_t;
    // Every other mode shows the tab's normal content.
    static constexpr ContentMode kContentWaitingRoom = 1;

    ClientTabBase(int tabType, std::weak_ptr<CClient> client, std::weak_ptr<ClientWindowBase> window);
    ClientTabBase(const ClientTabBase&) = delete;
    ClientTabBase& operator=(const ClientTabBase&) = delete;
    ~ClientTabBase() override = default;

    int GetTabType() const { return m_tabType; }
    // Empty once the session has gone.
    virtual std::shared_ptr<CClient> GetClient() const;
    void OnRemoteDisplayReady() override {}
    virtual int GetTag() const { return m_tag.load(); }
    virtual void SetTag(int tag) { m_tag.store(tag); }
    virtual void SetShown();
    virtual void SetHidden();
    bool IsShown() const override { return m_shown.load(); }
    virtual bool IsFlagged() const { return m_flagged; }
    virtual ContentMode GetContentMode() const { return m_contentMode.load(); }
    void SetContentMode(ContentMode mode) override { m_contentMode.store(mode); }
    virtual void FirstEmptyHook() {}
    virtual void SetForceEndCollaboration(bool force) { m_forceEndCollaboration.store(force); }
    bool GetForceEndCollaboration() const { return m_forceEndCollaboration.load(); }
    virtual double GetRealValue() const { return 0; }
    virtual void SetWindow(std::weak_ptr<ClientWindowBase> window) = 0;
    virtual void RequestClose(bool askUser) = 0;
    virtual void SecondEmptyHook() = 0;
    virtual void ThirdEmptyHook() = 0;
    virtual void SetWaitingRoomText(const std::wstring&) {}
    virtual void FourthEmptyHook() {}
    virtual void FifthEmptyHook() {}
    void Update() override {}

    // The window that holds the tab; empty once it has gone.
    std::shared_ptr<ClientWindowBase> GetWindow() const;
    std::shared_ptr<IClientWindow> GetOwnerWindow() const override;

protected:
    void StoreWindow(std::weak_ptr<ClientWindowBase> window);

private:
    const int m_tabType;
    std::atomic<ContentMode> m_contentMode{0};
    const std::weak_ptr<CClient> m_client;
    mutable std::mutex m_windowLock;
    std::weak_ptr<ClientWindowBase> m_window;
    std::atomic<int> m_tag{0};
    std::atomic<bool> m_shown{false};
    const bool m_flagged = false;
    std::atomic<bool> m_forceEndCollaboration{false};
};

} // namespace rdgui
