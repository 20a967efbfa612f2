// One thread that runs the sound events of an audio system in the order they were posted, off the
// audio thread, so that a handler may stop or close the stream that raised its event.
#pragma once

#include <functional>
#include <memory>
#include <thread>

namespace rdplatform {

class AudioEventThread {
public:
    AudioEventThread();
    // Work not begun yet is dropped; work running on the thread ends first, unless the last
    // holder lets go from that work itself.
    ~AudioEventThread();
    AudioEventThread(const AudioEventThread&) = delete;
    AudioEventThread& operator=(const AudioEventThread&) = delete;

    void Post(std::function<void()> work);
    bool InThread() const { return std::this_thread::get_id() == m_thread.get_id(); }

private:
    struct State;
    std::shared_ptr<State> m_state; // shared with the thread, which may outlive this object
    std::thread m_thread;
};

} // namespace rdplatform
