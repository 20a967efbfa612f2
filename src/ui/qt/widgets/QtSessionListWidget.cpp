/*
 * Joins the session list's widget to its Qt content through a mediator. The widget's calls on the
 * panel go to the mediator, which passes row changes straight to the view and keeps header
 * settings in a struct that it applies as a whole. Clicks travel the other way, from the view's
 * signals and decision callback to the widget. The view can appear later than the first calls, so
 * CreateContentWidget replays the widget's entries and waiting people, then hands the view to the
 * mediator and applies the header.
 */
#include "ui/qt/widgets/QtSessionListWidget.h"

#include "gui/host/CServerClientBaseGUI.h"
#include "gui/widgets/RDWidgetMediator.h"
#include "gui/widgets/RDWidgetType.h"
#include "gui/widgets/WidgetClassRegistry.h"
#include "session/CConnectParam.h"
#include "ui/qt/widgets/QtSessionListView.h"
#include "ui/widgets/ISessionListPanel.h"

#include <QPointer>

namespace rdgui {

namespace {

// The panel the widget drives: the content view, once the frame made it. What the header is told
// before the content exists is kept and handed to it then.
class QtSessionListMediator : public RDWidgetMediator, public ISessionListPanel {
public:
    using RDWidgetMediator::RDWidgetMediator;

    // Without a view the call is dropped, not queued: the widget's own entries are read when the
    // content is made.
    void AddEntry(std::shared_ptr<ISessionListParticipantEntry> entry) override
    {
        if (view)
            view->AddEntry(entry);
    }
    void RemoveEntry(const rdhelper::ParticipantIdentifier& id) override
    {
        if (view)
            view->RemoveEntry(id);
    }
    void ReloadEntries() override
    {
        if (view)
            view->ReloadEntries();
    }
    void SetMeetingIdShown(bool shown) override
    {
        // Stored even while there is no view, since Apply returns early then and the value has to
        // last until the content is made.
        header.meetingIdShown = shown;
        Apply();
    }
    void SetMeetingPasswordShown(bool shown) override
    {
        header.passwordShown = shown;
        Apply();
    }
    void SetInviteButtonShown(bool shown) override
    {
        header.inviteShown = shown;
        Apply();
    }
    void SetMeetingLockButtonShown(bool shown) override
    {
        header.lockShown = shown;
        Apply();
    }
    void SetMeetingLocked(bool locked) override
    {
        header.locked = locked;
        Apply();
    }
    void TitleDidChange() override {}
    void AddPendingParticipant(const rdhelper::ParticipantIdentifier& id,
                               const rdclientbase::PendingParticipant& person) override
    {
        if (view)
            view->AddPendingParticipant(id, person);
    }
    void RemovePendingParticipant(const rdhelper::ParticipantIdentifier& id) override
    {
        if (view)
            view->RemovePendingParticipant(id);
    }

    // Pushes the whole header, whichever setting changed. The ID and password texts are read from
    // the widget anew on each call and not kept here, so a changed text reaches the labels with
    // the next Apply.
    void Apply()
    {
        if (!view)
            return;
        // The cast gives null when the widget is gone or of another class; the labels then get
        // empty texts.
        auto* widget = dynamic_cast<QtSessionListWidget*>(View().get());
        view->SetMeetingIdShown(header.meetingIdShown,
                                widget ? QString::fromStdWString(widget->GetMeetingIdText()) : QString());
        view->SetMeetingPasswordShown(header.passwordShown,
                                      widget ? QString::fromStdWString(widget->GetMeetingPassword()) : QString());
        view->SetInviteButtonShown(header.inviteShown);
        view->SetMeetingLockButtonShown(header.lockShown);
        view->SetMeetingLocked(header.locked);
    }

    // Turns null by itself when Qt deletes the view, which is what makes the checks above enough
    // after the content went.
    QPointer<QtSessionListView> view;
    struct Header {
        bool meetingIdShown = false;
        bool passwordShown = false;
        bool inviteShown = false;
        bool lockShown = false;
        bool locked = false;
    } header;
};

} // namespace

QtSessionListWidget::~QtSessionListWidget() = default;

void QtSessionListWidget::Register()
{
    WidgetClassRegistry::Instance().Register(WidgetTypeSessionList, [](const auto& control, const auto&, bool collapsed) {
        return std::make_shared<QtSessionListWidget>(control, collapsed);
    });
}

void QtSessionListWidget::Unregister() { WidgetClassRegistry::Instance().Unregister(WidgetTypeSessionList); }

std::shared_ptr<RDWidgetMediator> QtSessionListWidget::CreateMediator()
{
    return std::make_shared<QtSessionListMediator>(LockViewSelf());
}

// The view is made without a parent, so the caller has to take it over.
QWidget* QtSessionListWidget::CreateContentWidget()
{
    const SessionPtr first = GetFirstSession();
    const auto& params = first ? first->GetConnectParam() : nullptr;
    // Connection mode 0 stands in when there is no session or it has no parameters.
    auto* view = new QtSessionListView(params ? params->GetConnectionMode() : 0);
    // The callbacks live as long as the view. A weak pointer keeps them from holding the widget
    // alive, and a click after the widget went does nothing.
    const std::weak_ptr<RDWidgetModel> weak = GetWeakSelf();
    const auto widget = [weak]() -> std::shared_ptr<QtSessionListWidget> {
        return std::dynamic_pointer_cast<QtSessionListWidget>(weak.lock());
    };
    // The view is also the connection's context object, so the connection ends with it.
    QObject::connect(view, &QtSessionListView::inviteRequested, view, [widget] {
        if (const auto self = widget())
            self->InviteParticipants();
    });
    QObject::connect(view, &QtSessionListView::lockRequested, view, [widget](bool lock) {
        if (const auto self = widget())
            self->ChangeMeetingLockedSetting(lock);
    });
    view->SetDecision([widget](const rdhelper::ParticipantIdentifier& id, bool admit) {
        if (const auto self = widget())
            self->DecidePendingParticipant(id, admit);
    });
    // What came before the content existed.
    for (const EntryPtr& entry : GetEntries())
        view->AddEntry(entry);
    for (const auto& [id, person] : GetPendingParticipants())
        view->AddPendingParticipant(id, person);
    if (const auto mediator = std::dynamic_pointer_cast<QtSessionListMediator>(GetMediator())) {
        // Set before Apply, which does nothing without a view. Coming after the replay above, it
        // also means that the rows are in place before the mediator forwards any change.
        mediator->view = view;
        mediator->Apply();
    }
    return view;
}

// Null too when the mediator is missing or of another class.
QtSessionListView* QtSessionListWidget::View() const
{
    const auto mediator = std::dynamic_pointer_cast<QtSessionListMediator>(GetMediator());
    return mediator ? mediator->view.data() : nullptr;
}

void RegisterQtSessionListWidgets() { QtSessionListWidget::Register(); }
void UnregisterQtSessionListWidgets() { QtSessionListWidget::Unregister(); }

} // namespace rdgui
