#include "clipboard/ClipboardChangeListenerImpl.h"

#include "clipboard/ClipboardChangeListener.h"

#include <utility>

namespace rddatatransceiver {

void ClipboardChangeListenerImpl::SetChangeListener(std::weak_ptr<ClipboardChangeListener> listener)
{
    std::lock_guard lock(m_listenerLock);
    m_listener = std::move(listener);
}

void ClipboardChangeListenerImpl::ForwardClipboardChanged()
{
    std::shared_ptr<ClipboardChangeListener> listener;
    {
        std::lock_guard lock(m_listenerLock);
        listener = m_listener.lock();
    }
    if (listener)
        listener->SignalClipboardChanged();
}

} // namespace rddatatransceiver
