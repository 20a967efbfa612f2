// Joins one session to the voice sender's encoded streams: it owns the session's voice streams
// (VoIPChannelsOfSession) and one session-format channel per protocol version, makes each
// version's command sender when the version's channel is created, and turns the streams' reports
// (usage, new subscribers) and the session record's requests (transmission, the sent-commands
// observer, termination) into actions on those channels. All its work runs on one strand of the
// voice sender's pool; the public operations post and return.
#pragma once

#include "media/voip/IVoIPBCommandSender.h"
#include "media/voip/VoIPChannelsOfSession.h"
#include "media/voip/VoIPVersion.h"
#include "media/voip/VoiceSenderSessionFormatChannel.h"

#include <boost/asio/io_context_strand.hpp>

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace MultimediaPipeline {
class ThreadPool;
}

namespace rdmultimedia {

class VoiceSenderFormatChannel;

class VoiceSenderSessionFormatChannelManager
    : public std::enable_shared_from_this<VoiceSenderSessionFormatChannelManager> {
public:
    using Strand = boost::asio::io_context::strand;
    using SessionFinder = VoIPChannelsOfSession::SessionFinder;

    // Without a finder sessions are looked up through the process's session manager.
    static std::shared_ptr<VoiceSenderSessionFormatChannelManager>
    Create(int sessionId, const std::shared_ptr<VoiceSenderFormatChannel>& v3, const std::shared_ptr<VoiceSenderFormatChannel>& v1,
           const std::shared_ptr<MultimediaPipeline::ThreadPool>& pool, const std::wstring& prefix,
           SessionFinder finder = {});
    ~VoiceSenderSessionFormatChannelManager();

    void SetLogPrefix(const std::wstring& prefix);
    void Terminate();
    void ConnectSentCommandsObserver(const IVoIPBCommandSender::SentCommandsSlot& slot);
    void DisconnectSentCommandsObserver();
    void SetPipingStatus(bool transmit);

    int GetSessionId() const { return m_SessionId; }
    // Runs `work` on the strand with the channels, for tests that read them in turn.
    void Inspect(std::function<void(const std::map<VoIP_Version, VoiceSenderSessionFormatChannel>&)> work);

private:
    VoiceSenderSessionFormatChannelManager(int sessionId, const std::weak_ptr<VoiceSenderFormatChannel>& v3,
                                           const std::weak_ptr<VoiceSenderFormatChannel>& v1,
                                           const std::shared_ptr<MultimediaPipeline::ThreadPool>& pool,
                                           const std::wstring& prefix, SessionFinder finder);
    void Init();
    void ApplyLogPrefix(const std::wstring& prefix);
    void Post(std::function<void(VoiceSenderSessionFormatChannelManager&)> work);

    void OnUsageSwitched(VoIP_Version version, bool used);
    void OnNewSubscriber(VoIP_Version version);
    void OnChannelCreated(VoIP_Version version, uint32_t dataStreamId, uint32_t controlStreamId);
    std::shared_ptr<IVoIPBCommandSender> CreateSender(const std::shared_ptr<VoiceSenderFormatChannel>& formatChannel,
                                                      uint32_t dataStreamId, uint32_t controlStreamId);

    std::shared_ptr<VoIPChannelsOfSession> m_VoipChannels;
    const int m_SessionId;
    std::map<VoIP_Version, VoiceSenderSessionFormatChannel> m_Channels;
    std::unique_ptr<Strand> m_Strand;
    const std::shared_ptr<MultimediaPipeline::ThreadPool> m_ThreadPool;
    const SessionFinder m_Finder;
    std::wstring m_SessionPrefix;
    std::wstring m_LogPrefix;
    bool m_Initialised = false;
};

} // namespace rdmultimedia
