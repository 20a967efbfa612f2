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
#include <set>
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
    virtual void OnCancel() = 0;
    // The process types the request went to; 0 when it has none.
    virtual uint32_t GetDestinationMask() const { return 0; }
};

// A reply callback: the answer with 0, or an empty command with 1 (time-out) or 2 (cancelled). An
// empty function is never called.
class CBCommandCallback : public CTimedCallbackBase {
public:
    using ECallbackResult = rdclientbase::ECallbackResult;
    static constexpr ECallbackResult Answered = CallbackAnswered;
    static constexpr ECallbackResult TimedOut = CallbackTimedOut;
    static constexpr ECallbackResult Cancelled = CallbackFailed;
    using Function = std::function<void(const rdhelper::BCommand& answer, ECallbackResult result)>;

    CBCommandCallback(Function function, uint32_t destinationMask)
        : m_function(std::move(function)), m_destinationMask(destinationMask)
    {
    }

    void Answer(const rdhelper::BCommand& answer);
    void OnTimeout() override;
    void OnCancel() override;
    uint32_t GetDestinationMask() const override { return m_destinationMask; }

private:
    void Call(const rdhelper::BCommand& answer, ECallbackResult result);

    Function m_function;
    const uint32_t m_destinationMask;
};

// An entry's key; entries are kept, and end together, in (group, id) order.
struct CallbackKey {
    int32_t id = 0;
    int32_t group = 0;
    friend bool operator<(const CallbackKey& a, const CallbackKey& b)
    {
        return a.group != b.group ? a.group < b.group : a.id < b.id;
    }
    friend bool operator==(const CallbackKey& a, const CallbackKey& b) { return a.id == b.id && a.group == b.group; }
};

class CTimedCallback {
public:
    // The IPC link's reply callbacks, by request number.
    static constexpr int32_t GroupIpcReply = 2;
    // While a manual clock is installed the thread looks at it at least this often.
    static constexpr std::chrono::milliseconds kManualClockPoll{5};

    CTimedCallback() = default;
    // Stops the registry.
    ~CTimedCallback();
    CTimedCallback(const CTimedCallback&) = delete;
    CTimedCallback& operator=(const CTimedCallback&) = delete;

    // A time-out of 0 seconds waits for ever. Returns the key, or {0, 0} when nothing was
    // registered: an empty callback, or one added after Stop, which is cancelled at once. An entry
    // under the same key replaces the earlier one, which is cancelled.
    CallbackKey Add(int32_t group, int32_t id, std::shared_ptr<CTimedCallbackBase> callback, uint32_t timeoutSeconds);
    // Removes and returns the entry, or null; the caller tells it the outcome.
    std::shared_ptr<CTimedCallbackBase> Take(int32_t group, int32_t id);
    // Take, but only when the entry's destination mask is 0 or shares a bit with `senderMask`: an
    // answer from a process the request did not go to leaves the entry waiting.
    std::shared_ptr<CTimedCallbackBase> TakeAnsweredBy(int32_t group, int32_t id, uint32_t senderMask);
    // Removes the entry without telling it anything.
    bool Erase(int32_t group, int32_t id);
    // The callbacks of a group with their ids, in id order.
    std::vector<std::pair<std::shared_ptr<CTimedCallbackBase>, int32_t>> GetByGroup(int32_t group) const;
    // Cancels every IPC reply whose process mask shares a bit with the mask: the link calls it on
    // its own registry when a process of those types leaves.
    void CancelByProcessMask(uint32_t mask);
    // Cancels every pending entry in key order, refuses later ones and joins the thread; not from
    // a callback.
    void Stop();
    std::size_t Size() const;

    // The process-wide registry.
    static CTimedCallback& Global();

private:
    struct Entry {
        std::shared_ptr<CTimedCallbackBase> callback;
        uint64_t deadline = 0; // monotonic milliseconds; 0 for none
    };

    using Entries = std::map<CallbackKey, Entry>;

    void Run();
    // Takes the entries that are due in key order; the caller ends them outside the lock.
    std::vector<std::shared_ptr<CTimedCallbackBase>> TakeDue(uint64_t now);
    // Under the lock; also from the deadline index.
    Entries::iterator EraseEntry(Entries::iterator entry);

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    Entries m_entries;
    // The entries that have a deadline, earliest first: the worker finds what is due and when to
    // wake without walking every entry.
    std::set<std::pair<uint64_t, CallbackKey>> m_deadlines;
    std::thread m_thread;
    // The deadline the sleeping worker will wake at (UINT64_MAX for none); 0 while it is awake.
    uint64_t m_sleepsUntil = 0;
    bool m_stopped = false;
};

} // namespace rdclientbase
