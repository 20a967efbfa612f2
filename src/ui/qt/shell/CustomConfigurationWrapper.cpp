#include "ui/qt/shell/CustomConfigurationWrapper.h"

#include "core/TextConversion.h"
#include "gui/customizable/CustomConfigurationFormat.h"
#include "gui/customizable/CustomConfigurationLoaders.h"
#include "gui/customizable/ICustomConfiguration.h"

#include <QFile>
#include <QFileInfo>

namespace rdgui {

namespace {

QString WrapperQString(const std::wstring& text)
{
    return QString::fromStdWString(text);
}

const std::vector<std::wstring>& AcceptedModuleNames()
{
    static const std::vector<std::wstring> names = {rdcustomizable::kOrvatineModuleName};
    return names;
}

} // namespace

std::unique_ptr<CustomConfigurationWrapper> CustomConfigurationWrapper::customConfigurationWithConfigurationId(
    const QString& configurationId, const rdcustomizable::ApplicationBundle& bundle)
{
    const std::wstring id = configurationId.toStdWString();
    const std::vector<std::wstring> folders = rdcustomizable::CustomConfigurationPaths(id, bundle, false);
    std::shared_ptr<rdcustomizable::ICustomConfiguration> configuration =
        rdcustomizable::FindNewestConfiguration(folders, AcceptedModuleNames(), false, id);
    if (!configuration)
        return nullptr;
    return std::make_unique<CustomConfigurationWrapper>(std::move(configuration));
}

CustomConfigurationWrapper::CustomConfigurationWrapper(std::shared_ptr<rdcustomizable::ICustomConfiguration> configuration)
    : m_configuration(std::move(configuration))
{
}

QString CustomConfigurationWrapper::stringForPropertyId(int32_t id) const
{
    const std::wstring value = m_configuration->GetString(id);
    return value.empty() ? QString() : WrapperQString(value);
}

bool CustomConfigurationWrapper::boolForPropertyId(int32_t id) const
{
    return m_configuration->GetBool(id);
}

int32_t CustomConfigurationWrapper::integerForPropertyId(int32_t id) const
{
    return m_configuration->GetInt(id);
}

QIcon CustomConfigurationWrapper::logo() const
{
    return imageAtPath(WrapperQString(m_configuration->GetLogoPath()));
}

QString CustomConfigurationWrapper::disclaimer() const
{
    QFile file(WrapperQString(m_configuration->GetDisclaimerPath()));
    if (!QFileInfo(file).isFile() || file.size() > qint64(rdcustomizable::kMaxDisclaimerFileSize) ||
        !file.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray bytes = file.read(qint64(rdcustomizable::kMaxDisclaimerFileSize));
    return QString::fromUtf8(bytes);
}

QIcon CustomConfigurationWrapper::imageAtPath(const QString& path)
{
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isFile())
        return QIcon();
    QIcon icon;
    icon.addFile(path);
    const QString suffix = info.suffix();
    const QString doubled = info.path() + QLatin1Char('/') + info.completeBaseName() + QStringLiteral("@2x") +
                            (suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix);
    // Bounded as the signature's reading bounds it (the loaded configuration's signature covers it).
    const QFileInfo doubledInfo(doubled);
    if (doubledInfo.isFile() && uint64_t(doubledInfo.size()) <= rdcustomizable::kMaxLogoFileSize)
        icon.addFile(doubled);
    return icon;
}

} // namespace rdgui
