#include "clipboard/ClipboardChangeListenerImplLinux.h"

#include "clipboard/PasteboardWatcher.h"

#include <utility>

namespace rddatatransceiver {

ClipboardChangeListenerImplLinux::ClipboardChangeListenerImplLinux()
    : ClipboardChangeListenerImplLinux(std::make_shared<PasteboardWatcher>())
{
}

ClipboardChangeListenerImplLinux::ClipboardChangeListenerImplLinux(std::shared_ptr<PasteboardWatcher> watcher)
    : m_watcher(std::move(watcher))
{
}

ClipboardChangeListenerImplLinux::~ClipboardChangeListenerImplLinux() = default;

void ClipboardChangeListenerImplLinux::StartWatching()
{
    m_watcher->StartWithClipboard(std::weak_ptr<ClipboardChangeListenerImpl>(weak_from_this()));
}

void ClipboardChangeListenerImplLinux::StopWatching()
{
    m_watcher->Stop();
}

} // namespace rddatatransceiver
