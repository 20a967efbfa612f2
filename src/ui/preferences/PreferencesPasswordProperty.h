// Password preferences: the password and its confirmation as obfuscators, with the stored values
// they started from. Passwords that only need checking are kept as SRP verifiers, never as text:
// the field shows "********" for a stored verifier, committing that text unchanged stores
// nothing, and an empty password stores the empty record that means none is set.
#pragma once

#include "ui/preferences/PasswordObfuscator.h"
#include "ui/preferences/PreferencesProperty.h"

namespace rdgui {

class PreferencesPasswordProperty : public PreferencesBaseProperty {
public:
    bool isModified() const override;
    bool isEnforced() const override;

    const std::wstring& defaultsKey() const { return m_key; }
    const PasswordObfuscator& propertyValue() const { return m_propertyValue; }
    void setPropertyValue(PasswordObfuscator value);
    const PasswordObfuscator& valueConfirm() const { return m_valueConfirm; }
    void setValueConfirm(PasswordObfuscator value);
    const PasswordObfuscator& originalValue() const { return m_originalValue; }
    const PasswordObfuscator& originalValueConfirm() const { return m_originalValueConfirm; }

protected:
    PreferencesPasswordProperty(const std::wstring& key, std::optional<std::wstring> identifier);
    // All four values become the text.
    void Load(const std::wstring& text);

private:
    const std::wstring m_key;
    PasswordObfuscator m_propertyValue;
    PasswordObfuscator m_valueConfirm;
    PasswordObfuscator m_originalValue;
    PasswordObfuscator m_originalValueConfirm;
};

class SRPPreferencesPasswordProperty : public PreferencesPasswordProperty {
public:
    static std::shared_ptr<SRPPreferencesPasswordProperty> passwordPreferenceWithDefaultsKey(
        const std::wstring& key, std::optional<std::wstring> identifier = std::nullopt);
    SRPPreferencesPasswordProperty(const std::wstring& key, std::optional<std::wstring> identifier);

    void reload() override;
    void commit() override;
};

} // namespace rdgui
