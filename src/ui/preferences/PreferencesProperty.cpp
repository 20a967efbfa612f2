#include "ui/preferences/PreferencesProperty.h"

#include "settings/KeyValueObservable.h"
#include "settings/RDUserDefaults.h"
#include "settings/RDUserDefaultsEnforcedHandler.h"
#include "ui/preferences/PreferencesAdminGate.h"

#include <algorithm>

namespace rdgui {

// Kept weakly by the defaults; the property cuts it loose before it goes.
class PreferencesBaseProperty::Observer : public rdhelper::IKeyValueObserver {
public:
    explicit Observer(PreferencesBaseProperty& owner) : m_owner(&owner) {}
    void Detach() { m_owner = nullptr; }

    void WillChangeValueForKeyPath(const std::wstring&, const rdhelper::KeyValueObservable&) override {}
    void ObserveValueForKeyPath(const std::wstring& keyPath, const rdhelper::KeyValueObservable& object) override
    {
        if (!m_owner)
            return;
        if (&object == m_owner->m_defaults->enforced().get()) {
            m_owner->Changed("enforced");
            m_owner->Changed("enabled");
            return;
        }
        if (keyPath == PreferencesAdminGate::kAdminRightsKey)
            m_owner->UpdatePrivileges();
        for (const auto& [key, values] : m_owner->m_observedKeys)
            if (values && key == keyPath) {
                m_owner->DefaultsValueChanged(key);
                break;
            }
    }

private:
    PreferencesBaseProperty* m_owner;
};

PreferencesBaseProperty::PreferencesBaseProperty(std::optional<std::wstring> identifier, int priority,
                                                 bool requiresRestart)
    : m_defaults(rdhelper::RDUserDefaults::rdUserDefaults()), m_observer(std::make_shared<Observer>(*this)),
      m_identifier(std::move(identifier)), m_priority(priority), m_requiresRestart(requiresRestart)
{
    m_defaults->addObserver(m_observer, PreferencesAdminGate::kAdminRightsKey);
    UpdatePrivileges();
}

PreferencesBaseProperty::~PreferencesBaseProperty()
{
    m_observer->Detach();
    m_defaults->removeObserver(m_observer.get(), PreferencesAdminGate::kAdminRightsKey);
    for (const auto& [key, values] : m_observedKeys) {
        if (values)
            m_defaults->removeObserver(m_observer.get(), key);
        m_defaults->enforced()->removeObserver(m_observer.get(), key);
    }
}

bool PreferencesBaseProperty::validateWithError(std::wstring* error) const
{
    // A copy: a validator may change the list.
    const auto validators = m_validators;
    return std::all_of(validators.begin(), validators.end(),
                       [error](const auto& validator) { return validator->validateWithError(error); });
}

void PreferencesBaseProperty::addValidator(const std::shared_ptr<PreferencesValidator>& validator)
{
    if (!validator)
        return;
    m_validators.push_back(validator);
    Changed("validators");
}

void PreferencesBaseProperty::removeValidator(const std::shared_ptr<PreferencesValidator>& validator)
{
    const auto found = std::find(m_validators.begin(), m_validators.end(), validator);
    if (!validator || found == m_validators.end())
        return;
    m_validators.erase(found);
    Changed("validators");
}

boost::signals2::connection PreferencesBaseProperty::ConnectChanged(const ChangedSignal::slot_type& slot) const
{
    return m_changed.connect(slot);
}

void PreferencesBaseProperty::Changed(const std::string& what) const { m_changed(what); }

void PreferencesBaseProperty::ValueChanged() const
{
    Changed("propertyValue");
    Changed("modified");
}

void PreferencesBaseProperty::ObserveKey(const std::wstring& key, bool values)
{
    m_observedKeys.emplace_back(key, values);
    if (values)
        m_defaults->addObserver(m_observer, key);
    m_defaults->enforced()->addObserver(m_observer, key);
}

void PreferencesBaseProperty::UpdatePrivileges()
{
    const bool insufficient =
        m_defaults->boolForKey(PreferencesAdminGate::kAdminRightsKey) && !PreferencesAdminGate::isCurrentUserInAdminGroup();
    if (insufficient == m_hasInsufficientPrivileges)
        return;
    m_hasInsufficientPrivileges = insufficient;
    Changed("hasInsufficientPrivileges");
    Changed("enabled");
}

} // namespace rdgui
