#include "clipboard/ClipboardChangeListener.h"

#include "clipboard/ClipboardChangeListenerImpl.h"
#include "clipboard/ClipboardChangeListenerImplLinux.h"
#include "core/Logging.h"

#include <utility>

namespace rddatatransceiver {

ClipboardChangeListener::ClipboardChangeListener()
    : ClipboardChangeListener(std::make_shared<ClipboardChangeListenerImplLinux>())
{
}

ClipboardChangeListener::ClipboardChangeListener(std::shared_ptr<ClipboardChangeListenerImpl> impl)
    : m_impl(std::move(impl))
{
}

ClipboardChangeListener::~ClipboardChangeListener() = default;

bool ClipboardChangeListener::RegisterForClipboardChanges(ClipboardControllerWeakPtr controller)
{
    if (m_impl)
        m_impl->SetChangeListener(weak_from_this());
    std::lock_guard guard(m_lock);
    if (!m_controller.expired())
        return false;
    m_controller = std::move(controller);
    if (m_controller.expired())
        return false;
    if (!m_impl)
        return true;
    RD_LOG(rdhelper::LogLevel::Info, L"CClipboardChangeListener::RegisterForClipboardChanges");
    m_impl->StartWatching();
    return true;
}

bool ClipboardChangeListener::UnregisterFromClipboardChanges()
{
    std::lock_guard guard(m_lock);
    if (m_controller.expired())
        return false;
    m_controller.reset();
    if (m_impl) {
        RD_LOG(rdhelper::LogLevel::Info, L"CClipboardChangeListener::UnregisterFromClipboardChanges");
        m_impl->StopWatching();
    }
    return true;
}

void ClipboardChangeListener::SignalClipboardChanged()
{
    std::lock_guard guard(m_lock);
    if (const std::shared_ptr<IClipboardController> controller = m_controller.lock()) {
        RD_LOG(rdhelper::LogLevel::Verbose, L"CClipboardChangeListener::SignalClipboardChanged");
        controller->NotifyClipboardChanged();
    }
}

} // namespace rddatatransceiver
