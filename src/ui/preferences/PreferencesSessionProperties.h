// The session preferences: the screen quality, kept under five keys (mode, bits per pixel,
// compression, hooks, aero), and an access control, kept wherever its wrapper pulls it from and
// pushes it to. Both follow the enforcement of their keys; neither follows later changes of the
// stored values before its next reload. The access-control button of a pane says whether the
// control is custom.
#pragma once

#include "ui/preferences/PreferencesProperty.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace rdgui {

// A session's screen quality as its five settings hold it. Modes: 0 automatic, 1 quality,
// 2 speed, 3 custom.
struct QualityPreference {
    int64_t mode = 0;
    uint64_t bitsPerPixel = 0;
    uint64_t quality = 0;
    bool aeroUsed = false;
    bool hooksUsed = false;
    bool operator==(const QualityPreference&) const = default;
};

class PreferencesQualityProperty : public PreferencesBaseProperty {
public:
    struct Keys {
        std::wstring qualityMode;
        std::wstring bitsPerPixel;
        std::wstring compression;
        std::wstring useHooks;
        std::wstring useAero;
    };

    static std::shared_ptr<PreferencesQualityProperty> qualityPreferenceWithKeys(Keys keys);
    explicit PreferencesQualityProperty(Keys keys);

    void reload() override;
    // Mode, bits per pixel, quality (to the compression key), aero and hooks, in that order.
    void commit() override;
    bool isModified() const override { return m_originalValue != m_propertyValue; }
    // Any of the five keys, asked in their order.
    bool isEnforced() const override;

    const Keys& keys() const { return m_keys; }
    const QualityPreference& propertyValue() const { return m_propertyValue; }
    void setPropertyValue(const QualityPreference& value);
    const QualityPreference& originalValue() const { return m_originalValue; }

private:
    const Keys m_keys;
    QualityPreference m_propertyValue;
    QualityPreference m_originalValue;
};

// What an access-control property asks of the wrapper it is given.
class AccessControlWrapping {
public:
    virtual ~AccessControlWrapping() = default;
    // Loads the record from the settings.
    virtual void pullAccessControls() = 0;
    // Stores it.
    virtual void pushAccessControls() = 0;
    virtual bool isEqualToAccessControl(const AccessControlWrapping& other) const = 0;
    virtual bool isCustom() const = 0;
    // The settings keys whose enforcement locks the record.
    virtual std::vector<std::wstring> keysAffectingEnforced() const = 0;
    virtual std::unique_ptr<AccessControlWrapping> copy() const = 0;
};

class PreferencesAccessControlProperty : public PreferencesBaseProperty {
public:
    static std::shared_ptr<PreferencesAccessControlProperty> accessControlPreferenceWithAccessControl(
        std::shared_ptr<AccessControlWrapping> accessControl);
    explicit PreferencesAccessControlProperty(std::shared_ptr<AccessControlWrapping> accessControl);

    // Pulls the wrapper given at creation; the original becomes a copy of it.
    void reload() override;
    void commit() override;
    bool isModified() const override;
    // Any of the wrapper's keys (all are asked).
    bool isEnforced() const override;

    // The control the pane's controls edit: tell the property after each edit.
    AccessControlWrapping& propertyValue() const { return *m_propertyValue; }
    void propertyValueEdited() { ValueChanged(); }
    const AccessControlWrapping* originalValue() const { return m_originalValue.get(); }

private:
    const std::shared_ptr<AccessControlWrapping> m_propertyValue;
    std::unique_ptr<AccessControlWrapping> m_originalValue;
};

// The access-control button's text and tool tip, by whether the control is custom.
std::wstring AccessControlButtonText(bool custom);
std::wstring AccessControlButtonTooltip(bool custom);

} // namespace rdgui
