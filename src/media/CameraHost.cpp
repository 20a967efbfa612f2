#include "media/CameraHost.h"

#include "core/BCommand.h"
#include "core/PlatformWrappers.h"
#include "gui/client/CClient.h"
#include "gui/client/SessionManagerClient.h"
#include "gui/host/CServerThreadInfo.h"
#include "gui/host/MultipleSessionManager.h"
#include "gui/host/SessionManagerServer.h"
#include "gui/shell/GuiSingletons.h"
#include "media/CAudioVideoQoS.h"
#include "media/CMediaManager.h"
#include "media/CameraCapture.h"
#include "media/MultiMediaChannels.h"
#include "platform/MonotonicClock.h"

#include <algorithm>
#include <climits>

namespace rdmultimedia {

namespace {

constexpr uint32_t kVideo = MultiMediaChannels::kVideoChannel;

// The camera's view of the process-wide bookkeeping of its receivers.
class ReceiverQoS : public ICameraQoS {
public:
    void ReportFrameSent(uint32_t frameNumber, int64_t sentMicroseconds, uint32_t size) override
    {
        m_qos.ReportFrameSent(frameNumber, uint64_t(std::max<int64_t>(sentMicroseconds, 0)), size);
    }
    bool ReportAcknowledgement(const std::weak_ptr<rdshared::CServerClientBase>& session,
                               const rdhelper::ParticipantIdentifier& participant, uint32_t frameNumber, int divisor,
                               int& bandwidth, int& frameSize) override
    {
        uint32_t measuredBandwidth = 0, measuredSize = 0;
        if (!m_qos.ReportAcknowledgement(session, participant, frameNumber, uint32_t(std::max(divisor, 1)),
                                         measuredBandwidth, measuredSize))
            return false;
        bandwidth = int(std::min<uint32_t>(measuredBandwidth, INT_MAX));
        frameSize = int(std::min<uint32_t>(measuredSize, INT_MAX));
        return true;
    }
    void GetRequestedSize(uint32_t& width, uint32_t& height) override { m_qos.GetRequestedSize(width, height); }
    void GetSizeLimit(uint32_t& width, uint32_t& height) override { m_qos.GetSizeLimit(width, height); }
    void IgnoreParticipant(const rdhelper::ParticipantIdentifier& participant, bool ignore) override
    {
        m_qos.IgnoreParticipant(participant, ignore);
    }
    bool IsAnyParticipantIgnored() override { return m_qos.IsAnyParticipantIgnored(); }
    int GetMaxFrameRate() override { return int(m_qos.GetMaxFrameRate()); }
    bool MustDropFrames() override { return m_qos.MustDropFrames(); }

private:
    CAudioVideoQoS m_qos;
};

template <class Visit>
void ForEachVideoSession(Visit&& visit)
{
    if (const auto servers = rdgui::SessionManagerServer::FindInstance())
        for (const auto& session : servers->GetSessionsWithChannels(kVideo, true))
            visit(*session);
    if (const auto clients = rdgui::SessionManagerClient::getInstance())
        for (const auto& client : clients->GetClients())
            if (client && (client->GetActiveMultiMediaChannels() & kVideo) != 0)
                visit(*client);
}

class ProcessCameraHost : public ICameraHost {
public:
    std::recursive_mutex& MediaLock() override { return m_media->GetMediaMutex(); }
    bool IsVideoChannelActive() override { return m_media->IsChannelActive(kVideo); }
    bool IsServerGuiPresent() override { return rdgui::ServerGUIInstance.Get() != nullptr; }
    uint32_t CaptureDeviceCount() override { return uint32_t(CameraCapture::NumberOfDevices()); }
    void FireEvent(uint32_t type, const std::shared_ptr<CVideoFrame>& picture, uint32_t value) override
    {
        m_media->NotifyCallbacks({int32_t(type), picture, value});
    }
    void SendToVideoSessions(const rdhelper::BCommand& command) override
    {
        if (const auto sessions = rdgui::MultipleSessionManager::FindInstance()) {
            rdhelper::BCommand copy = command;
            sessions->SendMediaCommand(copy, kVideo, 0);
        }
    }
    void StopVideoOfSessions() override
    {
        ForEachVideoSession([](rdgui::CServerClientBaseGUI& session) {
            session.SetEnabledMultiMediaChannels(session.GetEnabledMultiMediaChannels() & ~kVideo);
        });
    }
    int64_t MonotonicMilliseconds() override { return int64_t(rdhelper::GetMonotonicMilliseconds()); }
    // Frames are stamped on the clock their acknowledgements are read on: a round trip is the
    // difference of two readings of one clock.
    int64_t MicrosecondsNow() override { return int64_t(rdplatform::MonotonicClock::NowMicroseconds()); }
    ICameraQoS& QoS() override { return *m_qos; }

private:
    // The camera holds the manager: its events and its lock live as long as the camera.
    const std::shared_ptr<CMediaManager> m_media = CMediaManager::GetInstance();
    const std::unique_ptr<ICameraQoS> m_qos = MakeReceiverQoS();
};

} // namespace

std::shared_ptr<ICameraHost> MakeProcessCameraHost() { return std::make_shared<ProcessCameraHost>(); }

std::unique_ptr<ICameraQoS> MakeReceiverQoS() { return std::make_unique<ReceiverQoS>(); }

} // namespace rdmultimedia
