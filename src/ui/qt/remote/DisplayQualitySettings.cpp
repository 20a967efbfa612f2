/*
 * Holds one quality record and turns changes to it into Qt signals. The setters copy the record,
 * change one field and hand the copy to Apply, which stores it and compares old with new to decide
 * what to signal. A write through internalQualitySettings() goes past Apply and so signals
 * nothing.
 */
#include "ui/qt/remote/DisplayQualitySettings.h"

namespace rdgui {

DisplayQualitySettings::DisplayQualitySettings(QObject* parent) : QObject(parent) {}

DisplayQualitySettings::DisplayQualitySettings(const rdshared::TQualitySettingsStruct& settings, QObject* parent)
    : QObject(parent), m_settings(settings)
{
}

// Takes over the record alone: signal connections and the parent stay with this object.
std::unique_ptr<DisplayQualitySettings> DisplayQualitySettings::copy() const
{
    return std::make_unique<DisplayQualitySettings>(m_settings);
}

bool DisplayQualitySettings::isEqualToDisplayQualitySettings(const DisplayQualitySettings* other) const
{
    if (other)
        return m_settings == other->m_settings;
    // The fields are set one by one, so the result does not hang on the record's own defaults.
    // Mode 0 is kModeAuto, so null equals an automatic record whose other fields are zero or
    // false.
    rdshared::TQualitySettingsStruct zero;
    zero.QualityMode = 0;
    zero.BppSelected = 0;
    zero.TrueColorQuality = 0;
    zero.RemoveWallpaper = zero.UseHooks = zero.UseAeroGlass = zero.disableGuiAnimations = zero.UseVideoCodec = false;
    return m_settings == zero;
}

// The mode tests, such as isCustomMode(), are computed from this field, so Apply signals them
// along with it.
void DisplayQualitySettings::setMode(int mode)
{
    rdshared::TQualitySettingsStruct next = m_settings;
    next.QualityMode = mode;
    Apply(next);
}

void DisplayQualitySettings::setBitsPerPixel(unsigned bitsPerPixel)
{
    rdshared::TQualitySettingsStruct next = m_settings;
    next.BppSelected = bitsPerPixel;
    Apply(next);
}

void DisplayQualitySettings::setQuality(unsigned quality)
{
    rdshared::TQualitySettingsStruct next = m_settings;
    next.TrueColorQuality = quality;
    Apply(next);
}

void DisplayQualitySettings::setWallpaperRemoved(bool removed)
{
    rdshared::TQualitySettingsStruct next = m_settings;
    next.RemoveWallpaper = removed;
    Apply(next);
}

void DisplayQualitySettings::setHooksUsed(bool used)
{
    rdshared::TQualitySettingsStruct next = m_settings;
    next.UseHooks = used;
    Apply(next);
}

void DisplayQualitySettings::setAeroUsed(bool used)
{
    rdshared::TQualitySettingsStruct next = m_settings;
    next.UseAeroGlass = used;
    Apply(next);
}

void DisplayQualitySettings::setAnimationsDisabled(bool disabled)
{
    rdshared::TQualitySettingsStruct next = m_settings;
    next.disableGuiAnimations = disabled;
    Apply(next);
}

void DisplayQualitySettings::setVideoCodecUsed(bool used)
{
    rdshared::TQualitySettingsStruct next = m_settings;
    next.UseVideoCodec = used;
    Apply(next);
}

void DisplayQualitySettings::setQualitySettings(const rdshared::TQualitySettingsStruct& settings) { Apply(settings); }

void DisplayQualitySettings::Apply(const rdshared::TQualitySettingsStruct& settings)
{
    // A copy, since the member is overwritten below. The comparisons use this copy and the
    // argument, not the member, so a slot that sets another property while signals are going out
    // does not alter which ones this call still sends.
    const rdshared::TQualitySettingsStruct old = m_settings;
    // Setting a value that is already held stays silent, which also stops two objects bound to
    // each other from signalling back and forth.
    if (old == settings)
        return;
    m_settings = settings;
    // Observers of any key read the new record, whichever signal reaches them first.
    if (old.QualityMode != settings.QualityMode) {
        emit modeChanged();
        const auto test = [&](int mode, void (DisplayQualitySettings::*signal)()) {
            // Signals a test whose answer flipped. Going from automatic (0) to custom (3) sends
            // customModeChanged and autoModeChanged; the quality and speed tests were false before
            // and after, so they stay silent.
            if ((old.QualityMode == mode) != (settings.QualityMode == mode))
                emit(this->*signal)();
        };
        test(kModeCustom, &DisplayQualitySettings::customModeChanged);
        test(kModeQuality, &DisplayQualitySettings::qualityModeChanged);
        test(kModeAuto, &DisplayQualitySettings::autoModeChanged);
        test(kModeSpeed, &DisplayQualitySettings::speedModeChanged);
    }
    if (old.BppSelected != settings.BppSelected)
        emit bitsPerPixelChanged();
    if (old.TrueColorQuality != settings.TrueColorQuality)
        emit qualityChanged();
    if (old.RemoveWallpaper != settings.RemoveWallpaper)
        emit wallpaperRemovedChanged();
    if (old.UseHooks != settings.UseHooks)
        emit hooksUsedChanged();
    if (old.UseAeroGlass != settings.UseAeroGlass)
        emit aeroUsedChanged();
    if (old.disableGuiAnimations != settings.disableGuiAnimations)
        emit animationsDisabledChanged();
    if (old.UseVideoCodec != settings.UseVideoCodec)
        emit videoCodecUsedChanged();
    // Sent last and once for the call, however many fields differ, so a listener to the whole
    // record reacts once.
    emit qualitySettingsChanged();
}

} // namespace rdgui
