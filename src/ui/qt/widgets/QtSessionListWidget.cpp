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

// The panel the widget drives: the content view, once the frame made it.
class QtSessionListMediator : public RDWidgetMediator, public ISessionListPanel {
public:
    using RDWidgetMediator::RDWidgetMediator;

    void AddEntry(const std::shared_ptr<ISessionListParticipantEntry>& entry) override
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
    void SetMeetingIdShown(bool) override {}
    void SetMeetingPasswordShown(bool) override {}
    void SetInviteButtonShown(bool shown) override
    {
        inviteShown = shown;
        if (view)
            view->SetInviteButtonShown(shown);
    }
    void SetMeetingLockButtonShown(bool) override {}
    void SetMeetingLocked(bool locked) override
    {
        if (view)
            view->SetMeetingLocked(locked);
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

    QPointer<QtSessionListView> view;
    // What the header showed before the content existed.
    bool inviteShown = false;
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

QWidget* QtSessionListWidget::CreateContentWidget()
{
    const SessionPtr first = GetFirstSession();
    const auto& params = first ? first->GetConnectParam() : nullptr;
    auto* view = new QtSessionListView(params ? params->GetConnectionMode() : 0);
    if (const auto mediator = std::dynamic_pointer_cast<QtSessionListMediator>(GetMediator())) {
        mediator->view = view;
        view->SetInviteButtonShown(mediator->inviteShown);
    }
    const std::weak_ptr<RDWidgetModel> weak = GetWeakSelf();
    QObject::connect(view, &QtSessionListView::inviteRequested, view, [weak] {
        if (const auto self = weak.lock())
            if (auto* widget = dynamic_cast<QtSessionListWidget*>(self.get()))
                widget->InviteParticipants();
    });
    // Rows that came before the content existed.
    for (const EntryPtr& entry : GetEntries())
        view->AddEntry(entry);
    return view;
}

QtSessionListView* QtSessionListWidget::View() const
{
    const auto mediator = std::dynamic_pointer_cast<QtSessionListMediator>(GetMediator());
    return mediator ? mediator->view.data() : nullptr;
}

void RegisterQtSessionListWidgets() { QtSessionListWidget::Register(); }
void UnregisterQtSessionListWidgets() { QtSessionListWidget::Unregister(); }

} // namespace rdgui
