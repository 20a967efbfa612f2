#include "ui/qt/shell/CustomModuleProperties.h"

#include "core/ByteArrayTuple.h"
#include "core/Logging.h"
#include "gui/shell/LocalizedStrings.h"
#include "gui/customizable/CustomConfigurationFormat.h"
#include "gui/host/ServerGUIInterface.h"
#include "gui/shell/SRPPasswordWrapper.h"
#include "gui/support/InstantSupportIdFormatter.h"
#include "session/ClientSettingsKeys.h"
#include "settings/RDUserDefaults.h"
#include "settings/UserSettingsKeys.h"
#include "ui/qt/shell/CustomConfigurationWrapper.h"
#include "ui/qt/kit/RDColor.h"

#include <boost/format.hpp>

#include <QPainter>
#include <QPixmap>

#include <mutex>

namespace rdgui {

namespace {

namespace ModuleUserKeys = rdshared::UserSettingsKeys;
namespace ModuleClientKeys = rdclientbase::ClientSettingsKeys;
namespace BoolProperty = rdcustomizable::BoolProperty;
namespace IntProperty = rdcustomizable::IntProperty;
namespace StringProperty = rdcustomizable::StringProperty;

std::mutex& SharedPropertiesMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::unique_ptr<CustomModuleProperties>& SharedPropertiesSlot()
{
    static std::unique_ptr<CustomModuleProperties> slot;
    return slot;
}

QString LocalizedModuleText(const wchar_t* key)
{
    return QString::fromStdWString(GetLocalizedWString(key));
}

// A colour text "bbggrr" in hexadecimal (blue first), with or without a leading "#"; nothing for
// any other text.
std::optional<QColor> ColorFromBgrText(const QString& text)
{
    QString digits = text.trimmed();
    if (digits.startsWith(QLatin1Char('#')))
        digits.remove(0, 1);
    bool ok = false;
    const uint value = digits.toUInt(&ok, 16);
    if (!ok || digits.size() != 6)
        return std::nullopt;
    return QColor(int(value & 0xff), int((value >> 8) & 0xff), int((value >> 16) & 0xff));
}

QColor NamedModuleColor(const char* name)
{
    return RDColor::colorWithName(QString::fromLatin1(name));
}

void WriteModuleDefault(const std::wstring& key, const rdplatform::UserDefaultsValue& value)
{
    rdhelper::RDUserDefaults::rdUserDefaults()->setObject(value, key);
}

// With no configuration left (revoked or deleted) its access presets go back to their defaults:
// a former configuration's preset password or partner token must not keep working. Only this
// holder writes these keys.
void ClearModuleDefault(const std::wstring& key)
{
    const auto defaults = rdhelper::RDUserDefaults::rdUserDefaults();
    const rdplatform::UserDefaultsValue initial = defaults->defaultObjectForKey(key);
    if (defaults->objectForKey(key) == initial)
        return;
    RD_LOG(rdhelper::LogLevel::Info,
           boost::wformat(L"CustomModuleProperties: %1% set by a configuration that is gone; cleared") % key);
    defaults->setObject(initial, key);
}

} // namespace

CustomModuleProperties& CustomModuleProperties::sharedProperties()
{
    std::lock_guard lock(SharedPropertiesMutex());
    if (!SharedPropertiesSlot())
        SharedPropertiesSlot() = std::make_unique<CustomModuleProperties>();
    return *SharedPropertiesSlot();
}

void CustomModuleProperties::resetSharedInstance()
{
    std::unique_ptr<CustomModuleProperties> released;
    std::lock_guard lock(SharedPropertiesMutex());
    released = std::move(SharedPropertiesSlot());
}

bool CustomModuleProperties::hasCustomProperties(const rdcustomizable::ApplicationBundle& bundle)
{
    const std::optional<std::wstring> id = rdcustomizable::CustomConfigurationId(bundle);
    return id && CustomConfigurationWrapper::customConfigurationWithConfigurationId(QString::fromStdWString(*id), bundle);
}

int32_t CustomModuleProperties::PasswordStrengthForSecurity(int32_t security)
{
    switch (security) {
    case 6:
        return 1;
    case 8:
        return 4;
    case 10:
        return 2;
    default:
        return 0;
    }
}

CustomModuleProperties::CustomModuleProperties(rdcustomizable::ApplicationBundle bundle, EnforcePasswordSecurity enforce)
    : m_bundle(std::move(bundle)),
      m_enforce(enforce ? std::move(enforce)
                        : [](int32_t strength) { ServerGUIInterface::sharedInstance().enforcePasswordSecurity(strength); })
{
    m_hasConfiguration = hasCustomProperties(m_bundle);
    m_headerTextColor = NamedModuleColor(m_hasConfiguration ? "RDModuleCustomHeaderTextColor" : "RDModuleHeaderTextColor");
    m_idColor = NamedModuleColor(m_hasConfiguration ? "RDModuleCustomIDColor" : "RDModuleIDColor");
    m_headerBoxBackgroundColor =
        NamedModuleColor(m_hasConfiguration ? "RDModuleCustomHeaderBoxBackgoundColor" : "RDModuleHeaderBoxBackgoundColor");
    m_headerBoxBorderColor = NamedModuleColor(m_hasConfiguration ? "RDModuleCustomHeaderBoxBorderColor" : "RDModuleHeaderBoxBorderColor");
    m_headerButtonImage = ImageNamed(m_hasConfiguration ? QStringLiteral("module_preferences_custom")
                                                        : QStringLiteral("module_preferences"));
    update();
}

CustomModuleProperties::~CustomModuleProperties() = default;

void CustomModuleProperties::update()
{
    const std::optional<std::wstring> id = rdcustomizable::CustomConfigurationId(m_bundle);
    const std::unique_ptr<CustomConfigurationWrapper> config =
        id ? CustomConfigurationWrapper::customConfigurationWithConfigurationId(QString::fromStdWString(*id), m_bundle)
           : nullptr;

    const std::wstring code = rdcustomizable::SupportSessionCode(m_bundle).value_or(rdcustomizable::DefaultId(m_bundle));
    m_instantSupportId = QString::fromStdWString(InstantSupportIdFormatter::CodeDigits(code));

    ApplyTexts(config.get());
    ApplyPresetPassword(config.get());
    ApplyAppearance(config.get());
    m_statusIconShown = !config || config->boolForPropertyId(BoolProperty::ShowStatusIcon);
    m_instantSupportDescriptionShown = config && config->boolForPropertyId(BoolProperty::EnableProblemDescription);
    WriteModuleDefault(ModuleUserKeys::COV_ChatInitAllowed, config && config->boolForPropertyId(BoolProperty::AllowInitChat));
    ApplyPartnerList(config.get());
    m_disclaimer = config ? config->disclaimer() : QString();
    ApplyPasswordSecurity(config.get());
}

void CustomModuleProperties::setInstantSupportSessionCode(int64_t code)
{
    m_instantSupportId = QString::fromStdWString(InstantSupportIdFormatter::CodeDigits(std::to_wstring(code)));
}

void CustomModuleProperties::ApplyTexts(const CustomConfigurationWrapper* config)
{
    const QString title = config ? config->stringForPropertyId(StringProperty::Title) : QString();
    m_titleText = title.isNull() ? LocalizedModuleText(L"IDS_RONDELMARK_ORVATINE") : title;
    const QString explanation = config ? config->stringForPropertyId(StringProperty::Explanation) : QString();
    m_hasCustomDescriptionText = !explanation.isNull();
    // The service-queue value of the pass before counts here, as it is set further down.
    m_descriptionText = !explanation.isNull() ? explanation
                        : isInstantSupport()  ? LocalizedModuleText(L"IDS_ORVATINE_INSTANT_SUPPORT")
                                              : LocalizedModuleText(L"IDS_OV_EXPLANATION");
}

void CustomModuleProperties::ApplyPresetPassword(const CustomConfigurationWrapper* config)
{
    if (!config) {
        ClearModuleDefault(ModuleClientKeys::kCOVPasswordData);
        ClearModuleDefault(ModuleClientKeys::kCOVPasswordId);
        return;
    }
    const QString verifier = config->stringForPropertyId(StringProperty::PresetPasswordVerifier);
    const QString salt = config->stringForPropertyId(StringProperty::PresetPasswordSalt);
    const QString passwordId = config->stringForPropertyId(StringProperty::PresetPasswordId);
    if (verifier.isNull() || salt.isNull() || passwordId.isNull() || config->integerForPropertyId(IntProperty::PartnerAccount) != 0)
        return;
    const rdhelper::ByteArrayTuple packed =
        rdgui::SRPPasswordWrapper::serializedPasswordVerifier(verifier.toStdString(), salt.toStdString());
    if (packed.empty())
        return;
    WriteModuleDefault(ModuleClientKeys::kCOVPasswordId, passwordId.toStdWString());
    WriteModuleDefault(ModuleClientKeys::kCOVPasswordData,
                       rdplatform::UserDefaultsValue::Data(packed.data.get(), packed.data.get() + packed.length));
}

void CustomModuleProperties::ApplyAppearance(const CustomConfigurationWrapper* config)
{
    const QIcon logo = config ? config->logo() : QIcon();
    m_standardLogo = logo.isNull();
    m_logoImage = m_standardLogo ? ImageNamed(QStringLiteral("logo_orvatine")) : logo;
    const auto text = config ? ColorFromBgrText(config->stringForPropertyId(StringProperty::TextColor)) : std::nullopt;
    m_textColor = text.value_or(NamedModuleColor("RDColorTextColor"));
    const auto background = config ? ColorFromBgrText(config->stringForPropertyId(StringProperty::BackgroundColor)) : std::nullopt;
    m_backgroundColor = background.value_or(NamedModuleColor("RDColorDefaultWindowBackgroundColor"));
}

void CustomModuleProperties::ApplyPartnerList(const CustomConfigurationWrapper* config)
{
    const QString group = config ? config->stringForPropertyId(StringProperty::PartnerGroup) : QString();
    if (!group.isNull())
        WriteModuleDefault(ModuleUserKeys::CM_PartnerGroupName, group.toStdWString());
    const std::optional<std::wstring> storedGroup = rdhelper::RDUserDefaults::rdUserDefaults()->stringForKey(ModuleUserKeys::CM_PartnerGroupName);
    m_serviceQueue = config && config->boolForPropertyId(BoolProperty::GroupIsServiceQueue) && storedGroup && !storedGroup->empty();
    if (!config) {
        for (const wchar_t* key : {ModuleUserKeys::CM_PartnerToken, ModuleUserKeys::CM_PartnerTokenId,
                                   ModuleUserKeys::CM_PartnerAccountID})
            ClearModuleDefault(key);
        return;
    }
    // The token goes into a setting that the settings never store in clear.
    const QString token = config->stringForPropertyId(StringProperty::PartnerToken);
    if (!token.isNull())
        WriteModuleDefault(ModuleUserKeys::CM_PartnerToken, token.toStdWString());
    if (const int32_t tokenId = config->integerForPropertyId(IntProperty::PartnerTokenId); tokenId != 0)
        WriteModuleDefault(ModuleUserKeys::CM_PartnerTokenId, tokenId);
    if (const int32_t account = config->integerForPropertyId(IntProperty::PartnerAccount); account > 0)
        WriteModuleDefault(ModuleUserKeys::CM_PartnerAccountID, account);
    if (!group.isNull())
        WriteModuleDefault(config->boolForPropertyId(BoolProperty::GroupIsServiceQueue) ? ModuleUserKeys::CM_PartnerInstantSupportGroupName
                                                                                   : ModuleUserKeys::CM_PartnerGroupName,
                     group.toStdWString());
}

void CustomModuleProperties::ApplyPasswordSecurity(const CustomConfigurationWrapper* config)
{
    if (!config)
        return;
    const int32_t security = config->integerForPropertyId(IntProperty::PasswordSecurity);
    if (security == 0)
        return;
    const int32_t strength = PasswordStrengthForSecurity(security);
    if (rdhelper::RDUserDefaults::rdUserDefaults()->integerForKey(ModuleClientKeys::kSecurity_PasswordStrength) != strength)
        m_enforce(strength);
}

QIcon CustomModuleProperties::ImageNamed(const QString& name)
{
    const bool logo = name.startsWith(QLatin1String("logo"));
    QPixmap image(logo ? QSize(64, 64) : QSize(16, 16));
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(name.endsWith(QLatin1String("_custom")) ? QColor(0x55, 0x55, 0x55) : QColor(0x0e, 0x6f, 0xd8));
    painter.drawRoundedRect(image.rect().adjusted(1, 1, -1, -1), 6, 6);
    painter.end();
    return QIcon(image);
}

} // namespace rdgui
