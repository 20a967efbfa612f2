// Joins one remote desktop of a client session to its panel and its client tab in the
// remote-control window: it holds the panel, refers to the remote desktop and the tab without
// owning them, connects the remote desktop and the panel both ways once both exist, and cuts them
// apart when the tab's session closes or the session drops the remote desktop.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

namespace rdgui {

class CRemoteDesktop;
class IClientTab;
class IRemoteDesktopPanel;

class ClientTabRemoteDesktopLink : public std::enable_shared_from_this<ClientTabRemoteDesktopLink> {
public:
    // Empty for an empty remote desktop; gives the remote desktop its content predicate, which
    // answers false once the link is gone.
    static std::shared_ptr<ClientTabRemoteDesktopLink> Factory(const std::shared_ptr<CRemoteDesktop>& remoteDesktop,
                                                               bool withholdContent);
    // Used directly by the client tab for a link without a remote desktop.
    ClientTabRemoteDesktopLink(const std::shared_ptr<CRemoteDesktop>& remoteDesktop, bool withholdContent);

    bool IsContentWithheld() const { return m_withholdContent; }
    void SetPanel(std::shared_ptr<IRemoteDesktopPanel> panel);
    std::shared_ptr<IRemoteDesktopPanel> GetPanel() const;
    std::shared_ptr<CRemoteDesktop> GetRemoteDesktop() const { return m_remoteDesktop.lock(); }
    void SetClientTab(std::weak_ptr<IClientTab> tab);
    std::shared_ptr<IClientTab> GetClientTab() const;
    void SetUnlinkHandler(std::function<void()> handler);
    // Cuts the remote desktop and the panel apart; the link keeps its own references.
    void DetachRemoteDesktop();
    // True while the panel's remote desktop is alive.
    bool HasRemoteDesktop() const;

private:
    const std::weak_ptr<CRemoteDesktop> m_remoteDesktop;
    const bool m_withholdContent;
    mutable std::mutex m_lock;
    std::shared_ptr<IRemoteDesktopPanel> m_panel;
    std::weak_ptr<IClientTab> m_clientTab;
    std::function<void()> m_unlinkHandler;
};

} // namespace rdgui
