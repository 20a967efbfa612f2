/*
 * Keeps the registry of side-panel widgets and decides for each request whether to reuse a widget
 * or make one. Requests run on the main thread; a new widget goes through CreateWidget, Append and
 * Attached in that order. Widgets report attached and detached sessions through an observer, which
 * keeps m_index, the look-up by type and session, in step with what they hold. m_widgetsLock
 * guards m_widgets, m_order, m_index and m_attaching, and views are called without it, on shares
 * copied out beforehand. RemoveSessionFromWidgets drops a widget once it holds no session.
 */
#include "gui/widgets/SidePanelWidgetManager.h"

#include "core/Logging.h"
#include "gui/client/CClient.h"
#include "gui/client/ClientControlPanel.h"
#include "gui/host/CServerClientBaseGUI.h"
#include "gui/host/CServerControl.h"
#include "gui/host/CServerThreadInfo.h"
#include "gui/host/SessionManagerServer.h"
#include "gui/host/SessionWidgetSettings.h"
#include "gui/remote/CControlBase.h"
#include "gui/remote/IControl.h"
#include "gui/widgets/RDWidgetModel.h"
#include "gui/widgets/RDWidgetViewBridge.h"
#include "gui/widgets/WidgetClassRegistry.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/kit/CMessageBoxImpl.h"

#include <boost/format.hpp>

#include <algorithm>

namespace rdgui {

namespace {

// Bits of the word that WidgetFlags returns; CreateClientWidget uses them to start a widget
// collapsed or to hide it instead of activating it.
constexpr uint32_t kFlagCollapsed = 0x10000;
constexpr uint32_t kFlagHidden = 0x1000000;
constexpr int kSideIncoming = 1;
constexpr int kSideControlling = 2;

// The one manager and its lock; a function-local static, so that concurrent first calls make one.
struct InstanceHolder {
    std::mutex lock;
    std::shared_ptr<SidePanelWidgetManager> manager;
};

InstanceHolder& Holder()
{
    static InstanceHolder holder;
    return holder;
}

std::shared_ptr<RDWidgetModel> ModelOf(const std::shared_ptr<IRDWidget>& widget)
{
    // Null for a null widget as well as for one that is not an RDWidgetModel; both restore calls
    // rely on this for their test.
    return std::dynamic_pointer_cast<RDWidgetModel>(widget);
}

uint32_t WidgetFlags(const std::shared_ptr<CServerClientBaseGUI>& session, uint32_t type)
{
    return session ? GetWidgetFlagWord(GetSessionWidgetSettings(*session), type) : 0;
}

// A server widget goes to every incoming session of the host whose kind is in the mask. The session
// asked for is judged by the mask only when the host's session manager lists it: one it does not
// list (yet) is attached anyway, or the widget made for it would hold none of its sessions.
void AttachBySessionMask(const std::shared_ptr<RDWidgetModel>& widget, int32_t mask,
                         const std::shared_ptr<CServerClientBaseGUI>& asked,
                         const std::shared_ptr<CServerClientBaseGUI>& replaced)
{
    const auto sessions = SessionManagerServer::FindInstance();
    if (sessions)
        sessions->AttachWidgetToSessions(widget, mask, replaced);
    if (!asked || widget->HasSession(asked))
        return;
    // A session the host lists but that is still not attached was left out by the mask, and stays
    // out. Pointers are compared, so an ID that meanwhile belongs to another session object counts
    // as not listed.
    if (!sessions || sessions->FindServerThreadInfo(asked->GetSessionID()) != asked)
        widget->AddSession(asked, replaced);
}

} // namespace

std::shared_ptr<RDWidgetViewBridge> ViewBridgeOf(const std::shared_ptr<IRDWidget>& widget)
{
    return std::dynamic_pointer_cast<RDWidgetViewBridge>(widget);
}

std::shared_ptr<SidePanelWidgetManager> SidePanelWidgetManager::GetInstance()
{
    InstanceHolder& holder = Holder();
    // The lock covers both the test and the creation. The caller gets its own share, so a
    // ResetInstance in the meantime does not end the manager it is using.
    std::lock_guard lock(holder.lock);
    if (!holder.manager)
        holder.manager = std::make_shared<SidePanelWidgetManager>();
    return holder.manager;
}

void SidePanelWidgetManager::ResetInstance()
{
    // Declared before the guard and so destroyed after it: if this is the last share, the
    // manager's destructor, which waits for observer calls under way, runs with the holder's lock
    // released.
    std::shared_ptr<SidePanelWidgetManager> previous;
    InstanceHolder& holder = Holder();
    std::lock_guard lock(holder.lock);
    previous = std::move(holder.manager);
}

std::vector<SidePanelWidgetManager::ModelPtr> SidePanelWidgetManager::Snapshot() const
{
    // The copies are shares, so a caller can walk them without the lock while others append or
    // unlink. A widget unlinked meanwhile still turns up in that walk.
    std::shared_lock lock(m_widgetsLock);
    return {m_widgets.begin(), m_widgets.end()};
}

size_t SidePanelWidgetManager::Count() const
{
    std::shared_lock lock(m_widgetsLock);
    return m_widgets.size();
}

SidePanelWidgetManager::~SidePanelWidgetManager()
{
    // The widgets may outlive the manager: they stop telling it of their sessions.
    for (const auto& widget : m_widgets)
        widget->SetSessionsObserver({});
}

SidePanelWidgetManager::ModelPtr SidePanelWidgetManager::FindModel(uint32_t type, const SessionPtr& session) const
{
    std::shared_lock lock(m_widgetsLock);
    // Without a session the first widget of the type in registry order is taken. The type is
    // compared for equality, so a mask such as WidgetTypeAll finds nothing here.
    if (!session) {
        for (const auto& widget : m_widgets)
            if (widget->GetWidgetType() == type)
                return widget;
        return nullptr;
    }
    const auto found = m_index.find(IndexKey{type, session.get()});
    if (found == m_index.end())
        return nullptr;
    // The look-up follows every attach and detach; an entry of an ended session at the same address
    // has another owner.
    const auto holds = [&session](const IndexEntry& entry) {
        // Two pointers have the same owner when neither orders before the other. This works for
        // expired pointers too, so nothing has to be locked.
        return !entry.session.owner_before(session) && !session.owner_before(entry.session);
    };
    const auto& entries = found->second;
    if (entries.size() == 1)
        return holds(entries.front()) ? entries.front().widget : nullptr;
    // The first in registry order.
    ModelPtr first;
    uint64_t firstOrder = 0;
    // Entries stand in the order their attaches were indexed, which may differ from the
    // registry's. With order numbers 7 and 3 the widget numbered 3 is returned, whichever entry
    // comes first.
    for (const auto& entry : entries) {
        const auto order = m_order.find(entry.widget.get());
        if (order == m_order.end() || (first && order->second >= firstOrder) || !holds(entry))
            continue;
        first = entry.widget;
        firstOrder = order->second;
    }
    return first;
}

void SidePanelWidgetManager::OnSessionsChanged(RDWidgetModel& widget, const SessionPtr& session, bool)
{
    std::unique_lock lock(m_widgetsLock);
    // A widget not yet appended or already unlinked has no order number. A late notice therefore
    // cannot bring a dropped widget back into the index, and Append indexes for itself what a new
    // one already holds.
    if (!m_order.count(&widget))
        return;
    // What the widget holds now, not what the notice says: an attach and a detach on two threads
    // may report in the other order, and each change reports after it was made.
    const bool added = widget.HasSession(session);
    const IndexKey key{widget.GetWidgetType(), session.get()};
    // Makes an empty list when the key is new; the erase at the end removes it again if nothing
    // was added, so no empty lists pile up in the index.
    auto& entries = m_index[key];
    const auto same = [&widget, &session](const IndexEntry& entry) {
        return entry.widget.get() == &widget && !entry.session.owner_before(session) &&
               !session.owner_before(entry.session);
    };
    const bool listed = std::any_of(entries.begin(), entries.end(), same);
    if (added && !listed) {
        // The notice brings only a reference, so the share that the entry needs is taken from the
        // registry.
        for (const auto& registered : m_widgets)
            if (registered.get() == &widget) {
                entries.push_back({registered, session});
                break;
            }
    } else if (!added && listed) {
        std::erase_if(entries, same);
    }
    if (entries.empty())
        m_index.erase(key);
}

SidePanelWidgetManager::ModelPtr SidePanelWidgetManager::Unlink(const ModelPtr& widget)
{
    // Needs m_widgetsLock held exclusively by the caller. The widget is handed back, not released
    // here, so that its last share, and with it a view's destructor that calls its control and
    // boxes, can go after the lock.
    ModelPtr dropped;
    const auto found = std::find(m_widgets.begin(), m_widgets.end(), widget);
    if (found == m_widgets.end())
        return dropped;
    dropped = std::move(*found);
    m_widgets.erase(found);
    m_order.erase(dropped.get());
    m_attaching.erase(dropped.get());
    // The whole index is walked because the widget may stand under several sessions, among them
    // ended ones that its GetSessions no longer returns.
    for (auto it = m_index.begin(); it != m_index.end();) {
        std::erase_if(it->second, [&dropped](const IndexEntry& entry) { return entry.widget == dropped; });
        it = it->second.empty() ? m_index.erase(it) : std::next(it);
    }
    return dropped;
}

CWidgetManager::WidgetPtr SidePanelWidgetManager::FindWidget(uint32_t type, const SessionPtr& session)
{
    return FindModel(type, session);
}

std::vector<CWidgetManager::WidgetPtr> SidePanelWidgetManager::GetSessionWidgets(const SessionPtr& session,
                                                                                  uint32_t typeMask)
{
    std::vector<WidgetPtr> found;
    if (!session)
        return found;
    std::shared_lock lock(m_widgetsLock);
    // Asks the widgets and not the index, as a mask may cover several types and an index key holds
    // one. HasSession takes the widget's session lock inside the registry's; that order works
    // because widgets tell the observer with their session lock released.
    for (const auto& widget : m_widgets)
        if (WidgetTypeMatches(widget->GetWidgetType(), typeMask) && widget->HasSession(session))
            found.push_back(widget);
    return found;
}

std::vector<CWidgetManager::WidgetPtr> SidePanelWidgetManager::GetWidgets(uint32_t type)
{
    std::vector<WidgetPtr> found;
    std::shared_lock lock(m_widgetsLock);
    for (const auto& widget : m_widgets)
        if (WidgetTypeMatches(widget->GetWidgetType(), type))
            found.push_back(widget);
    return found;
}

bool SidePanelWidgetManager::MakesWidgets(uint32_t type) const
{
    // Takes one type and not a mask: 1 | 2 gives 3, which names no type, so the answer is false.
    return IsKnownWidgetType(type) && WidgetClassRegistry::Instance().Has(type);
}

void SidePanelWidgetManager::Append(const ModelPtr& widget)
{
    // Set before the registry's lock is taken: the widget calls it holding its own lock, which
    // then takes the registry's.
    widget->SetSessionsObserver([weak = weak_from_this()](RDWidgetModel& model, const SessionPtr& session, bool added) {
        if (const auto self = weak.lock())
            self->OnSessionsChanged(model, session, added);
    });
    // An attach before this lock finds no order number and is left to the loop below; one during
    // the loop waits here with its notice and is then added, or found listed already. Either way
    // the session ends up in the index once.
    std::unique_lock lock(m_widgetsLock);
    m_widgets.push_back(widget);
    // The numbers only grow and widgets are added at the back, so comparing two numbers gives
    // their order in m_widgets.
    m_order[widget.get()] = m_nextOrder++;
    m_attaching.insert(widget.get());
    for (const auto& session : widget->GetSessions()) {
        auto& entries = m_index[IndexKey{widget->GetWidgetType(), session.get()}];
        if (std::none_of(entries.begin(), entries.end(),
                         [&widget](const IndexEntry& entry) { return entry.widget == widget; }))
            entries.push_back({widget, session});
    }
}

void SidePanelWidgetManager::Attached(const ModelPtr& widget)
{
    // Ends the protection Append gave: from now on a widget without sessions can be dropped.
    // Callers come here after their attach step, as otherwise a removal in between could drop a
    // widget that has just been made.
    std::unique_lock lock(m_widgetsLock);
    m_attaching.erase(widget.get());
}

CWidgetManager::WidgetPtr SidePanelWidgetManager::RequestClientWidget(uint32_t type, const SessionPtr& session,
                                                                      uint8_t inFront, uint8_t expand,
                                                                      uint8_t activate, uint8_t failIfPending)
{
    const ClientRequest request{type, session, inFront != 0, expand != 0, activate != 0, failIfPending != 0};
    WidgetPtr result;
    // Waits for the main thread unless called there; the function never runs once the wait gave up.
    CMainThreadCall::RunAndWait([&] { result = CreateClientWidget(request); });
    return result;
}

CWidgetManager::WidgetPtr SidePanelWidgetManager::QueryServerWidget(uint32_t type,
                                                                    const std::shared_ptr<IControl>& control,
                                                                    const SessionPtr& session, bool activate,
                                                                    bool collapsed, bool reuse, bool inFront,
                                                                    int32_t sessionMask, bool hidden)
{
    const ServerRequest request{type, control, session, activate, collapsed, hidden, reuse, inFront, sessionMask};
    WidgetPtr result;
    CMainThreadCall::RunAndWait([&] { result = QueryServerWidgetInternal(request); });
    return result;
}

std::shared_ptr<RDWidgetModel> SidePanelWidgetManager::CreateWidget(uint32_t type,
                                                                    const std::shared_ptr<IControl>& control,
                                                                    const SessionPtr& session, bool collapsed)
{
    // Only a controlling session is asked whether its partner supports the type. If not, the user
    // gets a box, which the session takes over once it is shown, and the caller gets null.
    if (session && session->GetSessionSide() == kSideControlling && session->CheckWidgetSupport(type) == 0) {
        rdhelper::Log(boost::wformat(L"Partner does not support this widget. ( widgetType = %1%)") % type, 100);
        CMessageBoxImpl box(rdshared::TextKey(L"IDS_BUDDY_OLDVERSION"),
                            rdshared::TextKey(L"IDS_WIDGETS_FEATURE_NOT_AVAILABLE"), {1, 0, 0, 0});
        if (box.Show({}))
            session->AddMessageBox(box.GetBox());
        return nullptr;
    }
    const auto maker = IsKnownWidgetType(type) ? WidgetClassRegistry::Instance().Get(type) : nullptr;
    if (!maker) {
        rdhelper::Log(boost::wformat(L"Widget Type %1% not implemented!") % type, 300);
        return nullptr;
    }
    std::shared_ptr<RDWidgetModel> widget = maker(control, session, collapsed);
    const auto view = ViewBridgeOf(widget);
    // A widget of another type than asked for is refused, since Append would index it under its
    // own type and a look-up by the requested one would miss it.
    if (!widget || widget->GetWidgetType() != type)
        return nullptr;
    // These three types have their session before the view and Init run; the others get theirs
    // from the caller after Append. No observer is set yet, so it is Append's loop that brings
    // this session into the index.
    if (session && (type == WidgetTypeVideo || type == WidgetTypeWhiteboard || type == WidgetTypeSessionList))
        widget->AddSession(session, {});
    widget->SetWeakSelf(widget);
    // A side the widget already has is kept. Otherwise it takes the session's side, or 1,
    // incoming, when there is no session.
    if (widget->GetSCBType() == 0)
        widget->StoreSCBType(session ? session->GetSessionSide() : kSideIncoming);
    if (view) {
        // The self pointer goes in first because InitializeView builds the mediator from it. Init
        // comes last and finds the side, the self pointers and the view set up.
        view->SetViewSelf(view);
        view->InitializeView();
    }
    widget->Init();
    return widget;
}

void SidePanelWidgetManager::RemovePendingType(uint32_t type)
{
    std::lock_guard lock(m_pendingLock);
    std::erase(m_pendingTypes, type);
}

std::shared_ptr<std::mutex> SidePanelWidgetManager::TypeLock(uint32_t type)
{
    std::lock_guard lock(m_typeLocksLock);
    // A mutex is made on the first request for its type and kept in the map, so that later
    // requests for the type lock the same one. The caller locks it after m_typeLocksLock is
    // released, so waiting for one type does not hold up the others.
    auto& mutex = m_typeLocks[type];
    if (!mutex)
        mutex = std::make_shared<std::mutex>();
    return mutex;
}

CWidgetManager::WidgetPtr SidePanelWidgetManager::CreateClientWidget(const ClientRequest& request)
{
    const auto& session = request.session;
    if (!session)
        return nullptr;
    bool armed = false;
    {
        std::lock_guard lock(m_pendingLock);
        // A type is pending from the first request for it until that request returns. Another
        // request meanwhile either fails, with failIfPending, or goes on without a second entry.
        // armed stays false for that one, so its guard does not take away the first request's
        // mark.
        const bool pending = std::find(m_pendingTypes.begin(), m_pendingTypes.end(), request.widgetType) !=
                             m_pendingTypes.end();
        if (pending && request.failIfPending)
            return nullptr;
        if (!pending) {
            m_pendingTypes.push_back(request.widgetType);
            armed = true;
        }
    }
    struct PendingGuard {
        SidePanelWidgetManager* manager;
        uint32_t type;
        bool armed;
        ~PendingGuard()
        {
            if (armed)
                manager->RemovePendingType(type);
        }
    } pendingGuard{this, request.widgetType, armed};

    const auto typeMutex = TypeLock(request.widgetType);
    // Held over the look-up, the creation and Append, so that the next request for this type looks
    // only when this widget is registered. The guard also lets it go on the early returns.
    std::unique_lock typeLock(*typeMutex);

    ModelPtr found;
    // A video widget is reused only when the session is its first one; holding it further down the
    // list is not enough. An audio conference matches through any of its sessions. For other types
    // nothing is looked up, and each request makes a new widget.
    if (request.widgetType == WidgetTypeVideo) {
        std::shared_lock lock(m_widgetsLock);
        for (const auto& widget : m_widgets)
            if (widget->GetWidgetType() == WidgetTypeVideo && widget->HasSessions() &&
                widget->GetFirstSession() == session) {
                found = widget;
                break;
            }
    } else if (request.widgetType == WidgetTypeAudioConference) {
        found = FindModel(WidgetTypeAudioConference, session);
    }

    std::shared_ptr<IControl> control = session->GetControl().lock();
    if (!control) {
        rdhelper::Log(L"WidgetManager.CreateClientWidget: control window pointer is NULL", 100);
        // Only a CClient session gets a panel made here. For any other the control stays null, and
        // the widget is made and registered but placed in no panel.
        if (const auto client = std::dynamic_pointer_cast<CClient>(session)) {
            control = ClientControlPanel::Create(client);
            session->SetControl(control);
        }
    }

    const uint32_t flags = WidgetFlags(session, request.widgetType);
    // With expand unset the flags are 0, and ActivateWidget then merely unhides a hidden widget,
    // without opening or flashing it.
    const uint32_t activation = request.expand ? kActivateExpand | kActivateFlash : 0;
    if (found) {
        if (request.activate) {
            // The session's hidden setting wins over the request: activating such a widget hides
            // it.
            if (flags & kFlagHidden)
                HideWidget(found);
            else
                ActivateWidget(found, activation);
        }
        return found;
    }
    const auto widget = CreateWidget(request.widgetType, control, session, !request.expand);
    if (!widget) {
        rdhelper::Log(boost::wformat(L"Client-Widget %1% could not be created") % request.widgetType, 100);
        return nullptr;
    }
    Append(widget);
    typeLock.unlock();

    if (const auto view = ViewBridgeOf(widget)) {
        // The session's setting overrides the state the frame was made in: with expand 0 and the
        // collapsed bit clear, the frame is made collapsed and toggled open here. With the bit set
        // it is closed, but expand and activate together ask ActivateWidget below to open it
        // again, unless the hidden bit is set.
        view->SetCollapsed((flags & kFlagCollapsed) != 0);
        if (control)
            control->AddWidget(view, request.inFront);
        if (request.activate) {
            if (flags & kFlagHidden)
                HideWidget(widget);
            else
                ActivateWidget(widget, activation);
        }
        if (control)
            control->ApplyWidgetOrder();
    }
    // Types that CreateWidget did not attach get their session now, when the observer is in place,
    // so this attach reaches the index as a notice.
    if (!widget->HasSession(session))
        widget->AddSession(session, {});
    Attached(widget);
    return widget;
}

CWidgetManager::WidgetPtr SidePanelWidgetManager::QueryServerWidgetInternal(const ServerRequest& request)
{
    ModelPtr widget;
    if (request.reuse) {
        {
            std::shared_lock lock(m_widgetsLock);
            // Takes the first incoming widget of the type. A session-bound one counts only if it
            // already holds the session; any other is shared and gains the session below.
            for (const auto& entry : m_widgets)
                if (entry->GetSCBType() == kSideIncoming && entry->GetWidgetType() == request.widgetType &&
                    (!entry->IsSessionBound() || entry->HasSession(request.session))) {
                    widget = entry;
                    break;
                }
        }
        // Has to wait until the shared lock is gone: AddSession tells the observer, which takes
        // the same lock exclusively and would block this thread on itself.
        if (widget && request.session && !widget->HasSession(request.session))
            widget->AddSession(request.session, {});
    }
    if (!widget) {
        widget = CreateWidget(request.widgetType, request.control, request.session, request.collapsed);
        if (!widget)
            return nullptr;
        if (const auto view = ViewBridgeOf(widget)) {
            view->SetCollapsed(request.collapsed);
            if (request.hidden)
                view->HideWidget(false);
            if (request.control) {
                request.control->AddWidget(view, request.inFront);
                request.control->ApplyWidgetOrder();
            }
        }
        // Registered only after the view was handed to its panel, so that look-ups from other
        // threads do not find it before that.
        Append(widget);
        // Only a new widget is activated here; for a reused one the caller does it, as OpenWidget
        // does. Neither flag asks to expand, so a collapsed widget stays collapsed.
        if (request.activate)
            ActivateWidget(widget, kActivateFlashIfExpanded | kActivateFlashIfUnhidden);
    }
    if (request.control && request.control->IsMinimized())
        request.control->ShowControl();
    // A reusable widget serves the host's sessions by the mask. The session list, and a widget
    // made with reuse off, gets only the session asked for.
    if (request.reuse && request.widgetType != WidgetTypeSessionList)
        AttachBySessionMask(widget, request.sessionMask, request.session, {});
    else if (request.session && !widget->HasSession(request.session))
        widget->AddSession(request.session, {});
    Attached(widget);
    return widget;
}

void SidePanelWidgetManager::ActivateWidget(const WidgetPtr& widget, uint32_t flags)
{
    if (!widget)
        return;
    const auto view = ViewBridgeOf(widget);
    if (!view) {
        // A widget of the session objects' interface without a view half activates itself.
        widget->Activate(flags);
        return;
    }
    // Read before unhiding, because the flash and the new panel order below depend on what the
    // state was.
    const bool wasHidden = view->IsHidden();
    if (wasHidden)
        CMainThreadCall::RunOrPost([view] { view->UnhideWidget(false); });
    bool expanded = false;
    // kActivateExpand opens the widget in any case, kActivateExpandUnlessKept only while automatic
    // expanding is not suppressed.
    if (view->IsCollapsed() &&
        ((flags & kActivateExpand) || ((flags & kActivateExpandUnlessKept) && !view->IsAutoExpandSuppressed()))) {
        view->SetCollapsed(false);
        expanded = true;
    }
    // With just the two conditional flags, a visible collapsed widget gives wasHidden false and
    // expanded false, so it neither flashes nor is the panel reordered. The same widget hidden
    // would be unhidden, flashed and reordered.
    if ((flags & kActivateFlash) || ((flags & kActivateFlashIfUnhidden) && wasHidden) ||
        ((flags & kActivateFlashIfExpanded) && expanded))
        view->FlashTitle(kFlashSeconds);
    if (wasHidden || expanded)
        if (const auto control = view->GetControl())
            control->ApplyWidgetOrder();
}

void SidePanelWidgetManager::HideWidget(const WidgetPtr& widget)
{
    const auto view = ViewBridgeOf(widget);
    if (!view || view->IsHidden())
        return;
    CMainThreadCall::RunOrPost([view] { view->HideWidget(false); });
    if (const auto control = view->GetControl())
        control->ApplyWidgetOrder();
}

void SidePanelWidgetManager::OpenWidget(const SessionPtr& session, uint32_t type, bool create, bool inFront)
{
    if (!session)
        return;
    if (session->GetSessionSide() == kSideControlling) {
        // create matters only on this side: without it a missing widget stays missing and the call
        // ends at the view test. The incoming side below uses neither create nor inFront and asks
        // for a reusable widget with mask -1.
        WidgetPtr widget = FindWidget(type, session);
        if (!widget && create)
            widget = RequestClientWidget(type, session, inFront, 1, 1, 0);
        const auto view = ViewBridgeOf(widget);
        if (!view)
            return;
        ActivateWidget(widget, kActivateFlashIfExpanded | kActivateFlashIfUnhidden);
        view->FocusWidget();
        view->ShowControl();
        // ActivateWidget got no expand flag, so a widget that was collapsed still is, and one
        // toggle opens it.
        if (view->IsCollapsed())
            view->ToggleWidgetState();
        return;
    }
    std::shared_ptr<IControl> control = session->GetControl().lock();
    if (!control) {
        // The server control is stored in the session as well, so that the next call finds it
        // there.
        control = CServerControl::GetInstance();
        session->SetControl(control);
    }
    const auto widget = QueryServerWidget(type, control, session, true, false, true, false, -1, false);
    // Covers a reused widget, which the query does not activate. A failed query needs no test,
    // since ActivateWidget returns on null.
    ActivateWidget(widget, kActivateFlashIfExpanded | kActivateFlashIfUnhidden);
}

void SidePanelWidgetManager::RemoveSessionFromWidgets(uint32_t type, const SessionPtr& session)
{
    // The widgets' hooks and their views run without the registry's lock: a view may wait for the
    // main thread, which may be asking the registry.
    for (const auto& widget : Snapshot()) {
        if (!WidgetTypeMatches(widget->GetWidgetType(), type))
            continue;
        // Must run before the registry's lock is taken below, as the detach notice takes that lock
        // itself. The result is not used: a widget left empty because its sessions ended is
        // dropped as well.
        widget->RemoveSession(session);
        ModelPtr dropped;
        {
            // Decided under the registry's lock: an attach on another thread keeps the widget, and
            // one being made on the main thread is not yet attached to its session.
            std::unique_lock lock(m_widgetsLock);
            if (!widget->HasSessions() && !m_attaching.count(widget.get()))
                dropped = Unlink(widget);
        }
        if (!dropped)
            continue;
        dropped->OnAllSessionsRemoved(true);
        // Clearing waits for an observer call under way, and that call may be waiting for
        // m_widgetsLock, so this has to stay outside the locked block.
        dropped->SetSessionsObserver({});
    }
}

void SidePanelWidgetManager::NotifySessionReady(const SessionPtr& session)
{
    // The hooks run on a copy without the lock, so a widget may attach the session from within
    // OnNewSession. A widget that holds no session gets neither call.
    for (const auto& widget : Snapshot()) {
        if (widget->HasSession(session))
            widget->OnSessionNotification(session);
        else if (widget->HasSessions())
            widget->OnNewSession(session);
    }
}

void SidePanelWidgetManager::RefreshWidgets(uint32_t type, int value)
{
    // The type is a mask here: 1 | 8 refreshes chat and video widgets alike, and 0 reaches none.
    for (const auto& widget : GetWidgets(type))
        if (const auto view = ViewBridgeOf(widget))
            view->UpdateView(value);
}

void SidePanelWidgetManager::RefreshSessionWidgets(uint32_t type, const SessionPtr& session)
{
    for (const auto& widget : GetSessionWidgets(session, type))
        if (const auto view = ViewBridgeOf(widget))
            view->UpdateView(-1);
}

void SidePanelWidgetManager::RestoreClientWidget(const WidgetPtr& widget, const SessionPtr& newSession,
                                                 const SessionPtr& replaced)
{
    const auto model = ModelOf(widget);
    if (!model) {
        rdhelper::Log(L"widget null in RestoreClientWidget(). Nothing restored.", 100);
        return;
    }
    model->SetSCBType(kSideControlling);
    const auto newControl = newSession ? newSession->GetControl().lock() : nullptr;
    const auto view = ViewBridgeOf(widget);
    if (view) {
        // The old panel is reached through the view's control, so the view has to leave it before
        // SetControl puts the new one in its place.
        if (const auto current = view->GetControl())
            current->RemoveWidget(view);
        if (newControl)
            view->SetControl(newControl);
    }
    if (!model->HasSession(newSession))
        model->AddSession(newSession, replaced);
    // Placed last, so that the new panel receives a view whose control and session are already the
    // new ones.
    if (newControl && view)
        newControl->AddWidget(view, false);
}

void SidePanelWidgetManager::RestoreServerWidget(bool activate, const WidgetPtr& widget, bool attachToAll,
                                                 const SessionPtr& newSession, const SessionPtr& replaced)
{
    const auto model = ModelOf(widget);
    if (!model) {
        rdhelper::Log(L"CWidgetManager::RestoreServerWidget(): Widget is NULL - Nothing restored.", 100);
        return;
    }
    // Restoring does not create the server control. Without one the call ends here, before the
    // widget's side or sessions change.
    const auto panel = CServerControl::GetInstanceIfCreated();
    if (!panel)
        return;
    model->SetSCBType(kSideIncoming);
    const auto view = ViewBridgeOf(widget);
    // A panel that already has a widget of this type does not get a second one; the steps below
    // still run for this widget.
    if (!panel->HasWidgetOfType(model->GetWidgetType()) && view) {
        panel->AddWidget(view, false);
        panel->ApplyWidgetOrder();
    }
    if (!view) {
        rdhelper::Log(L"Widget is not of RDWidgetView type. Widge not shown.", 100);
        return;
    }
    if (const auto newControl = newSession ? newSession->GetControl().lock() : nullptr)
        view->SetControl(newControl);
    if (activate)
        ActivateWidget(widget, kActivateFlashIfExpanded | kActivateFlashIfUnhidden);
    if (panel->IsMinimized())
        panel->ShowControl();
    // In -1 every bit is set, so the mask leaves out no kind of session. Without attachToAll only
    // the new session is attached, in place of the replaced one.
    if (attachToAll)
        AttachBySessionMask(model, -1, newSession, replaced);
    else if (!model->HasSession(newSession))
        model->AddSession(newSession, replaced);
}

void SidePanelWidgetManager::MoveWidget(const WidgetPtr& widget, const SessionPtr& session,
                                        const SessionPtr& firstSession)
{
    if (!session)
        return;
    // The session's side picks the path, and firstSession is passed on as the one to be replaced.
    // On the incoming side the widget is moved without being activated and without being attached
    // to the host's other sessions.
    if (session->GetSessionSide() == kSideControlling)
        RestoreClientWidget(widget, session, firstSession);
    else
        RestoreServerWidget(false, widget, false, session, firstSession);
}

} // namespace rdgui
