// Callbacks that wait for an answer, each with an optional deadline: the IPC link keeps one
// registry for its reply callbacks, and one process-wide registry serves those that must end when
// their destination process leaves. A thread of its own ("TimedCallback", started with the first
// entry) ends the entries whose deadline passed; deadlines are read on the monotonic clock, so a
// test's manual clock drives them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace rdhelper {
class BCommand;
}

namespace rdclientbase {

enum ECallbackResult : uint32_t { CallbackAnswered = 0, CallbackTimedOut = 1, CallbackFailed = 2 };

class CTimedCallbackBase {
public:
    virtual ~CTimedCallbackBase() = default;
    virtual void OnTimeout() = 0;
    virtual void OnFailure() = 0;
    // The process types the request went to; 0 when it has none.
    virtual uint32_t GetDestinationMask() const { return 0; }
};

// A reply callback: the answer with 0, or an empty command with 1 (time-out) or 2 (failed). An
// empty function is never called.
class CBCommandCallback : public CTimedCallbackBase {
public:
    using Function = std::function<void(const rdhelper::BCommand& answer, ECallbackResult result)>;

    CBCommandCallback(Function function, uint32_t destinationMask)
        : m_function(std::move(function)), m_destinationMask(destinationMask)
    {
    }

    void OnAnswer(const rdhelper::BCommand& answer);
    void OnTimeout() override;
    void OnFailure() override;
    uint32_t GetDestinationMask() const override { return m_destinationMask; }

private:
    void Call(const rdhelper::BCommand& answer, ECallbackResult result);

    Function m_function;
    const uint32_t m_destinationMask;
};

class CTimedCallback {
public:
    // While a manual clock is installed the thread looks at it at least this often.
    static constexpr std::chrono::milliseconds kManualClockPoll{5};

    CTimedCallback() = default;
    // Stops the registry.
    ~CTimedCallback();
    CTimedCallback(const CTimedCallback&) = delete;
    CTimedCallback& operator=(const CTimedCallback&) = delete;

    // A time-out of 0 seconds waits for ever. After Stop the entry fails at once. An entry of the
    // same kind and ID replaces the earlier one, which fails.
    void Add(uint32_t kind, uint32_t id, std::shared_ptr<CTimedCallbackBase> callback, uint32_t timeoutSeconds);
    // Removes and returns the entry, or null.
    std::shared_ptr<CTimedCallbackBase> Take(uint32_t kind, uint32_t id);
    // Fails every entry of the kind whose destination mask contains the process type.
    void FailForProcessType(uint32_t kind, uint32_t processType);
    // Fails every pending entry, refuses later ones and joins the thread; not from a callback.
    void Stop();
    std::size_t Size() const;

    // The process-wide registry.
    static CTimedCallback& Global();

private:
    struct Entry {
        std::shared_ptr<CTimedCallbackBase> callback;
        uint64_t deadline = 0; // monotonic milliseconds; 0 for none
    };
    using Key = std::pair<uint32_t, uint32_t>;

    void Run();
    // Takes the entries that are due; the caller ends them outside the lock.
    std::vector<std::shared_ptr<CTimedCallbackBase>> TakeDue(uint64_t now);

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::map<Key, Entry> m_entries;
    std::thread m_thread;
    bool m_stopped = false;
};

} // namespace rdclientbase
