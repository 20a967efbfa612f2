#include "media/VideoWidgetCamera.h"

#include "core/BCommand.h"
#include "core/Logging.h"
#include "gui/host/CServerClientBaseGUI.h"
#include "gui/host/MultipleSessionManager.h"
#include "media/CCamera.h"
#include "media/CameraCapture.h"
#include "media/CameraFrameProcessor.h"
#include "media/MultiMediaChannels.h"
#include "media/video/CVideoCodecTheora.h"
#include "session/CPseudoSocket.h"
#include "settings/ISettings.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"

namespace rdmultimedia {

namespace {

int WidgetVideoQuality()
{
    const auto settings = rdshared::UserSettingsInstance.Get();
    return settings ? settings->GetInt(rdshared::UserSettingsKeys::MultiMedia_RemoteVideoQuality) : CCamera::kAdaptive;
}

void SendToWidgetSession(rdgui::CServerClientBaseGUI& session, rdhelper::BCommand& command)
{
    if (const auto& socket = session.GetSocket())
        socket->Send(command, rdgui::MultipleSessionManager::kSendClassMedia,
                     rdshared::CPseudoSocket::DestinationService, {}, 0);
}

} // namespace

VideoWidgetCamera::VideoWidgetCamera(const std::shared_ptr<rdgui::CServerClientBaseGUI>& session) : m_session(session)
{
    const int quality = WidgetVideoQuality();
    m_camera = CCamera::GetInstance(L"", quality);
    m_processor = std::make_shared<CameraFrameProcessor>(m_camera);
    m_capture = CameraCapture::Create();
    m_capture->SetFrameProcessor(m_processor);
    m_capture->SetQuality(quality);
    if (session)
        StartVideo(*session);
    m_capture->SetSending(true);
}

VideoWidgetCamera::~VideoWidgetCamera() { Stop(); }

void VideoWidgetCamera::StartVideo(rdgui::CServerClientBaseGUI& session)
{
    // The partner's video is allowed while the widget shows it.
    session.SetPermittedMultiMediaChannels(session.GetPermittedMultiMediaChannels() | MultiMediaChannels::kVideoChannel);
    // A partner that did not announce video could not decode it: the camera shows only here.
    if (!session.IsPartnerVideoSupported()) {
        RD_LOG(rdhelper::LogLevel::Info, L"Video Widget: Partner doesn't support Video");
        return;
    }
    // The partner's reports as a receiver of this camera count from now on.
    session.SetCameraActive(true);
    const uint32_t active = session.GetActiveMultiMediaChannels();
    if (!(active & MultiMediaChannels::kVideoChannel))
        session.SetEnabledMultiMediaChannels(active | MultiMediaChannels::kVideoChannel);
    // A camera that runs already has its parameters; a new one sends them with its first picture.
    if (const auto& socket = session.GetSocket())
        m_camera->SendParametersToSession(*socket);
}

void VideoWidgetCamera::StopVideo(rdgui::CServerClientBaseGUI& session)
{
    session.SetCameraActive(false);
    const uint32_t active = session.GetActiveMultiMediaChannels();
    if (!(active & MultiMediaChannels::kVideoChannel))
        return;
    rdhelper::BCommand stopped(CCamera::kTypeVideoStopped,
                               rdhelper::StreamSelector{CVideoCodecTheora::kVideoCommandValue});
    stopped.SetParamU8(CCamera::ParamStopped, CCamera::kStoppedValue);
    SendToWidgetSession(session, stopped);
    session.SetEnabledMultiMediaChannels(active & ~MultiMediaChannels::kVideoChannel);
}

void VideoWidgetCamera::Stop()
{
    if (!m_capture)
        return;
    m_capture->SetSending(false);
    m_capture->Stop();
    m_capture->SetFrameProcessor(nullptr);
    m_capture.reset();
    m_processor.reset();
    if (const auto session = m_session.lock())
        StopVideo(*session);
    // The last holder's camera sends the stopped command to the sessions that still carry video.
    m_camera.reset();
}

} // namespace rdmultimedia
