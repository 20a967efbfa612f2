// One session that receives voice, as the voice sender keeps it: its ID, whether the sender
// transmits to it, and its channel manager. A sent-commands observer given before the manager
// exists waits here until Init.
#pragma once

#include "media/voip/IVoIPBCommandSender.h"

#include <boost/signals2/signal.hpp>

#include <functional>
#include <memory>
#include <string>

namespace rdmultimedia {

class VoiceSenderSessionFormatChannelManager;

class VoiceSenderSession {
public:
    using TransmissionSlot = std::function<void(bool)>;

    VoiceSenderSession() = default;
    VoiceSenderSession(const VoiceSenderSession&) = delete;
    VoiceSenderSession& operator=(const VoiceSenderSession&) = delete;

    void Init(int sessionId, const std::shared_ptr<VoiceSenderSessionFormatChannelManager>& channelManager,
              const std::wstring& logPrefix);
    bool IsInitialised() const { return m_SessionId != -1; }
    int GetSessionId() const { return m_SessionId; }
    bool IsTransmitting() const { return m_Transmitting; }
    const std::shared_ptr<VoiceSenderSessionFormatChannelManager>& GetChannelManager() const { return m_ChannelManager; }

    void Terminate();
    void SetTransmission(bool transmit);
    void ConnectSentCommandsObserver(const IVoIPBCommandSender::SentCommandsSlot& slot);
    void DisconnectSentCommandsObserver();
    // The slot hears the stored state at once.
    boost::signals2::connection ConnectTransmissionObserver(const TransmissionSlot& slot);
    void DisconnectAllTransmissionObservers();

private:
    int m_SessionId = -1;
    bool m_Transmitting = false;
    std::shared_ptr<VoiceSenderSessionFormatChannelManager> m_ChannelManager;
    std::shared_ptr<IVoIPBCommandSender::SentCommandsSlot> m_WaitingObserver;
    boost::signals2::signal<void(bool)> m_Transmission;
};

} // namespace rdmultimedia
