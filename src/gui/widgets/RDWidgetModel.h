// The back-end half of a side-panel widget: the sessions it serves (weakly, in the order they were
// attached; the first is the one several operations use), their session IDs, its side (1 incoming,
// 2 controlling, 0 until set) and the hooks the widget manager calls. It never owns a session.
#pragma once

#include "gui/remote/IRDWidget.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <vector>

namespace rdgui {

class CServerClientBaseGUI;

class RDWidgetModel : public IRDWidget {
public:
    using SessionPtr = std::shared_ptr<CServerClientBaseGUI>;
    using SessionWeak = std::weak_ptr<CServerClientBaseGUI>;

    uint32_t GetType() const override { return GetWidgetType(); }
    virtual uint32_t GetWidgetType() const = 0;

    // Attaches a living session once; a replaced session that still lives leaves first.
    virtual void AddSession(const SessionWeak& session, const SessionWeak& replaced);
    // Detaches the session; entries of sessions that have ended go as well. True when the session
    // was attached.
    bool RemoveSession(const SessionWeak& session);
    bool HasSession(const SessionPtr& session) const;
    bool HasSessions() const;
    bool HasSingleSession() const;
    // The living attached sessions in order.
    std::vector<SessionPtr> GetSessions() const;
    SessionPtr GetFirstSession() const override;
    bool IsAttached() const override { return HasSessions(); }

    bool HasRDSessionID(uint32_t id) const;
    bool AddRDSessionID(uint32_t id);
    bool RemoveRDSessionID(uint32_t id);
    std::set<uint32_t> GetRDSessionIDs() const;

    int GetSCBType() const;
    // Stores the side and returns it.
    virtual int SetSCBType(int type);
    // Only the widget manager writes the side this way, right after construction.
    void StoreSCBType(int type);

    void SetWeakSelf(std::weak_ptr<RDWidgetModel> self) { m_weakSelf = std::move(self); }
    const std::weak_ptr<RDWidgetModel>& GetWeakSelf() const { return m_weakSelf; }

    // Called once after the widget is set up.
    virtual void Init() {}
    // With true after the last session went, just before the manager drops the widget.
    virtual void OnAllSessionsRemoved(bool) {}
    virtual bool IsSkippedOnRestore() const { return false; }
    // A widget that answers true is reused only for a session it already holds.
    virtual bool IsSessionBound() const { return false; }
    // The session has received its partner's information.
    virtual void OnSessionNotification(const SessionWeak&) {}
    // Another session than the widget's own has received its partner's information; a widget that
    // serves several sessions may take it.
    virtual void OnNewSession(const SessionWeak&) {}
    virtual void OnSessionAdded(const SessionWeak&) {}
    virtual void OnSessionRemoved(const SessionWeak&) {}

    // Told after a session was attached (true) or detached (false), without the widget's locks held;
    // the widget manager keeps its look-up by session with it. Clearing it waits for a call under way.
    using SessionsObserver = std::function<void(RDWidgetModel& widget, const SessionPtr& session, bool added)>;
    void SetSessionsObserver(SessionsObserver observer);

    // Defaults of the session objects' interface; the view half answers them.
    void ShowView() override {}
    void Activate(uint32_t) override {}

private:
    void TellObserver(const SessionPtr& session, bool added);

    std::weak_ptr<RDWidgetModel> m_weakSelf;
    std::mutex m_observerLock;
    SessionsObserver m_observer;
    std::atomic<int> m_scbType{0};
    mutable std::shared_mutex m_sessionLock;
    std::list<SessionWeak> m_sessions;
    mutable std::shared_mutex m_idLock;
    std::set<uint32_t> m_sessionIds;
};

} // namespace rdgui
