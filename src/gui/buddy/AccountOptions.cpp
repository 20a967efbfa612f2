#include "gui/buddy/AccountOptions.h"

#include "core/PropertyValue.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"

namespace rdbuddytypes {

void AccountOptions::Replace(uint32_t keep, uint32_t add, bool modified)
{
    std::lock_guard lock(m_lock);
    const uint32_t before = m_mask;
    m_mask = (m_mask & keep) | add;
    m_modified = modified;
    if (((before ^ m_mask) & kOnlyPartnersCanSeeMe) != 0) {
        if (const auto settings = rdshared::UserSettingsInstance.Get())
            settings->SetValue(rdshared::UserSettingsKeys::Buddy_OnlyPartnersSeeMeAndSendMessages,
                               (m_mask & kOnlyPartnersCanSeeMe) != 0, false, rdhelper::ChangedByLogic);
    }
    changed();
}

void AccountOptions::Set(uint32_t mask, bool modified) { Replace(0, mask, modified); }

void AccountOptions::SetBits(uint32_t mask) { Replace(~0u, mask, true); }

void AccountOptions::ClearBits(uint32_t mask) { Replace(~mask, 0, true); }

bool AccountOptions::IsModified() const
{
    std::lock_guard lock(m_lock);
    return m_modified;
}

uint32_t AccountOptions::GetFlags(bool clearModified)
{
    std::lock_guard lock(m_lock);
    if (clearModified)
        m_modified = false;
    return m_mask;
}

bool AccountOptions::Has(uint32_t bit) const
{
    std::lock_guard lock(m_lock);
    return (m_mask & bit) != 0;
}

} // namespace rdbuddytypes
