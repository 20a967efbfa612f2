// The handlers connected to one kind of sound event, shared by the implementations of the audio
// system: a connection keeps its handler in the list, and raising calls a copy of the list made
// under the lock, so a handler may connect, disconnect or raise again.
#pragma once

#include "platform/audio/IAudioSystem.h"

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace rdplatform {

template <typename Event>
class AudioHandlerList {
public:
    using Handler = std::function<void(const Event&)>;

    AudioConnection Connect(Handler handler)
    {
        auto entry = std::make_shared<Handler>(std::move(handler));
        std::lock_guard<std::mutex> lock(m_lock);
        std::erase_if(m_entries, [](const std::weak_ptr<Handler>& e) { return e.expired(); });
        m_entries.push_back(entry);
        return AudioConnection(entry);
    }

    void Raise(const Event& event) const
    {
        std::vector<std::shared_ptr<Handler>> live;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            for (const auto& weak : m_entries)
                if (auto entry = weak.lock())
                    live.push_back(std::move(entry));
        }
        for (const auto& entry : live)
            (*entry)(event);
    }

private:
    mutable std::mutex m_lock;
    std::vector<std::weak_ptr<Handler>> m_entries;
};

} // namespace rdplatform
