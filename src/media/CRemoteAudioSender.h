// The sender of this computer's sound to the partners of one incoming session. This program does
// not capture the sound yet: the sender keeps its state and rate and hands every sound command it
// is given (Deliver) to its listeners, such as the session's recorder. Thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace rdhelper {
class BCommand;
}
namespace rdshared {
class CServerClientBase;
}

namespace rdmultimedia {

class CRemoteAudioSender {
public:
    using Listener = std::function<void(const rdhelper::BCommand&)>;
    using ListenerHandle = uint64_t;

    explicit CRemoteAudioSender(std::weak_ptr<rdshared::CServerClientBase> session);
    CRemoteAudioSender(const CRemoteAudioSender&) = delete;
    CRemoteAudioSender& operator=(const CRemoteAudioSender&) = delete;

    void Start();
    void Stop();
    bool IsStarted() const;
    // 0: the sender's own default.
    void SetRate(uint32_t rate);
    uint32_t GetRate() const;

    // Listeners are called on the thread that delivers, without the sender's lock held.
    ListenerHandle AddListener(Listener listener);
    void RemoveListener(ListenerHandle handle);
    void Deliver(const rdhelper::BCommand& command) const;

private:
    const std::weak_ptr<rdshared::CServerClientBase> m_session;
    mutable std::mutex m_lock;
    bool m_started = false;
    uint32_t m_rate = 0;
    ListenerHandle m_nextHandle = 1;
    std::map<ListenerHandle, std::shared_ptr<const Listener>> m_listeners;
};

} // namespace rdmultimedia
