// The dialog in which the user edits the custom quality settings of a session: colour depth,
// picture quality and the switches for the partner's desktop. The controller edits its own copy
// of the settings it is given; the remote-control window runs it modally and takes that copy on
// OK, the back-monitor widget shows it as a free window and waits for "QualitySettingsChanged".
#pragma once

#include "ui/qt/kit/DialogBaseWindowController.h"

#include <QString>

#include <memory>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QSlider;

namespace rdgui {

class DisplayQualitySettings;

class CustomSettingsController : public DialogBaseWindowController {
    Q_OBJECT

public:
    // Posted on the default notification centre when OK closes a free window; the user info's
    // "object" is the controller.
    static const QString kQualitySettingsChangedNotification;
    // Without the partner's Windows switches the window is cut to this height.
    static constexpr int kNonWindowsHeight = 200;

    explicit CustomSettingsController(QObject* parent = nullptr);
    ~CustomSettingsController() override;

    // The controller's own copy; never null.
    DisplayQualitySettings* displayQualitySettings() const { return m_settings.get(); }
    // Copies the settings (the defaults when null); the controls follow.
    void setDisplayQualitySettings(const DisplayQualitySettings* settings);

    // The partner is a Windows computer; read when the window is built.
    bool isRemoteWindows() const { return m_remoteWindows; }
    void setRemoteWindows(bool remoteWindows) { m_remoteWindows = remoteWindows; }

    void closeDialogOK() override;

    // The controls, for the tests.
    QComboBox* colourDepthChoice() const { return m_depth; }
    QSlider* qualitySlider() const { return m_quality; }
    QCheckBox* wallpaperCheck() const { return m_wallpaper; }
    QCheckBox* videoCodecCheck() const { return m_videoCodec; }
    QCheckBox* hooksCheck() const { return m_hooks; }
    QCheckBox* aeroCheck() const { return m_aero; }
    QCheckBox* animationsCheck() const { return m_animations; }
    QGroupBox* windowsGroup() const { return m_windowsGroup; }

protected:
    QDialog* loadWindow() override;
    void awakeFromNib() override;

private:
    // Two-way bindings between the controls and the settings' keys.
    void BindControls();
    void ShowSettings();

    std::unique_ptr<DisplayQualitySettings> m_settings;
    bool m_remoteWindows = false;

    QComboBox* m_depth = nullptr;
    QSlider* m_quality = nullptr;
    QCheckBox* m_wallpaper = nullptr;
    QCheckBox* m_videoCodec = nullptr;
    QGroupBox* m_windowsGroup = nullptr;
    QCheckBox* m_hooks = nullptr;
    QCheckBox* m_aero = nullptr;
    QCheckBox* m_animations = nullptr;
};

} // namespace rdgui
