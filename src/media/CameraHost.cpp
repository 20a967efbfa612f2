#include "media/CameraHost.h"

#include "core/BCommand.h"
#include "core/PlatformWrappers.h"
#include "core/WallClock.h"
#include "gui/client/CClient.h"
#include "gui/client/SessionManagerClient.h"
#include "gui/host/CServerThreadInfo.h"
#include "gui/host/MultipleSessionManager.h"
#include "gui/host/SessionManagerServer.h"
#include "gui/shell/GuiSingletons.h"
#include "media/MultiMediaChannels.h"

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

namespace rdmultimedia {

namespace {

constexpr uint32_t kVideo = MultiMediaChannels::kVideoChannel;

// Until the receivers' bookkeeping serves the camera: no receiver lags, none is lost, and the
// participants set aside for the send-ahead are remembered.
class ReceiverlessQoS : public ICameraQoS {
public:
    void ReportFrameSent(uint32_t, int64_t, uint32_t) override {}
    bool ReportAcknowledgement(const std::weak_ptr<rdshared::CServerClientBase>&, const rdhelper::ParticipantIdentifier&,
                               uint32_t, int, int&, int&) override
    {
        return false;
    }
    void GetRequestedSize(uint32_t& width, uint32_t& height) override { width = 640, height = 480; }
    void GetSizeLimit(uint32_t& width, uint32_t& height) override { width = 640, height = 480; }
    void IgnoreParticipant(const rdhelper::ParticipantIdentifier& participant, bool ignore) override
    {
        std::lock_guard lock(m_lock);
        if (ignore)
            m_ignored.insert(participant);
        else
            m_ignored.erase(participant);
    }
    bool IsAnyParticipantIgnored() override
    {
        std::lock_guard lock(m_lock);
        return !m_ignored.empty();
    }
    int GetMaxFrameRate() override { return 26; }
    bool MustDropFrames() override { return false; }

private:
    std::mutex m_lock;
    std::set<rdhelper::ParticipantIdentifier> m_ignored;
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
    std::recursive_mutex& MediaLock() override
    {
        static std::recursive_mutex lock;
        return lock;
    }
    bool IsVideoChannelActive() override
    {
        bool active = false;
        ForEachVideoSession([&](rdgui::CServerClientBaseGUI&) { active = true; });
        return active;
    }
    bool IsServerGuiPresent() override { return rdgui::ServerGUIInstance.Get() != nullptr; }
    uint32_t CaptureDeviceCount() override
    {
        const char* chosen = std::getenv("RONDELMARK_CAMERA");
        if (chosen && std::string(chosen) == "testpattern")
            return 1;
        uint32_t count = 0;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator("/dev", ec))
            if (entry.path().filename().string().rfind("video", 0) == 0)
                ++count;
        return count;
    }
    void FireEvent(uint32_t, const std::shared_ptr<CVideoFrame>&, uint32_t) override {}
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
    int64_t MicrosecondsNow() override { return rdhelper::GetTimeOfDayMicroseconds(); }
    ICameraQoS& QoS() override { return m_qos; }

private:
    ReceiverlessQoS m_qos;
};

} // namespace

std::shared_ptr<ICameraHost> MakeProcessCameraHost() { return std::make_shared<ProcessCameraHost>(); }

} // namespace rdmultimedia
