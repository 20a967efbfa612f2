// Tells the clipboard controller that the local clipboard changed. The controller registers
// while it has recipients; registering starts the platform's change detection and unregistering
// stops it. The listener holds the controller only weakly.
//
// Lock order: the controller's recipients lock, then this listener's lock.
#pragma once

#include "clipboard/IClipboardController.h"

#include <memory>
#include <mutex>

namespace rddatatransceiver {

class ClipboardChangeListenerImpl;

class ClipboardChangeListener : public std::enable_shared_from_this<ClipboardChangeListener> {
public:
    // With the desktop's implementation (ClipboardChangeListenerImplLinux).
    ClipboardChangeListener();
    explicit ClipboardChangeListener(std::shared_ptr<ClipboardChangeListenerImpl> impl);
    ~ClipboardChangeListener();
    ClipboardChangeListener(const ClipboardChangeListener&) = delete;
    ClipboardChangeListener& operator=(const ClipboardChangeListener&) = delete;

    // False, and the registration as it was, while another controller is registered and alive,
    // or when the given one is already gone.
    bool RegisterForClipboardChanges(ClipboardControllerWeakPtr controller);
    // False, and nothing stopped, without a live registration.
    bool UnregisterFromClipboardChanges();
    // Tells the registered controller, if it still lives.
    void SignalClipboardChanged();

private:
    std::recursive_mutex m_lock;
    ClipboardControllerWeakPtr m_controller;
    const std::shared_ptr<ClipboardChangeListenerImpl> m_impl;
};

} // namespace rddatatransceiver
