// The interface-side object of one tab of a remote-control window: what the window controller
// holds per tab. It knows the tab's session, link and content type (from the tab type and whether
// the tab shows its waiting room) and tells its observers when that changes. It decides whether
// the tab may close (asking the user whether to leave or end a collaboration for everyone when
// others take part) and tears down in the back end what belongs to the tab when it closes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace rdshared {
class CConnectParam;
}

namespace rdgui {

class CClient;
class CClientControl;
class ClientTab;
class ClientTabRemoteDesktopLink;

class ClientSession : public std::enable_shared_from_this<ClientSession> {
public:
    using ContentTypeObserver = std::function<void(unsigned previous, unsigned current)>;

    // Installs the tab's handlers (the link knows the tab) and the link's unlink handler, and
    // lists the tab with the session's client control (a linked tab excepted).
    static std::shared_ptr<ClientSession> Create(std::weak_ptr<CClient> client,
                                                 std::shared_ptr<ClientTabRemoteDesktopLink> link, int tabType);
    // A remote-control session without link or tab, showing its waiting room.
    static std::shared_ptr<ClientSession> ClientSessionForRemoteSupport(std::weak_ptr<CClient> client);
    ~ClientSession();
    ClientSession(const ClientSession&) = delete;
    ClientSession& operator=(const ClientSession&) = delete;

    // Empty once the session has gone.
    std::shared_ptr<CClient> GetClient() const { return m_client.lock(); }
    // Empty without a session or once its control has gone.
    std::shared_ptr<CClientControl> GetClientControl() const;
    std::shared_ptr<rdshared::CConnectParam> GetConnectParam() const;
    std::shared_ptr<ClientTabRemoteDesktopLink> GetRemoteDesktopLink() const { return m_link; }
    // Empty without a link or once the tab has gone.
    std::shared_ptr<ClientTab> GetTab() const;
    int GetTabType() const { return m_tabType; }
    unsigned GetContentType() const;
    void SetContentType(unsigned contentType);
    // One observer (the window controller); empty stops observing.
    void SetContentTypeObserver(ContentTypeObserver observer);
    bool IsClosing() const;
    // When the tab closes, the session ends for every participant instead of only for this side.
    bool IsForceEndCollaboration() const;
    void SetForceEndCollaboration(bool force);

    // The tab's close request: closes when the close decision lets it.
    void CloseSession(bool askUser);
    // Whether the tab may close; asked with true, a collaboration with others puts its question
    // to the user, whose cancel keeps the tab open.
    bool ShouldCloseSession(bool askUser);
    // The tab closed: once, it leaves its client control, its session and its window, and takes
    // its remote desktop (for a video call the connection) with it.
    void SessionDidClose();
    // The tab's content mode: 1 its waiting room, anything else its normal content.
    void ChangeContentMode(int32_t mode);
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
    // The tab leaves its control, its session and its window; false when it was closing already.
    bool CloseTab();

    const std::weak_ptr<CClient> m_client;
    const std::shared_ptr<ClientTabRemoteDesktopLink> m_link;
    const int m_tabType;
    std::weak_ptr<ClientTab> m_tab;
    mutable std::mutex m_lock;
    unsigned m_contentType = 0;
    ContentTypeObserver m_observer;
    bool m_closing = false;
    bool m_forceEndCollaboration = false;
};

} // namespace rdgui
