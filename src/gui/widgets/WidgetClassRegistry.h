// The widget classes that exist, by type: the interface registers a maker for each class it has at
// start-up (tests and test programs register their own). The widget manager makes widgets only of
// types registered here.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace rdgui {

class CServerClientBaseGUI;
class IControl;
class RDWidgetModel;

class WidgetClassRegistry {
public:
    // Makes a widget that is both the model and its view half (RDWidgetViewBridge).
    using Maker = std::function<std::shared_ptr<RDWidgetModel>(
        const std::shared_ptr<IControl>& control, const std::shared_ptr<CServerClientBaseGUI>& session, bool collapsed)>;

    static WidgetClassRegistry& Instance();

    // Replaces the maker of the type; an empty maker removes it.
    void Register(uint32_t type, Maker maker);
    void Unregister(uint32_t type) { Register(type, {}); }
    bool Has(uint32_t type) const;
    // Empty when the type has no class.
    Maker Get(uint32_t type) const;

private:
    mutable std::mutex m_lock;
    std::map<uint32_t, Maker> m_makers;
};

} // namespace rdgui
