#include "ui/qt/widgets/QtVideoWidget.h"

#include "core/Logging.h"
#include "gui/buddy/CBListItem.h"
#include "gui/meeting/MailUtil.h"
#include "gui/buddy/CBListRoot.h"
#include "gui/host/CServerClientBaseGUI.h"
#include "gui/shell/GuiSingletons.h"
#include "gui/shell/LocalizedStrings.h"
#include "gui/remote/CWidgetManager.h"
#include "gui/widgets/VideoWidgetMediator.h"
#include "gui/widgets/WidgetClassRegistry.h"
#include "media/CMediaManager.h"
#include "media/video/CVideoFrame.h"
#include "session/CConnectParam.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/qt/widgets/QtVideoInvitePopover.h"
#include "ui/qt/widgets/QtVideoWidgetRegistration.h"
#include "ui/qt/widgets/QtVideoTiles.h"
#include "ui/qt/widgets/QtVideoWidgetView.h"
#include "ui/qt/widgets/QtWidgetFrame.h"

#include <QCursor>
#include <QMenu>

namespace rdgui {

namespace {
// The playback view is asked for as the frame sinks ask for a session's video widget.
constexpr uint8_t kPlaybackInFront = 0, kPlaybackExpand = 1, kPlaybackActivate = 1, kPlaybackFailIfPending = 0;

bool IsPlayerSession(const std::shared_ptr<CServerClientBaseGUI>& session)
{
    const auto& params = session ? session->GetConnectParam() : nullptr;
    return params && params->GetConnectionMode() == rdshared::CConnectParam::ModeSessionPlayer;
}

std::shared_ptr<rdmultimedia::IVideoPlaybackTarget> PlaybackTargetOf(const std::shared_ptr<CServerClientBaseGUI>& session)
{
    const auto manager = CWidgetManager::GetInstance();
    if (!manager || !IsPlayerSession(session))
        return nullptr;
    auto widget = manager->FindWidget(VideoWidget::kType, session);
    if (!widget)
        widget = manager->RequestClientWidget(VideoWidget::kType, session, kPlaybackInFront, kPlaybackExpand,
                                              kPlaybackActivate, kPlaybackFailIfPending);
    return std::dynamic_pointer_cast<QtVideoWidget>(widget);
}
} // namespace

QtVideoWidget::QtVideoWidget(const std::shared_ptr<IControl>& control, bool collapsed) : VideoWidget(control, collapsed)
{
}

// The view belongs to the widget's frame, which goes with the mediator.
QtVideoWidget::~QtVideoWidget()
{
    // Waits for nothing: a self-view callback already copied runs on with a widget that has gone.
    m_selfView.reset();
}

void QtVideoWidget::Register()
{
    WidgetClassRegistry::Instance().Register(kType, [](const auto& control, const auto&, bool collapsed) {
        return std::make_shared<QtVideoWidget>(control, collapsed);
    });
}

void QtVideoWidget::Unregister() { WidgetClassRegistry::Instance().Unregister(kType); }

bool QtVideoWidget::IsPlayback() const { return IsPlayerSession(GetFirstSession()); }

void QtVideoWidget::Init()
{
    VideoWidget::Init();
    // A recording has no partner to show this computer's camera to.
    if (IsPlayback()) {
        SetSendingAllowed(false);
        return;
    }
    if (m_selfView)
        return;
    m_selfView = std::make_unique<rdmultimedia::CMediaCallbackHandle>(rdmultimedia::CMediaManager::GetInstance());
    const std::weak_ptr<RDWidgetModel> weak = GetWeakSelf();
    m_selfView->SetCallback([weak](const rdmultimedia::CallbackDescriptor& event) {
        const auto self = std::static_pointer_cast<QtVideoWidget>(weak.lock());
        if (!self)
            return;
        if (event.type == rdmultimedia::CallbackDescriptor::kSelfView && event.data)
            self->ShowCameraFrame(*std::static_pointer_cast<rdmultimedia::CVideoFrame>(event.data));
        else if (event.type == rdmultimedia::CallbackDescriptor::kCameraFlags)
            self->OnCameraFlags(event.IntValue());
    });
}

QWidget* QtVideoWidget::CreateContentWidget()
{
    auto* view = new QtVideoWidgetView;
    m_view = view;
    // The view's signals reach the widget weakly: the frame may outlive it.
    const std::weak_ptr<RDWidgetModel> weak = GetWeakSelf();
    const auto with = [weak](auto&& call) {
        return [weak, call](auto&&... arguments) {
            if (const auto self = std::static_pointer_cast<QtVideoWidget>(weak.lock()))
                call(*self, arguments...);
        };
    };
    QObject::connect(view, &QtVideoWidgetView::sendingChanged, view,
                     with([](QtVideoWidget& self, bool on) { self.SetSendingTriggered(on); }));
    QObject::connect(view->buttonBar(), &QtVideoButtonBar::shareScreen, view,
                     with([](QtVideoWidget& self) { self.ShareScreen(); }));
    QObject::connect(view, &QtVideoWidgetView::inviteRequested, view,
                     with([](QtVideoWidget& self, QWidget* anchor) { self.ShowInvitePopover(anchor); }));
    QObject::connect(view, &QtVideoWidgetView::cancelInvitation, view,
                     with([](QtVideoWidget& self, uint32_t request) { self.CancelInvitation(request); }));
    // The frame that holds the view says where it stands; a view that no frame holds yet is docked.
    const auto frameOf = [view]() -> QtWidgetFrame* {
        for (QWidget* parent = view->parentWidget(); parent; parent = parent->parentWidget())
            if (auto* frame = dynamic_cast<QtWidgetFrame*>(parent))
                return frame;
        return nullptr;
    };
    view->setDockedQuery([frameOf] {
        const QtWidgetFrame* frame = frameOf();
        return !frame || frame->IsDocked();
    });
    view->setCollapsed(IsCollapsed());
    QObject::connect(view, &QtVideoWidgetView::closeRequested, view, [frameOf] {
        if (QtWidgetFrame* frame = frameOf())
            frame->CloseWidget();
    });
    // The mediator tells the new view its tiles and the sending state at once.
    if (const auto mediator = GetVideoMediator())
        mediator->SetView(view->viewForMediator());
    return view;
}

void QtVideoWidget::ShowInvitePopover(QWidget* anchor)
{
    if (m_popover)
        m_popover->close();
    auto* popover = new QtVideoInvitePopover(IsAccountLoggedIn(), m_view);
    m_popover = popover;
    const std::weak_ptr<RDWidgetModel> weak = GetWeakSelf();
    const QPointer<QWidget> at(anchor);
    QObject::connect(popover, &QtVideoInvitePopover::inviteContact, popover, [weak, at] {
        if (const auto self = std::static_pointer_cast<QtVideoWidget>(weak.lock()))
            self->ShowContactChooser(at);
    });
    const auto compose = [weak](bool copy) {
        return [weak, copy] {
            if (const auto self = std::static_pointer_cast<QtVideoWidget>(weak.lock()))
                self->ComposeInvitation(copy);
        };
    };
    QObject::connect(popover, &QtVideoInvitePopover::sendMail, popover, compose(false));
    QObject::connect(popover, &QtVideoInvitePopover::copyToClipboard, popover, compose(true));
    popover->showAt(anchor);
}

void QtVideoWidget::ComposeInvitation(bool copyToClipboard)
{
    const auto session = GetFirstSession();
    const auto params = session ? session->GetConnectParam() : nullptr;
    if (!params)
        return;
    MailUtil::Shared()->ComposeVideoCallInvitation(rdhelper::MeetingIdentifier(params->MeetingID.ToString()),
                                                   params->Outgoing.MeetingPassword,
                                                   GetLocalizedWString(L"IDS_VIDEOCHAT_INVITE_DEFAULTSUBJECT"),
                                                   copyToClipboard);
}

namespace {

// A list of any length shows in a menu of this many at most.
constexpr std::size_t kMostChoices = 1024;

// The contacts and computers of the contacts list, in its order, groups opened.
void CollectInvitable(const std::shared_ptr<CBListItem>& item, std::vector<std::shared_ptr<CBListItem>>& found)
{
    if (!item || found.size() >= kMostChoices)
        return;
    const uint32_t type = item->GetType();
    if (type == CBListItem::Contact || (type == CBListItem::Computer && !item->IsOwnComputer())) {
        found.push_back(item);
        return;
    }
    for (uint32_t i = 0; i < item->GetChildCount(); ++i)
        CollectInvitable(item->GetChild(i), found);
}

} // namespace

QMenu* QtVideoWidget::ShowContactChooser(QWidget* anchor)
{
    if (m_chooser)
        m_chooser->close();
    auto* menu = new QMenu(m_view);
    menu->setObjectName(QStringLiteral("VideoInviteContacts"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    m_chooser = menu;
    std::vector<std::shared_ptr<CBListItem>> items;
    CollectInvitable(ListRootInstance.Get(), items);
    const std::weak_ptr<RDWidgetModel> weak = GetWeakSelf();
    for (const auto& item : items) {
        QAction* action = menu->addAction(QString::fromStdWString(item->GetDisplayName()));
        QObject::connect(action, &QAction::triggered, menu, [weak, item] {
            if (const auto self = std::static_pointer_cast<QtVideoWidget>(weak.lock()))
                self->InviteContact(*item);
        });
    }
    if (items.empty())
        menu->addAction(QString::fromStdWString(GetLocalizedWString(L"IDS_VIDEO_INVITE_NOBODY")))->setEnabled(false);
    menu->popup(anchor ? anchor->mapToGlobal(QPoint(0, anchor->height())) : QCursor::pos());
    return menu;
}

void QtVideoWidget::WidgetExpansionStateChanged()
{
    VideoWidget::WidgetExpansionStateChanged();
    if (m_view)
        m_view->setCollapsed(IsCollapsed());
}

void QtVideoWidget::StartOwnCamera()
{
    if (!IsPlayback())
        VideoWidget::StartOwnCamera();
}

void QtVideoWidget::ShowCameraFrame(const rdmultimedia::CVideoFrame& frame)
{
    // Converted on the capture's thread: the main thread only draws it.
    const auto mediator = GetVideoMediator();
    if (!mediator || !IsSendingAllowed())
        return;
    if (auto picture = m_cameraPictures.Make(frame))
        mediator->NewCameraPicture(std::move(picture));
}

void QtVideoWidget::OnCameraFlags(int32_t flags)
{
    // The camera tells its flags whenever it is asked for: only a change is news.
    {
        std::lock_guard lock(m_flagsLock);
        if (m_cameraFlags == flags)
            return;
        m_cameraFlags = flags;
    }
    OnCameraStatus(uint32_t(flags));
}

void QtVideoWidget::ShowVideoFrame(const std::shared_ptr<rdmultimedia::CVideoFrame>& frame,
                                   const std::shared_ptr<rdmultimedia::IVideoCodec>& codec, uint64_t participant, bool)
{
    // The recording's own camera has a tile as a partner's has: this computer sends nothing.
    AddParticipantTile(participant);
    NewFrame(frame, codec, participant);
}

void QtVideoWidget::StopVideo(uint64_t participant) { StopParticipantVideo(participant); }

void RegisterQtVideoWidgets()
{
    QtVideoWidget::Register();
    // The manager may go before the last channel asks: the lookup holds nothing of it.
    rdmultimedia::IVideoPlaybackTarget::SetLookup([](const rdmultimedia::IVideoPlaybackTarget::SessionPtr& session) {
        return PlaybackTargetOf(std::dynamic_pointer_cast<CServerClientBaseGUI>(session));
    });
}

void UnregisterQtVideoWidgets()
{
    rdmultimedia::IVideoPlaybackTarget::SetLookup(nullptr);
    QtVideoWidget::Unregister();
}

} // namespace rdgui
