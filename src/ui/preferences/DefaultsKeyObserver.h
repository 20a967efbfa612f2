// Calls a function whenever one user-defaults key changes, for as long as it lives. Main thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace rdhelper {
class RDUserDefaults;
}

namespace rdgui {

class DefaultsKeyObserver {
public:
    DefaultsKeyObserver(const std::wstring& key, std::function<void()> changed);
    ~DefaultsKeyObserver();
    DefaultsKeyObserver(const DefaultsKeyObserver&) = delete;
    DefaultsKeyObserver& operator=(const DefaultsKeyObserver&) = delete;

private:
    class Forwarder;
    const std::wstring m_key;
    const std::shared_ptr<rdhelper::RDUserDefaults> m_defaults;
    const std::shared_ptr<Forwarder> m_forwarder;
};

} // namespace rdgui
