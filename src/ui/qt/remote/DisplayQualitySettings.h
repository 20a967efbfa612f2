// The interface's model of a session's screen quality: one quality record with a Qt property per
// field, which the quality menu, the toolbar, the preferences and the custom-settings dialog bind
// to. Every property has its own change signal; setting the whole record or the mode also signals
// the properties that derive from it. Main thread only.
#pragma once

#include "session/TQualitySettingsStruct.h"

#include <QMetaType>
#include <QObject>

#include <memory>

Q_DECLARE_METATYPE(rdshared::TQualitySettingsStruct)

namespace rdgui {

class DisplayQualitySettings : public QObject {
    Q_OBJECT
    Q_PROPERTY(int mode READ mode WRITE setMode NOTIFY modeChanged)
    Q_PROPERTY(unsigned bitsPerPixel READ bitsPerPixel WRITE setBitsPerPixel NOTIFY bitsPerPixelChanged)
    Q_PROPERTY(unsigned quality READ quality WRITE setQuality NOTIFY qualityChanged)
    Q_PROPERTY(bool wallpaperRemoved READ isWallpaperRemoved WRITE setWallpaperRemoved NOTIFY wallpaperRemovedChanged)
    Q_PROPERTY(bool hooksUsed READ isHooksUsed WRITE setHooksUsed NOTIFY hooksUsedChanged)
    Q_PROPERTY(bool aeroUsed READ isAeroUsed WRITE setAeroUsed NOTIFY aeroUsedChanged)
    Q_PROPERTY(bool animationsDisabled READ isAnimationsDisabled WRITE setAnimationsDisabled NOTIFY
                   animationsDisabledChanged)
    Q_PROPERTY(bool videoCodecUsed READ isVideoCodecUsed WRITE setVideoCodecUsed NOTIFY videoCodecUsedChanged)
    Q_PROPERTY(bool customMode READ isCustomMode NOTIFY customModeChanged)
    Q_PROPERTY(bool qualityMode READ isQualityMode NOTIFY qualityModeChanged)
    Q_PROPERTY(bool autoMode READ isAutoMode NOTIFY autoModeChanged)
    Q_PROPERTY(bool speedMode READ isSpeedMode NOTIFY speedModeChanged)
    Q_PROPERTY(rdshared::TQualitySettingsStruct qualitySettings READ qualitySettings WRITE setQualitySettings NOTIFY
                   qualitySettingsChanged)

public:
    // The quality modes of the record.
    static constexpr int kModeAuto = 0;
    static constexpr int kModeQuality = 1;
    static constexpr int kModeSpeed = 2;
    static constexpr int kModeCustom = 3;

    // The record's defaults.
    explicit DisplayQualitySettings(QObject* parent = nullptr);
    explicit DisplayQualitySettings(const rdshared::TQualitySettingsStruct& settings, QObject* parent = nullptr);

    // A new object, without parent, whose record equals this one's; it shares nothing with it.
    std::unique_ptr<DisplayQualitySettings> copy() const;
    // The held record, which the accessors read and write.
    rdshared::TQualitySettingsStruct* internalQualitySettings() { return &m_settings; }
    // Field by field; null compares against an all-zero record.
    bool isEqualToDisplayQualitySettings(const DisplayQualitySettings* other) const;

    int mode() const { return m_settings.QualityMode; }
    unsigned bitsPerPixel() const { return m_settings.BppSelected; }
    unsigned quality() const { return m_settings.TrueColorQuality; }
    bool isWallpaperRemoved() const { return m_settings.RemoveWallpaper; }
    bool isHooksUsed() const { return m_settings.UseHooks; }
    bool isAeroUsed() const { return m_settings.UseAeroGlass; }
    bool isAnimationsDisabled() const { return m_settings.disableGuiAnimations; }
    bool isVideoCodecUsed() const { return m_settings.UseVideoCodec; }
    bool isCustomMode() const { return m_settings.QualityMode == kModeCustom; }
    bool isQualityMode() const { return m_settings.QualityMode == kModeQuality; }
    bool isAutoMode() const { return m_settings.QualityMode == kModeAuto; }
    bool isSpeedMode() const { return m_settings.QualityMode == kModeSpeed; }
    rdshared::TQualitySettingsStruct qualitySettings() const { return m_settings; }

    void setMode(int mode);
    void setBitsPerPixel(unsigned bitsPerPixel);
    void setQuality(unsigned quality);
    void setWallpaperRemoved(bool removed);
    void setHooksUsed(bool used);
    void setAeroUsed(bool used);
    void setAnimationsDisabled(bool disabled);
    void setVideoCodecUsed(bool used);
    // Signals every field whose value changed, and the mode tests when the mode did.
    void setQualitySettings(const rdshared::TQualitySettingsStruct& settings);

signals:
    void modeChanged();
    void bitsPerPixelChanged();
    void qualityChanged();
    void wallpaperRemovedChanged();
    void hooksUsedChanged();
    void aeroUsedChanged();
    void animationsDisabledChanged();
    void videoCodecUsedChanged();
    void customModeChanged();
    void qualityModeChanged();
    void autoModeChanged();
    void speedModeChanged();
    void qualitySettingsChanged();

private:
    // Replaces the record and sends the signals of what differs from the old one.
    void Apply(const rdshared::TQualitySettingsStruct& settings);

    rdshared::TQualitySettingsStruct m_settings;
};

} // namespace rdgui
