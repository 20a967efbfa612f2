// The interface's tab of a remote-control window: a ClientTabBase that owns the tab's session
// object (ClientSession), carries the three handlers that object installs, and holds the link to
// the remote desktop it shows. Made by the window's create operations, attached on the main thread.
#pragma once

#include "gui/remote/ClientTabBase.h"

#include <functional>
#include <memory>
#include <mutex>

namespace rdgui {

class ClientSession;
class ClientTabRemoteDesktopLink;

class ClientTab : public ClientTabBase {
public:
    using ForceEndHandler = std::function<void(bool)>;
    using ContentModeHandler = std::function<void(ContentMode)>;
    using CloseHandler = std::function<void(bool askUser)>;

    ClientTab(const std::shared_ptr<ClientTabRemoteDesktopLink>& link, int tabType, std::weak_ptr<CClient> client,
              std::weak_ptr<ClientWindowBase> window);
    ~ClientTab() override;

    // True for this tab kind, shown or not.
    bool IsShown() const override { return true; }
    void OnRemoteDisplayReady() override {}
    void SetContentMode(ContentMode mode) override;
    void FirstEmptyHook() override {}
    // Goes to the session object's handler; the base's record stays.
    void SetForceEndCollaboration(bool force) override;
    void SetWindow(std::weak_ptr<ClientWindowBase> window) override;
    void RequestClose(bool askUser) override;
    void SecondEmptyHook() override {}
    void ThirdEmptyHook() override {}

    // Gives the link this tab (a link of its own for a tab without one) and makes the session
    // object. Throws std::bad_weak_ptr when the tab is not owned by a shared pointer.
    void AttachSession();
    void SetForceEndHandler(ForceEndHandler handler);
    void SetCloseHandler(CloseHandler handler);
    void SetContentModeHandler(ContentModeHandler handler);
    std::shared_ptr<ClientSession> GetSessionObject() const;
    std::shared_ptr<ClientTabRemoteDesktopLink> GetLink() const { return m_link.lock(); }

private:
    mutable std::mutex m_lock;
    std::shared_ptr<ClientSession> m_sessionObject;
    ForceEndHandler m_forceEndHandler;
    ContentModeHandler m_contentModeHandler;
    CloseHandler m_closeHandler;
    const std::weak_ptr<ClientTabRemoteDesktopLink> m_link;
};

} // namespace rdgui
