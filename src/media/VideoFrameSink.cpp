#include "media/VideoFrameSink.h"

#include "gui/host/CServerClientBaseGUI.h"
#include "gui/host/CServerControl.h"
#include "gui/remote/CWidgetManager.h"
#include "gui/remote/IRDWidget.h"
#include "gui/remote/IRDWidgetVideo.h"
#include "ui/kit/CMainThreadCall.h"

#include <mutex>
#include <utility>

namespace rdmultimedia {

namespace {

// As the remote-control window's toolbar asks: not in front, expanded, activated; a server widget
// of any session kind, reused, shown.
constexpr uint8_t kInFront = 0, kExpand = 1, kActivate = 1, kFailIfPending = 0;
constexpr int32_t kAllSessionKinds = -1;

std::mutex g_lookupLock;
IVideoPlaybackTarget::Lookup g_lookup;

std::shared_ptr<rdgui::CServerClientBaseGUI> GuiSession(const IVideoFrameSink::SessionPtr& session)
{
    return std::dynamic_pointer_cast<rdgui::CServerClientBaseGUI>(session);
}

std::shared_ptr<rdgui::IRDWidgetVideo> FindVideoWidget(const std::shared_ptr<rdgui::CServerClientBaseGUI>& session)
{
    const auto manager = rdgui::CWidgetManager::GetInstance();
    if (!manager || !session)
        return nullptr;
    return std::dynamic_pointer_cast<rdgui::IRDWidgetVideo>(manager->FindWidget(rdgui::IRDWidgetVideo::kType, session));
}

} // namespace

void IVideoPlaybackTarget::SetLookup(Lookup lookup)
{
    std::lock_guard lock(g_lookupLock);
    g_lookup = std::move(lookup);
}

std::shared_ptr<IVideoPlaybackTarget> IVideoPlaybackTarget::Find(const SessionPtr& session)
{
    Lookup lookup;
    {
        std::lock_guard lock(g_lookupLock);
        lookup = g_lookup;
    }
    return lookup && session ? lookup(session) : nullptr;
}

void CVideoFrameSinkToVideoWidget::SetSession(const SessionPtr& session)
{
    if (!rdgui::CMainThreadCall::IsMainThread()) {
        rdgui::CMainThreadCall::Post([self = shared_from_this(), session] { self->SetSession(session); });
        return;
    }
    {
        std::lock_guard lock(m_lock);
        if (!session || session == m_session.lock())
            return;
        m_session = session;
    }
    const auto gui = GuiSession(session);
    const auto manager = rdgui::CWidgetManager::GetInstance();
    if (!manager || !gui)
        return;
    auto widget = manager->FindWidget(rdgui::IRDWidgetVideo::kType, gui);
    if (!widget) {
        // A controlling session asks for a client widget in its window, an incoming one for the host
        // panel's server widget; a session of neither side gets no widget.
        const uint32_t side = uint32_t(gui->GetSessionSide());
        if (side == rdgui::CServerClientBaseGUI::kSideControlling) {
            widget = manager->RequestClientWidget(rdgui::IRDWidgetVideo::kType, gui, kInFront, kExpand, kActivate,
                                                  kFailIfPending);
        } else if (side == rdgui::CServerClientBaseGUI::kSideIncoming) {
            std::shared_ptr<rdgui::IControl> control = gui->GetControl().lock();
            if (!control) {
                control = rdgui::CServerControl::GetInstance();
                gui->SetControl(control);
            }
            widget = manager->QueryServerWidget(rdgui::IRDWidgetVideo::kType, control, gui, true, false, true, false,
                                                kAllSessionKinds, false);
        }
        if (!widget)
            return;
        if (const auto video = std::dynamic_pointer_cast<rdgui::IRDWidgetVideo>(widget))
            video->AddParticipantTile(m_participant);
        manager->ActivateWidget(widget, rdgui::IRDWidget::kActivateExpandAndFlash);
    }
    widget->ShowView();
}

IVideoFrameSink::SessionPtr CVideoFrameSinkToVideoWidget::GetSession() const
{
    std::lock_guard lock(m_lock);
    return m_session.lock();
}

void CVideoFrameSinkToVideoWidget::OnVideoFrame(const std::shared_ptr<CVideoFrame>& frame,
                                                const std::shared_ptr<IVideoCodec>& codec)
{
    const auto session = GuiSession(GetSession());
    if (const auto widget = FindVideoWidget(session))
        widget->ShowParticipantFrame(frame, codec, session, m_participant);
}

void CVideoFrameSinkToVideoWidget::OnVideoStopped()
{
    if (const auto widget = FindVideoWidget(GuiSession(GetSession())))
        widget->StopParticipantVideo(m_participant);
}

void CVideoFrameSinkToSessionPlayer::OnVideoFrame(const std::shared_ptr<CVideoFrame>& frame,
                                                  const std::shared_ptr<IVideoCodec>& codec)
{
    if (const auto target = m_target.lock())
        target->ShowVideoFrame(frame, codec, m_participant, m_ownVideo);
}

void CVideoFrameSinkToSessionPlayer::OnVideoStopped()
{
    if (const auto target = m_target.lock())
        target->StopVideo(m_participant);
}

} // namespace rdmultimedia
