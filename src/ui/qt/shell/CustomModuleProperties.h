// The main window's appearance in the quick-support module: texts, colours, logo and disclaimer
// of the installation's custom configuration, or the standard ones when there is none. Filling
// it also writes the configuration's partner-list, chat and password presets into the user
// defaults and enforces its password strength. One shared instance per process, filled once on
// first use and dropped at shut-down; the main window's views read it. Main thread.
#pragma once

#include "gui/customizable/CustomConfigurationPaths.h"
#include "ui/qt/kit/CommonDesignProperties.h"

#include <QColor>
#include <QIcon>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace rdgui {

class CustomConfigurationWrapper;

class CustomModuleProperties : public CommonDesignProperties {
public:
    // Where the strength a configuration asks for goes: the session password's server by default.
    using EnforcePasswordSecurity = std::function<void(int32_t strength)>;

    static CustomModuleProperties& sharedProperties();
    static void resetSharedInstance();
    // Whether the installation's configuration id names a usable configuration (read afresh).
    static bool hasCustomProperties(const rdcustomizable::ApplicationBundle& bundle = rdcustomizable::ApplicationBundle::Main());

    // The password-strength value of a configuration's password-security level.
    static int32_t PasswordStrengthForSecurity(int32_t security);

    explicit CustomModuleProperties(rdcustomizable::ApplicationBundle bundle = rdcustomizable::ApplicationBundle::Main(),
                                    EnforcePasswordSecurity enforce = nullptr);
    ~CustomModuleProperties() override;

    void update();
    void setInstantSupportSessionCode(int64_t code);

    QColor textColor() const { return m_textColor; }
    QColor headerTextColor() const { return m_headerTextColor; }
    QColor backgroundColor() const { return m_backgroundColor; }
    QColor idRunnerArrowColor() const { return m_idRunnerArrowColor; }
    void setIdRunnerArrowColor(const QColor& color) { m_idRunnerArrowColor = color; }
    QColor idColor() const { return m_idColor; }
    QColor headerBoxBackgroundColor() const { return m_headerBoxBackgroundColor; }
    QColor headerBoxBorderColor() const { return m_headerBoxBorderColor; }
    QString titleText() const { return m_titleText; }
    QString descriptionText() const { return m_descriptionText; }
    bool hasCustomDescriptionText() const { return m_hasCustomDescriptionText; }
    QString instantSupportId() const { return m_instantSupportId; }
    // Null when the configuration has no disclaimer.
    QString disclaimer() const { return m_disclaimer; }
    QIcon logoImage() const { return m_logoImage; }
    bool isStandardLogo() const { return m_standardLogo; }
    QIcon headerButtonImage() const { return m_headerButtonImage; }
    bool isStatusIconShown() const { return m_statusIconShown; }
    bool isInstantSupportDescriptionShown() const { return m_instantSupportDescriptionShown; }
    bool isServiceQueue() const { return m_serviceQueue; }
    // Declared for the views' bindings; nothing assigns them.
    QString password() const { return {}; }
    QString meetingId() const { return {}; }
    QString meetingPassword() const { return {}; }
    QIcon headerImage() const { return {}; }

    bool hasValidInstantSupportId() const { return m_instantSupportId.size() > 1; }
    bool isInstantSupport() const { return hasValidInstantSupportId() || m_serviceQueue; }

    // The images the interface names, drawn by the program.
    static QIcon ImageNamed(const QString& name);

private:
    void ApplyTexts(const CustomConfigurationWrapper* config);
    void ApplyPresetPassword(const CustomConfigurationWrapper* config);
    void ApplyAppearance(const CustomConfigurationWrapper* config);
    void ApplyPartnerList(const CustomConfigurationWrapper* config);
    void ApplyPasswordSecurity(const CustomConfigurationWrapper* config);

    const rdcustomizable::ApplicationBundle m_bundle;
    const EnforcePasswordSecurity m_enforce;
    bool m_hasConfiguration = false;
    QColor m_textColor;
    QColor m_headerTextColor;
    QColor m_backgroundColor;
    QColor m_idRunnerArrowColor;
    QColor m_idColor;
    QColor m_headerBoxBackgroundColor;
    QColor m_headerBoxBorderColor;
    QString m_titleText;
    QString m_descriptionText;
    bool m_hasCustomDescriptionText = false;
    QString m_instantSupportId;
    QString m_disclaimer;
    QIcon m_logoImage;
    bool m_standardLogo = true;
    QIcon m_headerButtonImage;
    bool m_statusIconShown = true;
    bool m_instantSupportDescriptionShown = false;
    bool m_serviceQueue = false;
};

} // namespace rdgui
