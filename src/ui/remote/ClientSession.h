// The interface-side object of one tab of a remote-control window: what the window controller
// holds per tab. It knows the tab's session, link and content type (from the tab type and whether
// the tab shows its waiting room), tells its observers when the content type changes, and closes
// the tab when the user closes the window or the session drops the tab's remote desktop.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace rdgui {

class CClient;
class ClientTab;
class ClientTabRemoteDesktopLink;

class ClientSession : public std::enable_shared_from_this<ClientSession> {
public:
    using ContentTypeObserver = std::function<void(unsigned previous, unsigned current)>;

    // Installs the tab's handlers (the link knows the tab) and the link's unlink handler.
    static std::shared_ptr<ClientSession> Create(std::weak_ptr<CClient> client,
                                                 std::shared_ptr<ClientTabRemoteDesktopLink> link, int tabType);
    ~ClientSession();
    ClientSession(const ClientSession&) = delete;
    ClientSession& operator=(const ClientSession&) = delete;

    std::shared_ptr<CClient> GetClient() const { return m_client.lock(); }
    std::shared_ptr<ClientTabRemoteDesktopLink> GetRemoteDesktopLink() const { return m_link; }
    std::shared_ptr<ClientTab> GetTab() const { return m_tab.lock(); }
    int GetTabType() const { return m_tabType; }
    unsigned GetContentType() const;
    // One observer (the window controller); empty stops observing.
    void SetContentTypeObserver(ContentTypeObserver observer);

    // The window asks before it closes; every session agrees.
    bool ShouldCloseSession(bool askUser);
    // The window closed: the tab leaves its window and its session.
    void SessionDidClose();
    // Takes the handlers off the tab; the tab's destructor and the window's reset call it.
    void Detach();
    // The session dropped the tab's remote desktop: the tab closes (on the main thread).
    void RemoteDesktopUnlinked();
    // Makes the link tell this object of the unlink; a view that took the link's handler over
    // gives it back this way when it goes.
    void InstallUnlinkHandler();

private:
    ClientSession(std::weak_ptr<CClient> client, std::shared_ptr<ClientTabRemoteDesktopLink> link, int tabType);
    void InstallHandlers();
    void OnContentMode(int32_t mode);
    void CloseTab();

    const std::weak_ptr<CClient> m_client;
    const std::shared_ptr<ClientTabRemoteDesktopLink> m_link;
    const int m_tabType;
    std::weak_ptr<ClientTab> m_tab;
    mutable std::mutex m_lock;
    unsigned m_contentType = 0;
    ContentTypeObserver m_observer;
    bool m_closed = false;
};

} // namespace rdgui
