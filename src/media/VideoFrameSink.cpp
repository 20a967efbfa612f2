#include "media/VideoFrameSink.h"

#include "gui/remote/CWidgetManager.h"
#include "gui/remote/IRDWidgetVideo.h"
#include "ui/kit/CMainThreadCall.h"

#include <mutex>
#include <utility>

namespace rdmultimedia {

namespace {
std::mutex g_factoryLock;
VideoFrameSink::Factory g_factory;
std::shared_ptr<rdgui::IRDWidgetVideo> FindVideoWidget(const IVideoFrameSink::SessionPtr& session)
{
    const auto manager = rdgui::CWidgetManager::GetInstance();
    if (!manager || !session)
        return nullptr;
    return std::dynamic_pointer_cast<rdgui::IRDWidgetVideo>(manager->FindWidget(rdgui::IRDWidgetVideo::kType, session));
}

} // namespace

void CVideoFrameSinkToVideoWidget::SetSession(const SessionPtr& session)
{
    if (!rdgui::CMainThreadCall::IsMainThread()) {
        rdgui::CMainThreadCall::Post([self = shared_from_this(), session] { self->SetSession(session); });
        return;
    }
    {
        std::lock_guard lock(m_lock);
        if (!session || session == m_session)
            return;
        m_session = session;
    }
    const auto manager = rdgui::CWidgetManager::GetInstance();
    if (!manager)
        return;
    auto widget = manager->FindWidget(rdgui::IRDWidgetVideo::kType, session);
    if (!widget) {
        widget = manager->RequestClientWidget(rdgui::IRDWidgetVideo::kType, session, 0, 1, 1, 0);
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
    return m_session;
}

void CVideoFrameSinkToVideoWidget::OnVideoFrame(const std::shared_ptr<CVideoFrame>& frame,
                                                const std::shared_ptr<IVideoCodec>& codec)
{
    const auto session = GetSession();
    if (const auto widget = FindVideoWidget(session))
        widget->ShowParticipantFrame(frame, codec, session, m_participant);
}

void CVideoFrameSinkToVideoWidget::OnVideoStopped()
{
    if (const auto widget = FindVideoWidget(GetSession()))
        widget->RemoveParticipantTile(m_participant);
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

void VideoFrameSink::SetFactory(Factory factory)
{
    std::lock_guard lock(g_factoryLock);
    g_factory = std::move(factory);
}

std::shared_ptr<VideoFrameSink> VideoFrameSink::Create(Target target, const std::shared_ptr<rdshared::CConnectParam>& params,
                                                       const SessionReference& session,
                                                       const rdhelper::BCommand& parameters)
{
    Factory factory;
    {
        std::lock_guard lock(g_factoryLock);
        factory = g_factory;
    }
    return factory ? factory(target, params, session, parameters) : nullptr;
}

} // namespace rdmultimedia
