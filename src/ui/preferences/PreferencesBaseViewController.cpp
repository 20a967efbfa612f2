/*
 * Follows a pane's properties and folds their states into three flags, reporting a flag only when
 * its value turns. Adding, removing or changing a property leads to Recompute, which reads the
 * whole list again instead of counting up and down. The administrator setting is observed
 * separately and drives the controls' state.
 */
#include "ui/preferences/PreferencesBaseViewController.h"

#include "ui/preferences/PreferencesAdminGate.h"

#include <algorithm>

namespace rdgui {

// The observer is declared as the last member, so it is destroyed before the fields and the signal
// its callback uses.
PreferencesBaseViewController::PreferencesBaseViewController(std::string nibName, std::wstring title)
    : m_nibName(std::move(nibName)), m_title(std::move(title)),
      m_adminRights(PreferencesAdminGate::kAdminRightsKey, [this] { UpdateControlsEnabled(); })
{
    m_controlsEnabled = PreferencesAdminGate::ControlsEnabled();
}

PreferencesBaseViewController::~PreferencesBaseViewController() = default;

void PreferencesBaseViewController::addProperty(const Property& property)
{
    if (!property)
        return;
    // Reloaded before it is connected, so the changes of this first load do not run through
    // PropertyChanged; the Recompute below takes in the result once.
    property->reload();
    m_properties.push_back(property);
    m_connections.emplace_back(property->ConnectChanged([this](const std::string& what) { PropertyChanged(what); }));
    Recompute();
    if (m_post)
        m_post(kPropertyAddedNotification, property.get());
}

void PreferencesBaseViewController::removeProperty(const Property& property)
{
    const auto found = std::find(m_properties.begin(), m_properties.end(), property);
    if (found == m_properties.end())
        return;
    // Both lists share one order, so the index of the property is also that of its connection, and
    // erasing the scoped connection disconnects it. Any change to one list must be made to the
    // other.
    const auto index = found - m_properties.begin();
    m_connections.erase(m_connections.begin() + index);
    m_properties.erase(found);
    Recompute();
    if (m_post)
        m_post(kPropertyRemovedNotification, property.get());
}

boost::signals2::connection PreferencesBaseViewController::ConnectChanged(const ChangedSignal::slot_type& slot) const
{
    return m_changed.connect(slot);
}

void PreferencesBaseViewController::PropertyChanged(const std::string& what)
{
    if (what == "modified" || what == "enforced")
        Recompute();
    // What a bound control shows; the rest is told above or of no view's concern.
    if (what == "propertyValue" || what == "enabled")
        Changed("property");
}

void PreferencesBaseViewController::Recompute()
{
    const auto any = [this](auto test) { return std::any_of(m_properties.begin(), m_properties.end(), test); };
    const bool dirty = any([](const Property& p) { return p->isModified(); });
    const bool restart = any([](const Property& p) { return p->isModified() && p->requiresRestart(); });
    const bool enforced = any([](const Property& p) { return p->isEnforced(); });
    // With two modified properties, reverting the first leaves dirty true and reports nothing;
    // reverting the second turns it false and reports "dirty" once. The field is stored before the
    // report, so listeners read the new value.
    const auto update = [this](bool& field, bool value, const char* what) {
        if (field == value)
            return;
        field = value;
        Changed(what);
    };
    update(m_dirty, dirty, "dirty");
    update(m_requiresRestart, restart, "requiresRestart");
    update(m_enforcedForAnyKey, enforced, "enforcedForAnyKey");
}

void PreferencesBaseViewController::UpdateControlsEnabled()
{
    const bool enabled = PreferencesAdminGate::ControlsEnabled();
    if (enabled == m_controlsEnabled)
        return;
    m_controlsEnabled = enabled;
    Changed("controlsEnabled");
}

} // namespace rdgui
