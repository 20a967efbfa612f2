// The platform half of the clipboard change listener: it starts and stops the platform's
// detection of clipboard changes and hands each change to the listener that owns it.
#pragma once

#include <memory>
#include <mutex>

namespace rddatatransceiver {

class ClipboardChangeListener;

class ClipboardChangeListenerImpl {
public:
    virtual ~ClipboardChangeListenerImpl() = default;

    virtual void StartWatching() = 0;
    virtual void StopWatching() = 0;
    virtual void SetChangeListener(std::weak_ptr<ClipboardChangeListener> listener);

    // Tells the owning listener of a change; nothing once it has gone.
    void ForwardClipboardChanged();

private:
    // Set from the registering thread, read by the main thread's tick.
    std::mutex m_listenerLock;
    std::weak_ptr<ClipboardChangeListener> m_listener;
};

} // namespace rddatatransceiver
