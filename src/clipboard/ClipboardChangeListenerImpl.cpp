#include "clipboard/ClipboardChangeListenerImpl.h"

#include "clipboard/ClipboardChangeListener.h"

#include <utility>

namespace rddatatransceiver {

void ClipboardChangeListenerImpl::SetChangeListener(std::weak_ptr<ClipboardChangeListener> listener)
{
    m_listener = std::move(listener);
}

void ClipboardChangeListenerImpl::ForwardClipboardChanged()
{
    if (const std::shared_ptr<ClipboardChangeListener> listener = m_listener.lock())
        listener->SignalClipboardChanged();
}

} // namespace rddatatransceiver
