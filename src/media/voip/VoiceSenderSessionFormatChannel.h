// The branch of one protocol version's encoded voice that leads to one session: format channel's
// distribution pipe → forwarding filter → shutting pipe → the version's command sender. The
// branch hangs on the format channel while the session's streams of the version have subscribers
// or a sent-commands observer is connected; the pipe is open while the voice sender transmits to
// the session. Every operation runs on the session's channel manager strand.
#pragma once

#include "media/voip/IVoIPBCommandSender.h"
#include "media/voip/VoIPVersion.h"

#include <boost/signals2/connection.hpp>

#include <memory>
#include <optional>
#include <string>

namespace MultimediaPipeline {
class ForwardingFilter;
class ShuttingPipe;
} // namespace MultimediaPipeline

namespace rdmultimedia {

class VoiceSenderFormatChannel;

class VoiceSenderSessionFormatChannel {
public:
    VoiceSenderSessionFormatChannel() = default;
    VoiceSenderSessionFormatChannel(const VoiceSenderSessionFormatChannel&) = delete;
    VoiceSenderSessionFormatChannel& operator=(const VoiceSenderSessionFormatChannel&) = delete;
    // Destroying an active branch takes it off its format channel, so the version's encoder does
    // not keep running for a session that has gone.
    ~VoiceSenderSessionFormatChannel();

    void SetFormatChannel(const std::weak_ptr<VoiceSenderFormatChannel>& formatChannel) { m_FormatChannel = formatChannel; }
    std::shared_ptr<VoiceSenderFormatChannel> GetFormatChannel() const { return m_FormatChannel.lock(); }
    void SetLogPrefix(int sessionId, VoIP_Version version);
    const std::wstring& GetLogPrefix() const { return m_LogPrefix; }

    // May be empty. A new sender gets a new filter and pipe; the piping status given before applies.
    void SetSender(const std::shared_ptr<IVoIPBCommandSender>& sender);
    const std::shared_ptr<IVoIPBCommandSender>& GetSender() const { return m_Sender; }

    // Waits without a sender; connected, it is sent the init command first.
    void ConnectSentCommandsObserver(const IVoIPBCommandSender::SentCommandsSlot& slot);
    void DisconnectSentCommandsObserver();
    void DropObserverConnection();
    void SetUsage(bool used);
    void InitConnection();
    void SetPipingStatus(bool transmit);
    // Takes the branch off the format channel for good (the session ends).
    void Deactivate();

    bool IsActive() const { return m_Active; }

private:
    void UpdateActiveState();
    void SetActive(bool wanted);

    std::weak_ptr<VoiceSenderFormatChannel> m_FormatChannel;
    std::shared_ptr<MultimediaPipeline::ForwardingFilter> m_EntryFilter;
    std::shared_ptr<MultimediaPipeline::ShuttingPipe> m_Pipe;
    std::shared_ptr<IVoIPBCommandSender> m_Sender;
    bool m_Used = false;
    bool m_Listened = false;
    bool m_Active = false;
    bool m_Ended = false;
    std::optional<bool> m_PipingStatus;
    boost::signals2::connection m_ObserverConnection;
    std::shared_ptr<IVoIPBCommandSender::SentCommandsSlot> m_WaitingObserver;
    std::wstring m_LogPrefix;
};

} // namespace rdmultimedia
