#include "ui/qt/widgets/QtVideoWidget.h"

#include "core/Logging.h"
#include "gui/host/CServerClientBaseGUI.h"
#include "media/CCamera.h"
#include "media/CMediaManager.h"
#include "media/VideoWidgetCamera.h"
#include "media/video/CVideoFrame.h"
#include "session/CConnectParam.h"
#include "session/CParticipantManager.h"
#include "ui/qt/widgets/QtVideoView.h"
#include "ui/qt/widgets/QtVideoWidgetRegistration.h"
#include "gui/widgets/SidePanelWidgetManager.h"

#include <cstring>
#include <utility>

namespace rdgui {

namespace {
// The playback view is asked for as the frame sinks ask for a session's video widget.
constexpr uint8_t kPlaybackInFront = 0, kPlaybackExpand = 1, kPlaybackActivate = 1, kPlaybackFailIfPending = 0;
} // namespace

QImage ImageOfVideoFrame(const rdmultimedia::CVideoFrame& frame)
{
    // One surface per delivering thread, kept from picture to picture: a stream of pictures
    // allocates it once.
    thread_local rdmultimedia::CVideoFrame rgb(rdmultimedia::RDC_RGB_32);
    return ImageOfVideoFrame(frame, rgb);
}

QImage ImageOfVideoFrame(const rdmultimedia::CVideoFrame& frame, rdmultimedia::CVideoFrame& rgb)
{
    if (!rgb.ConvertFrom(frame))
        return {};
    const int width = static_cast<int>(rgb.GetWidth());
    const int height = static_cast<int>(rgb.GetHeight());
    const int64_t stride = rgb.GetStride();
    const int64_t rowBytes = int64_t(width) * 4;
    // RGB pictures lie bottom-up (a negative stride from the top row at the buffer's end).
    if (width <= 0 || height <= 0 || !rgb.GetData() || (stride < 0 ? -stride : stride) < rowBytes ||
        uint64_t(rgb.GetDataSize()) < uint64_t(rowBytes) * uint64_t(height))
        return {};
    // Bytes B, G, R, unused are Qt's RGB32 on a little-endian machine, once the unused byte is
    // 0xff: Qt draws the picture black where it is 0.
    QImage image(width, height, QImage::Format_RGB32);
    for (int row = 0; row < height; ++row) {
        auto* line = reinterpret_cast<uint32_t*>(image.scanLine(row));
        std::memcpy(line, rgb.GetData() + int64_t(row) * stride, size_t(rowBytes));
        for (int column = 0; column < width; ++column)
            line[column] |= 0xff000000u;
    }
    return image;
}

std::shared_ptr<QtVideoWidget> QtVideoWidget::Create(const std::shared_ptr<CServerClientBaseGUI>& session,
                                                     std::function<void()> stopped)
{
    std::shared_ptr<QtVideoWidget> widget(new QtVideoWidget(session, std::move(stopped)));
    widget->Start();
    return widget;
}

QtVideoWidget::QtVideoWidget(const std::shared_ptr<CServerClientBaseGUI>& session, std::function<void()> stopped)
    : m_stopped(std::move(stopped)), m_session(session)
{
}

QtVideoWidget::~QtVideoWidget()
{
    // The last holder may be a receiving channel's or the capture's thread, which the capture
    // cannot be stopped on.
    if (m_camera && !CMainThreadCall::IsMainThread())
        CMainThreadCall::Post([camera = std::shared_ptr<rdmultimedia::VideoWidgetCamera>(std::move(m_camera))] {
            camera->Stop();
        });
    Stop();
    if (m_view) {
        if (CMainThreadCall::IsMainThread())
            delete m_view.data();
        else
            m_view->deleteLater();
    }
}

bool QtVideoWidget::IsStopped() const
{
    std::lock_guard lock(m_lock);
    return m_isStopped;
}

void QtVideoWidget::Start()
{
    m_view = new QtVideoView;
    m_view->setAttribute(Qt::WA_DeleteOnClose, false);
    const std::weak_ptr<QtVideoWidget> weak = weak_from_this();
    QObject::connect(m_view, &QtVideoView::closed, m_view, [weak] {
        if (const auto self = weak.lock())
            self->Stop();
    });
    QObject::connect(m_view, &QtVideoView::cameraChosen, m_view, [weak](bool start) {
        const auto self = weak.lock();
        if (!self)
            return;
        if (start)
            self->StartOwnCamera();
        else
            self->StopOwnCamera();
    });
    m_selfView = std::make_unique<rdmultimedia::CMediaCallbackHandle>(rdmultimedia::CMediaManager::GetInstance());
    m_selfView->SetCallback([weak](const rdmultimedia::CallbackDescriptor& event) {
        const auto self = weak.lock();
        if (!self)
            return;
        if (event.type == rdmultimedia::CallbackDescriptor::kSelfView && event.data)
            self->ShowSelfFrame(*std::static_pointer_cast<rdmultimedia::CVideoFrame>(event.data));
        else if (event.type == rdmultimedia::CallbackDescriptor::kCameraFlags)
            self->OnCameraFlags(event.IntValue());
    });
    if (IsPlayback())
        m_view->setCameraChoice(false);
}

bool QtVideoWidget::IsPlayback() const
{
    const auto session = m_session.lock();
    const auto& params = session ? session->GetConnectParam() : nullptr;
    return params && params->GetConnectionMode() == rdshared::CConnectParam::ModeSessionPlayer;
}

void QtVideoWidget::OnCameraFlags(int32_t flags)
{
    // The camera tells its flags whenever it is asked for: only a change is news.
    {
        std::lock_guard lock(m_lock);
        if (m_isStopped || m_cameraFlags == flags)
            return;
        m_cameraFlags = flags;
    }
    if (flags & rdmultimedia::CCamera::kFlagNoDevice)
        RD_LOG(rdhelper::LogLevel::Info, L"Video Widget: no camera found.");
    else if (flags & rdmultimedia::CCamera::kFlagPaused)
        RD_LOG(rdhelper::LogLevel::Info, L"Video Widget: failed to init.");
    const std::weak_ptr<QtVideoWidget> weak = weak_from_this();
    CMainThreadCall::RunOrPost([weak, flags] {
        const auto self = weak.lock();
        if (self && self->m_view)
            self->m_view->showCameraStatus(flags);
    });
}

void QtVideoWidget::StartOwnCamera()
{
    if (m_camera || IsStopped() || IsPlayback())
        return;
    const auto session = m_session.lock();
    if (!session)
        return;
    m_camera = std::make_unique<rdmultimedia::VideoWidgetCamera>(session);
    if (m_view)
        m_view->setCameraRunning(true);
}

void QtVideoWidget::StopOwnCamera()
{
    if (m_camera) {
        m_camera->Stop();
        m_camera.reset();
    }
    if (m_view)
        m_view->setCameraRunning(false);
}

void QtVideoWidget::Stop()
{
    std::map<uint64_t, std::shared_ptr<HandOff>> handOffs;
    {
        std::lock_guard lock(m_lock);
        if (m_isStopped)
            return;
        m_isStopped = true;
        handOffs.swap(m_handOffs);
        m_surfaces.clear();
    }
    for (const auto& [participant, handOff] : handOffs)
        handOff->Close();
    // The view may be going on another thread: only the camera stops here.
    if (m_camera) {
        m_camera->Stop();
        m_camera.reset();
    }
    // Waits for nothing: a self-view callback already copied runs on with a widget that drops it.
    m_selfView.reset();
    if (m_stopped)
        m_stopped();
}

void QtVideoWidget::ShowView()
{
    if (m_view)
        m_view->show();
}

void QtVideoWidget::Activate(uint32_t)
{
    if (!m_view)
        return;
    m_view->show();
    m_view->raise();
    m_view->activateWindow();
}

std::shared_ptr<QtVideoWidget::HandOff> QtVideoWidget::HandOffFor(uint64_t participant)
{
    std::lock_guard lock(m_lock);
    if (m_isStopped)
        return nullptr;
    auto& handOff = m_handOffs[participant];
    if (!handOff) {
        const std::weak_ptr<QtVideoWidget> weak = weak_from_this();
        handOff = HandOff::Create([weak, participant](QImage& image) {
            const auto self = weak.lock();
            if (self && self->m_view)
                self->m_view->showImage(participant, image);
        });
    }
    return handOff;
}

struct QtVideoWidget::Surface {
    std::mutex lock;
    rdmultimedia::CVideoFrame rgb{rdmultimedia::RDC_RGB_32};
};

void QtVideoWidget::ShowImage(uint64_t tile, const rdmultimedia::CVideoFrame& frame)
{
    const auto handOff = HandOffFor(tile);
    if (!handOff)
        return;
    std::shared_ptr<Surface> surface;
    {
        std::lock_guard lock(m_lock);
        if (m_isStopped)
            return;
        auto& slot = m_surfaces[tile];
        if (!slot)
            slot = std::make_shared<Surface>();
        surface = slot;
    }
    QImage image;
    {
        std::lock_guard lock(surface->lock);
        image = ImageOfVideoFrame(frame, surface->rgb);
    }
    if (!image.isNull())
        handOff->Put(std::move(image));
}

void QtVideoWidget::ShowParticipantFrame(const std::shared_ptr<rdmultimedia::CVideoFrame>& frame,
                                         const std::shared_ptr<rdmultimedia::IVideoCodec>&,
                                         const std::shared_ptr<CServerClientBaseGUI>&, uint64_t participant)
{
    // The self view's key is not a participant's.
    if (frame && participant != QtVideoView::kSelfView)
        ShowImage(participant, *frame);
}

void QtVideoWidget::ShowSelfFrame(const rdmultimedia::CVideoFrame& frame) { ShowImage(QtVideoView::kSelfView, frame); }

void QtVideoWidget::ShowVideoFrame(const std::shared_ptr<rdmultimedia::CVideoFrame>& frame,
                                   const std::shared_ptr<rdmultimedia::IVideoCodec>&, uint64_t participant,
                                   bool ownVideo)
{
    if (!frame)
        return;
    if (ownVideo)
        ShowImage(QtVideoView::kSelfView, *frame);
    else if (participant != QtVideoView::kSelfView)
        ShowImage(participant, *frame);
}

void QtVideoWidget::StopVideo(uint64_t participant)
{
    // The self view's tile stays, with the recording's last picture of its own camera.
    if (participant != QtVideoView::kSelfView)
        RemoveParticipantTile(participant);
}

void QtVideoWidget::AddParticipantTile(uint64_t participant)
{
    // The partner's account as the session's participant list names it: its picture waits in the tile.
    uint32_t accountId = 0;
    std::string pictureUrl;
    if (const auto session = m_session.lock())
        if (const auto participants = session->GetParticipantManager()) {
            const rdhelper::CParticipant record = participants->GetParticipant(
                rdhelper::ParticipantIdentifier(uint32_t(participant), int32_t(uint32_t(participant >> 32))));
            accountId = record.GetAccountId().value_or(0);
            pictureUrl = record.GetPictureBaseUrl();
        }
    const std::weak_ptr<QtVideoWidget> weak = weak_from_this();
    CMainThreadCall::RunOrPost([weak, participant, accountId, pictureUrl] {
        const auto self = weak.lock();
        if (!self || !self->m_view || participant == QtVideoView::kSelfView)
            return;
        self->m_view->addTile(participant);
        if (accountId != 0)
            self->m_view->setTilePerson(participant, accountId, QString::fromStdString(pictureUrl));
    });
}

void QtVideoWidget::RemoveParticipantTile(uint64_t participant)
{
    std::shared_ptr<HandOff> handOff;
    {
        std::lock_guard lock(m_lock);
        const auto found = m_handOffs.find(participant);
        if (found != m_handOffs.end()) {
            handOff = found->second;
            m_handOffs.erase(found);
        }
        m_surfaces.erase(participant);
    }
    if (handOff)
        handOff->Close();
    const std::weak_ptr<QtVideoWidget> weak = weak_from_this();
    CMainThreadCall::RunOrPost([weak, participant] {
        const auto self = weak.lock();
        if (self && self->m_view)
            self->m_view->removeTile(participant);
    });
}

QtVideoWidgetManager::QtVideoWidgetManager(std::shared_ptr<CWidgetManager> others)
    : m_others(others ? std::move(others) : SidePanelWidgetManager::GetInstance())
{
}

CWidgetManager::WidgetPtr QtVideoWidgetManager::FindWidget(uint32_t type, const SessionPtr& session)
{
    if (type != IRDWidgetVideo::kType)
        return m_others->FindWidget(type, session);
    if (!session)
        return nullptr;
    std::lock_guard lock(m_lock);
    const auto found = m_widgets.find(SessionKey(session));
    return found == m_widgets.end() || found->second->IsStopped() ? nullptr : found->second;
}

CWidgetManager::WidgetPtr QtVideoWidgetManager::RequestClientWidget(uint32_t type, const SessionPtr& session, uint8_t a,
                                                                    uint8_t b, uint8_t c, uint8_t d)
{
    if (type != IRDWidgetVideo::kType)
        return m_others->RequestClientWidget(type, session, a, b, c, d);
    if (!session)
        return nullptr;
    WidgetPtr made;
    const SessionKey key = session;
    CMainThreadCall::RunAndWait([&] {
        if ((made = FindWidget(type, session)))
            return;
        const std::weak_ptr<QtVideoWidgetManager> weak = weak_from_this();
        auto widget = QtVideoWidget::Create(session, [weak, key] {
            CMainThreadCall::Post([weak, key] {
                const auto self = weak.lock();
                if (!self)
                    return;
                std::shared_ptr<QtVideoWidget> gone;
                std::lock_guard lock(self->m_lock);
                const auto found = self->m_widgets.find(key);
                if (found != self->m_widgets.end() && found->second->IsStopped()) {
                    gone = std::move(found->second);
                    self->m_widgets.erase(found);
                }
            });
        });
        std::shared_ptr<QtVideoWidget> stopped;
        std::lock_guard lock(m_lock);
        // A stopped one whose removal is still queued goes now.
        stopped = std::exchange(m_widgets[key], widget);
        made = widget;
    });
    return made;
}

std::vector<CWidgetManager::WidgetPtr> QtVideoWidgetManager::GetSessionWidgets(const SessionPtr& session,
                                                                                uint32_t typeMask)
{
    std::vector<WidgetPtr> widgets = m_others->GetSessionWidgets(session, typeMask);
    if (typeMask & IRDWidgetVideo::kType)
        if (auto widget = FindWidget(IRDWidgetVideo::kType, session))
            widgets.push_back(std::move(widget));
    return widgets;
}

void QtVideoWidgetManager::ActivateWidget(const WidgetPtr& widget, uint32_t flags)
{
    if (std::dynamic_pointer_cast<QtVideoWidget>(widget))
        widget->Activate(flags);
    else
        m_others->ActivateWidget(widget, flags);
}

bool QtVideoWidgetManager::MakesWidgets(uint32_t type) const
{
    return type == IRDWidgetVideo::kType || m_others->MakesWidgets(type);
}

CWidgetManager::WidgetPtr QtVideoWidgetManager::QueryServerWidget(uint32_t type, const std::shared_ptr<IControl>& control,
                                                                  const SessionPtr& session, bool activate,
                                                                  bool collapsed, bool reuse, bool inFront,
                                                                  int32_t sessionMask, bool hidden)
{
    if (type == IRDWidgetVideo::kType)
        return CWidgetManager::QueryServerWidget(type, control, session, activate, collapsed, reuse, inFront,
                                                 sessionMask, hidden);
    return m_others->QueryServerWidget(type, control, session, activate, collapsed, reuse, inFront, sessionMask,
                                       hidden);
}

void QtVideoWidgetManager::RemoveSessionFromWidgets(uint32_t type, const SessionPtr& session)
{
    m_others->RemoveSessionFromWidgets(type, session);
}

void QtVideoWidgetManager::MoveWidget(const WidgetPtr& widget, const SessionPtr& session,
                                      const SessionPtr& firstSession)
{
    if (!std::dynamic_pointer_cast<QtVideoWidget>(widget))
        m_others->MoveWidget(widget, session, firstSession);
}

std::shared_ptr<rdmultimedia::IVideoPlaybackTarget> QtVideoWidgetManager::PlaybackTarget(const SessionPtr& session)
{
    const auto& params = session ? session->GetConnectParam() : nullptr;
    if (!params || params->GetConnectionMode() != rdshared::CConnectParam::ModeSessionPlayer)
        return nullptr;
    auto widget = std::dynamic_pointer_cast<QtVideoWidget>(
        RequestClientWidget(IRDWidgetVideo::kType, session, kPlaybackInFront, kPlaybackExpand, kPlaybackActivate,
                            kPlaybackFailIfPending));
    if (widget)
        CMainThreadCall::RunOrPost([widget] { widget->ShowView(); });
    return widget;
}

void RegisterQtVideoWidgets()
{
    if (CWidgetManager::GetInstance())
        return;
    const auto manager = std::make_shared<QtVideoWidgetManager>();
    CWidgetManager::SetInstance(manager);
    // The manager may go before the last channel asks: the lookup holds it weakly.
    rdmultimedia::IVideoPlaybackTarget::SetLookup(
        [weak = std::weak_ptr<QtVideoWidgetManager>(manager)](const rdmultimedia::IVideoPlaybackTarget::SessionPtr& session)
            -> std::shared_ptr<rdmultimedia::IVideoPlaybackTarget> {
            const auto self = weak.lock();
            return self ? self->PlaybackTarget(std::dynamic_pointer_cast<CServerClientBaseGUI>(session)) : nullptr;
        });
}

void UnregisterQtVideoWidgets()
{
    if (!std::dynamic_pointer_cast<QtVideoWidgetManager>(CWidgetManager::GetInstance()))
        return;
    rdmultimedia::IVideoPlaybackTarget::SetLookup(nullptr);
    CWidgetManager::SetInstance(nullptr);
}

} // namespace rdgui
