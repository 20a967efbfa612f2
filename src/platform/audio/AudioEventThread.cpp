#include "platform/audio/AudioEventThread.h"

#include <condition_variable>
#include <deque>
#include <mutex>

#include <pthread.h>

namespace rdplatform {

struct AudioEventThread::State {
    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::function<void()>> work;
    bool ending = false;

    void Run()
    {
        pthread_setname_np(pthread_self(), "audio events");
        std::unique_lock<std::mutex> guard(lock);
        for (;;) {
            wake.wait(guard, [this] { return ending || !work.empty(); });
            if (ending)
                return;
            auto next = std::move(work.front());
            work.pop_front();
            guard.unlock();
            next();
            next = nullptr; // what it holds goes before the lock is taken again
            guard.lock();
        }
    }
};

AudioEventThread::AudioEventThread()
    : m_state(std::make_shared<State>()), m_thread([state = m_state] { state->Run(); })
{
}

AudioEventThread::~AudioEventThread()
{
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard<std::mutex> lock(m_state->lock);
        m_state->ending = true;
        dropped.swap(m_state->work);
    }
    m_state->wake.notify_all();
    if (InThread())
        m_thread.detach();
    else if (m_thread.joinable())
        m_thread.join();
}

void AudioEventThread::Post(std::function<void()> work)
{
    {
        std::lock_guard<std::mutex> lock(m_state->lock);
        if (m_state->ending)
            return;
        m_state->work.push_back(std::move(work));
    }
    m_state->wake.notify_one();
}

} // namespace rdplatform
