// The transmitter threads one session may run at a time. A transmission takes a slot for as long
// as its transmitter's thread sends; a request that finds every slot taken waits in a bounded
// queue and starts when a slot comes free, a request that finds the queue full is refused.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace rddatatransceiver {

class TransmitterSlots : public std::enable_shared_from_this<TransmitterSlots> {
public:
    static constexpr std::size_t kMaxRunning = 16;
    static constexpr std::size_t kMaxWaiting = 64;

    // Held by a running transmission; gives its slot back when it goes.
    class Slot {
    public:
        explicit Slot(std::weak_ptr<TransmitterSlots> slots) : m_slots(std::move(slots)) {}
        ~Slot();
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;

    private:
        const std::weak_ptr<TransmitterSlots> m_slots;
    };

    // While one lives on a thread, the waiting requests that slots freed on that thread start only
    // once the outermost has gone: a request never starts inside the call that freed its slot.
    class DeferredStarts {
    public:
        DeferredStarts();
        ~DeferredStarts();
        DeferredStarts(const DeferredStarts&) = delete;
        DeferredStarts& operator=(const DeferredStarts&) = delete;
    };

    enum class Result { Started, Queued, Refused };
    // Runs `start` with a slot: at once when one is free (on the calling thread), else once one
    // comes free (on the thread that frees it, with no lock of the slots held).
    using Start = std::function<void(std::shared_ptr<Slot> slot)>;

    // Owned by a shared pointer: the slots it hands out refer back to it.
    static std::shared_ptr<TransmitterSlots> Create() { return std::shared_ptr<TransmitterSlots>(new TransmitterSlots); }

    Result Request(Start start);
    std::size_t Running() const;
    std::size_t Waiting() const;

private:
    TransmitterSlots() = default;
    void Release();

    mutable std::mutex m_lock;
    std::size_t m_running = 0;
    std::deque<Start> m_waiting;
};

} // namespace rddatatransceiver
