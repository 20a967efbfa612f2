// The handlers connected to one kind of sound event, shared by the implementations of the audio
// system. Raising calls each connected handler in turn, without the list's lock, so a handler may
// connect, disconnect or raise again. Dropping a connection waits for a call of its handler that
// runs on another thread, so once it returns the handler's owner may go; from within the handler
// itself it only marks the handler cut.
#pragma once

#include "platform/audio/IAudioSystem.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace rdplatform {

template <typename Event>
class AudioHandlerList {
public:
    using Handler = std::function<void(const Event&)>;

    AudioConnection Connect(Handler handler)
    {
        auto entry = std::make_shared<Entry>();
        entry->handler = std::move(handler);
        {
            std::lock_guard<std::mutex> lock(m_lock);
            std::erase_if(m_entries, [](const std::weak_ptr<Entry>& e) { return e.expired(); });
            m_entries.push_back(entry);
        }
        Entry* raw = entry.get();
        return AudioConnection(std::shared_ptr<void>(raw, [entry](void*) { entry->Cut(); }));
    }

    void Raise(const Event& event) const
    {
        std::vector<std::shared_ptr<Entry>> live;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            for (const auto& weak : m_entries)
                if (auto entry = weak.lock())
                    live.push_back(std::move(entry));
        }
        for (const auto& entry : live)
            entry->Call(event);
    }

private:
    struct Entry {
        std::recursive_mutex calling; // held while the handler runs; a handler may raise again
        bool connected = true;
        std::atomic<std::thread::id> caller{};
        Handler handler;

        void Call(const Event& event)
        {
            std::lock_guard<std::recursive_mutex> lock(calling);
            if (!connected)
                return;
            const std::thread::id outer = caller.exchange(std::this_thread::get_id());
            handler(event);
            caller = outer;
        }

        void Cut()
        {
            if (caller.load() == std::this_thread::get_id()) {
                connected = false; // the handler cuts itself: its call ends after this
                return;
            }
            std::lock_guard<std::recursive_mutex> lock(calling);
            connected = false;
        }
    };

    mutable std::mutex m_lock;
    std::vector<std::weak_ptr<Entry>> m_entries;
};

} // namespace rdplatform
