// The change listener's implementation on the desktop: a pasteboard watcher that polls the
// clipboard's change counter on the main thread.
#pragma once

#include "clipboard/ClipboardChangeListenerImpl.h"

#include <memory>

namespace rddatatransceiver {

class PasteboardWatcher;

class ClipboardChangeListenerImplLinux : public ClipboardChangeListenerImpl,
                                         public std::enable_shared_from_this<ClipboardChangeListenerImplLinux> {
public:
    ClipboardChangeListenerImplLinux();
    explicit ClipboardChangeListenerImplLinux(std::shared_ptr<PasteboardWatcher> watcher);
    ~ClipboardChangeListenerImplLinux() override;

    // The watcher keeps this implementation weakly and starts its timer unless one runs.
    void StartWatching() override;
    // The watcher's timer ends at its next tick.
    void StopWatching() override;

private:
    const std::shared_ptr<PasteboardWatcher> m_watcher;
};

} // namespace rddatatransceiver
