// Tells the session keyboard's key map of changes of an X display's keyboard layout (setxkbmap,
// another layout group), read through XKB on a connection and a thread of its own. The xcb
// headers stay in the .cpp.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace rdplatform {

class XKeyboardLayoutWatcher {
public:
    // Nothing when the display cannot be opened or has no XKB. The callback runs on the
    // watcher's thread.
    static std::unique_ptr<XKeyboardLayoutWatcher> Watch(const std::string& displayName, std::function<void()> changed);
    virtual ~XKeyboardLayoutWatcher() = default;
};

} // namespace rdplatform
