#include "ui/preferences/DefaultsKeyObserver.h"

#include "settings/KeyValueObservable.h"
#include "settings/RDUserDefaults.h"

namespace rdgui {

class DefaultsKeyObserver::Forwarder : public rdhelper::IKeyValueObserver {
public:
    explicit Forwarder(std::function<void()> changed) : m_changed(std::move(changed)) {}
    void ObserveValueForKeyPath(const std::wstring&, const rdhelper::KeyValueObservable&) override
    {
        if (m_changed)
            m_changed();
    }
    std::function<void()> m_changed;
};

DefaultsKeyObserver::DefaultsKeyObserver(const std::wstring& key, std::function<void()> changed)
    : m_key(key), m_defaults(rdhelper::RDUserDefaults::rdUserDefaults()),
      m_forwarder(std::make_shared<Forwarder>(std::move(changed)))
{
    m_defaults->addObserver(m_forwarder, m_key);
}

DefaultsKeyObserver::~DefaultsKeyObserver()
{
    m_forwarder->m_changed = nullptr;
    m_defaults->removeObserver(m_forwarder.get(), m_key);
}

} // namespace rdgui
