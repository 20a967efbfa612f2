// This computer's voice sender: it announces when its activity status switches, and the sessions
// of a meeting follow it to open their audio-conference widget.
#pragma once

#include <boost/signals2/connection.hpp>

#include <cstdint>
#include <functional>
#include <memory>

namespace rdmultimedia {

using VoiceSenderActivityStatus = int32_t;

class VoiceSender {
public:
    using ActivitySlot = std::function<void(VoiceSenderActivityStatus)>;

    VoiceSender();
    virtual ~VoiceSender();
    VoiceSender(const VoiceSender&) = delete;
    VoiceSender& operator=(const VoiceSender&) = delete;

    // The slot is cut once the tracked object has gone.
    boost::signals2::connection ConnectActivity(const ActivitySlot& slot, const std::weak_ptr<void>& tracked);
    // Calls every connected slot on this thread.
    void AnnounceActivity(VoiceSenderActivityStatus status);

private:
    struct Signal;
    const std::unique_ptr<Signal> m_signal;
};

} // namespace rdmultimedia
