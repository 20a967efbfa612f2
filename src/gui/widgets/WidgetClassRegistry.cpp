#include "gui/widgets/WidgetClassRegistry.h"

#include <utility>

namespace rdgui {

WidgetClassRegistry& WidgetClassRegistry::Instance()
{
    static WidgetClassRegistry registry;
    return registry;
}

void WidgetClassRegistry::Register(uint32_t type, Maker maker)
{
    Maker previous;
    std::lock_guard lock(m_lock);
    if (maker) {
        previous = std::exchange(m_makers[type], std::move(maker));
    } else if (const auto found = m_makers.find(type); found != m_makers.end()) {
        previous = std::move(found->second);
        m_makers.erase(found);
    }
}

bool WidgetClassRegistry::Has(uint32_t type) const
{
    std::lock_guard lock(m_lock);
    return m_makers.count(type) != 0;
}

WidgetClassRegistry::Maker WidgetClassRegistry::Get(uint32_t type) const
{
    std::lock_guard lock(m_lock);
    const auto found = m_makers.find(type);
    return found == m_makers.end() ? Maker() : found->second;
}

} // namespace rdgui
