// The one process-wide owner of the sessions' side-panel widgets. Client widgets (side 2) belong to
// a controlling session and live in that session's client control; server widgets (side 1) live in
// the host control panel and may serve several incoming sessions. The manager makes widgets of the
// registered classes on the main thread, hands their views to the controls, keeps them in its
// registry, activates them, moves them on a change of direction and drops a widget with its last
// session.
//
// Locks: the registry's reader/writer lock, the pending list's lock, and one creation lock per type
// (taken only on the main thread while a client widget is made). No hop to the main thread and no
// call into a widget or a view is made while the registry's lock is held.
#pragma once

#include "gui/remote/CWidgetManager.h"
#include "gui/widgets/RDWidgetType.h"

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace rdgui {

class IControl;
class RDWidgetModel;
class RDWidgetViewBridge;

class SidePanelWidgetManager : public CWidgetManager, public std::enable_shared_from_this<SidePanelWidgetManager> {
public:
    // Activation bits.
    static constexpr uint32_t kActivateExpand = 1;
    static constexpr uint32_t kActivateExpandUnlessKept = 2;
    static constexpr uint32_t kActivateFlash = 4;
    static constexpr uint32_t kActivateFlashIfExpanded = 8;
    static constexpr uint32_t kActivateFlashIfUnhidden = 16;
    static constexpr int kFlashSeconds = 5;

    // Made on first use; safe from any thread.
    static std::shared_ptr<SidePanelWidgetManager> GetInstance();
    // The first shut-down stage lets the manager go; the next GetInstance makes a new one.
    static void ResetInstance();

    struct ClientRequest {
        uint32_t widgetType = 0;
        SessionPtr session;
        bool inFront = false;
        bool expand = false;
        bool activate = false;
        bool failIfPending = false;
    };
    struct ServerRequest {
        uint32_t widgetType = 0;
        std::shared_ptr<IControl> control;
        SessionPtr session;
        bool activate = false;
        bool collapsed = false;
        bool hidden = false;
        bool reuse = false;
        bool inFront = false;
        int32_t sessionMask = -1;
    };

    // CWidgetManager
    WidgetPtr FindWidget(uint32_t type, const SessionPtr& session) override;
    // (type, session, inFront, expand, activate, failIfPending)
    WidgetPtr RequestClientWidget(uint32_t type, const SessionPtr& session, uint8_t inFront, uint8_t expand,
                                  uint8_t activate, uint8_t failIfPending) override;
    std::vector<WidgetPtr> GetSessionWidgets(const SessionPtr& session, uint32_t typeMask) override;
    void ActivateWidget(const WidgetPtr& widget, uint32_t flags) override;
    bool MakesWidgets(uint32_t type) const override;
    WidgetPtr QueryServerWidget(uint32_t type, const std::shared_ptr<IControl>& control, const SessionPtr& session,
                                bool activate, bool collapsed, bool reuse, bool inFront, int32_t sessionMask,
                                bool hidden) override;
    void RemoveSessionFromWidgets(uint32_t type, const SessionPtr& session) override;
    void MoveWidget(const WidgetPtr& widget, const SessionPtr& session, const SessionPtr& firstSession) override;

    // Main thread.
    WidgetPtr CreateClientWidget(const ClientRequest& request);
    WidgetPtr QueryServerWidgetInternal(const ServerRequest& request);
    std::shared_ptr<RDWidgetModel> CreateWidget(uint32_t type, const std::shared_ptr<IControl>& control,
                                                const SessionPtr& session, bool collapsed);

    std::vector<WidgetPtr> GetWidgets(uint32_t type);
    void HideWidget(const WidgetPtr& widget);
    void OpenWidget(const SessionPtr& session, uint32_t type, bool create, bool inFront);
    void NotifySessionReady(const SessionPtr& session) override;
    void RefreshWidgets(uint32_t type, int value);
    void RefreshSessionWidgets(uint32_t type, const SessionPtr& session);
    void RestoreClientWidget(const WidgetPtr& widget, const SessionPtr& newSession, const SessionPtr& replaced);
    void RestoreServerWidget(bool activate, const WidgetPtr& widget, bool attachToAll, const SessionPtr& newSession,
                             const SessionPtr& replaced);

    // How many widgets the registry holds.
    size_t Count() const;

    ~SidePanelWidgetManager() override;

private:
    using ModelPtr = std::shared_ptr<RDWidgetModel>;

    std::vector<ModelPtr> Snapshot() const;
    ModelPtr FindModel(uint32_t type, const SessionPtr& session) const;
    void RemovePendingType(uint32_t type);
    std::shared_ptr<std::mutex> TypeLock(uint32_t type);
    // Registers a widget that is still to be attached to the session it was made for; Attached
    // ends that.
    void Append(const ModelPtr& widget);
    void Attached(const ModelPtr& widget);
    // Drops the widget from the registry and from the look-up; under the exclusive lock.
    ModelPtr Unlink(const ModelPtr& widget);
    void OnSessionsChanged(RDWidgetModel& widget, const SessionPtr& session, bool added);

    // The look-up of a session's widgets of one type: (type, session) to the registered widgets that
    // were attached to it, checked against the widget's sessions on every use.
    struct IndexKey {
        uint32_t type;
        const void* session;
        bool operator==(const IndexKey&) const = default;
    };
    struct IndexHash {
        size_t operator()(const IndexKey& key) const
        {
            return std::hash<const void*>()(key.session) ^ (size_t(key.type) * 0x9e3779b97f4a7c15ull);
        }
    };

    mutable std::shared_mutex m_widgetsLock; // guards the registry, the order and the look-up
    std::list<ModelPtr> m_widgets;
    std::unordered_map<const RDWidgetModel*, uint64_t> m_order;
    uint64_t m_nextOrder = 0;
    // Registered, and not yet attached to the session that asked for them: a removal of another
    // session on another thread meanwhile would find them without sessions.
    std::unordered_set<const RDWidgetModel*> m_attaching;
    // An entry holds the session's owner as well: a later session at the same address is another.
    struct IndexEntry {
        ModelPtr widget;
        std::weak_ptr<CServerClientBaseGUI> session;
    };
    std::unordered_map<IndexKey, std::vector<IndexEntry>, IndexHash> m_index;
    std::mutex m_pendingLock;
    std::vector<uint32_t> m_pendingTypes;
    std::mutex m_typeLocksLock;
    std::map<uint32_t, std::shared_ptr<std::mutex>> m_typeLocks;
};

// The view half of a widget; empty for a widget that has none.
std::shared_ptr<RDWidgetViewBridge> ViewBridgeOf(const std::shared_ptr<IRDWidget>& widget);

} // namespace rdgui
