// The process-wide meeting point of the interface process's media code: the camera, the audio data
// hub, the voice sender and receiver and the playback level meter fire media events through it,
// and the video widget, the remote-audio receiver and the session recorder receive them through
// callback handles. It also tells whether any session carries a media channel and owns the media
// lock that keeps the camera's picture path apart from changes of the capture format.
//
// Callbacks run on the notifying thread (the capture thread for the self view, the main thread
// for posted events) outside every lock of the manager, and may add or remove handles.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <shared_mutex>

namespace rdmultimedia {

// One media event as the callbacks receive it.
struct CallbackDescriptor {
    static constexpr int32_t kStatus = 6;              // audio data hub, voice receiver: new status
    static constexpr int32_t kInputLevel = 255;        // microphone input meter (float)
    static constexpr int32_t kSelfView = 258;          // the camera's picture, in data
    static constexpr int32_t kCameraFlags = 260;       // the camera's flags word
    static constexpr int32_t kPlaybackLevel = 261;     // playback level (float)
    static constexpr int32_t kSenderValue = 263;       // the voice sender's reported value
    static constexpr int32_t kThresholdLevel = 265;    // noise gate threshold meter (float)

    int32_t type = 0;
    std::shared_ptr<void> data; // the event's object, empty unless the type has one
    uint32_t value = 0;         // an integer or a float's bits, by type

    static CallbackDescriptor WithInt(int32_t type, int32_t value)
    {
        return {type, nullptr, static_cast<uint32_t>(value)};
    }
    static CallbackDescriptor WithFloat(int32_t type, float value)
    {
        CallbackDescriptor d{type, nullptr, 0};
        std::memcpy(&d.value, &value, sizeof value);
        return d;
    }
    int32_t IntValue() const { return static_cast<int32_t>(value); }
    float FloatValue() const
    {
        float f;
        std::memcpy(&f, &value, sizeof f);
        return f;
    }
};

class CMediaManager : public std::enable_shared_from_this<CMediaManager> {
public:
    using Callback = std::function<void(const CallbackDescriptor&)>;

    // The living manager, or a new one; never empty.
    static std::shared_ptr<CMediaManager> GetInstance();
    // Empty while no manager lives.
    static std::shared_ptr<CMediaManager> GetExistingInstance();

    virtual ~CMediaManager();
    CMediaManager(const CMediaManager&) = delete;
    CMediaManager& operator=(const CMediaManager&) = delete;

    // Calls every registered callback in registration order on this thread. A callback that
    // throws ends the round; the exception reaches the caller.
    void NotifyCallbacks(const CallbackDescriptor& descriptor);
    // The same on the main thread, the manager held until then; throws std::bad_weak_ptr unless
    // the manager is held by a shared pointer. False when there is no main thread to post to.
    bool PostNotifyCallbacks(const CallbackDescriptor& descriptor);
    // Whether a client-side session, or else a server-side one, carries one of the channels.
    bool IsChannelActive(uint32_t channelMask) const;
    std::recursive_mutex& GetMediaMutex() { return m_mediaLock; }
    int32_t GetSenderValue() const { return 0; }

private:
    friend class CMediaCallbackHandle;
    struct Entry {
        std::shared_mutex lock;
        Callback function;
    };

    CMediaManager() = default;
    void Add(const std::shared_ptr<Entry>& entry);
    void Remove(const std::shared_ptr<Entry>& entry);

    std::mutex m_listLock;
    std::list<std::shared_ptr<Entry>> m_entries;
    std::recursive_mutex m_mediaLock;
};

// A registration with the manager: made with an empty function, set later, removed on destruction.
class CMediaCallbackHandle {
public:
    explicit CMediaCallbackHandle(std::shared_ptr<CMediaManager> manager);
    ~CMediaCallbackHandle();
    CMediaCallbackHandle(const CMediaCallbackHandle&) = delete;
    CMediaCallbackHandle& operator=(const CMediaCallbackHandle&) = delete;

    void SetCallback(CMediaManager::Callback function);

private:
    const std::shared_ptr<CMediaManager> m_manager;
    const std::shared_ptr<CMediaManager::Entry> m_entry;
};

} // namespace rdmultimedia
