// The control panel of one controlling session: ties the panel to its CClient, keeps the session's
// tabs so that a manual close closes them all, creates the session's widgets at its start and
// takes over widgets that already exist. The platform form (ClientControlPanel) adds activation,
// the panel's menu and the header update. Session and control refer to each other weakly.
#pragma once

#include "gui/remote/CControlBase.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace rdgui {

class CClient;
class ClientTabBase;
struct SessionWidgetSettings;

class CClientControl : public CControlBase {
public:
    explicit CClientControl(std::weak_ptr<CClient> session);
    ~CClientControl() override;

    std::wstring GetName() override;
    // Asks every tab that still exists, in list order, to close without a question; without one,
    // closes the session's connection.
    void CloseSessions(bool endForEveryone) override;
    std::shared_ptr<IRDWidget> GetOrCreateWidget(uint32_t type, uint8_t a, uint8_t b, uint8_t c) override;
    std::shared_ptr<CServerClientBaseGUI> GetSession() override;
    bool HasSessionId(uint32_t sessionId) override;

    // Newest first; a tab added twice is listed twice.
    virtual void AddTab(std::weak_ptr<ClientTabBase> tab);
    // Erases the first entry of that tab.
    virtual void RemoveTab(std::weak_ptr<ClientTabBase> tab);
    // Activating one client control first deactivates every other.
    virtual void Activate() = 0;
    virtual void Deactivate() = 0;
    // The panel sections the partner's session permissions leave available.
    virtual std::set<int> GetAvailableControlSections() = 0;

    // The widgets the session opens at its start. Main thread, once its participants are known.
    void CreateSessionWidgets();
    // Takes over the session's existing widgets once; a later call after a refusal tries again.
    // Main thread.
    void AttachExistingWidgets();
    // Deactivates the control of every client session.
    static void DeactivateAll();

    // Empty once the session has gone or let the control go.
    std::shared_ptr<CClient> GetClient() const;
    // The session's end: the control no longer reaches it.
    void DropSession();
    bool IsActive() const { return m_active.load(); }
    bool WidgetsAttached() const { return m_widgetsAttached.load(); }

protected:
    void SetActive(bool active) { m_active.store(active); }

private:
    void CreateWidgetFromSettings(const SessionWidgetSettings& settings, uint32_t type);

    std::atomic<bool> m_active{false};
    mutable std::mutex m_tabsMutex;
    std::vector<std::weak_ptr<ClientTabBase>> m_tabs;
    mutable std::mutex m_sessionLock;
    std::weak_ptr<CClient> m_session;
    std::atomic<bool> m_widgetsAttached{false};
};

} // namespace rdgui
