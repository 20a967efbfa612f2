// The custom configuration of the running installation in interface types: found by its id among
// the shipped and the user's folders (the newest usable one wins) and asked for texts, numbers,
// the logo and the disclaimer. CustomModuleProperties fills the main window's appearance from it.
// Main thread.
#pragma once

#include "gui/customizable/CustomConfigurationPaths.h"

#include <QIcon>
#include <QString>

#include <cstdint>
#include <memory>

namespace rdcustomizable {
class ICustomConfiguration;
}

namespace rdgui {

class CustomConfigurationWrapper {
public:
    // Null when the id has no usable configuration (a null wrapper stands for "none").
    static std::unique_ptr<CustomConfigurationWrapper> customConfigurationWithConfigurationId(
        const QString& configurationId,
        const rdcustomizable::ApplicationBundle& bundle = rdcustomizable::ApplicationBundle::Main());

    explicit CustomConfigurationWrapper(std::shared_ptr<rdcustomizable::ICustomConfiguration> configuration);

    const std::shared_ptr<rdcustomizable::ICustomConfiguration>& customConfiguration() const { return m_configuration; }

    // A null string when the value is empty.
    QString stringForPropertyId(int32_t id) const;
    bool boolForPropertyId(int32_t id) const;
    int32_t integerForPropertyId(int32_t id) const;
    // The logo file's image; a null icon when there is none.
    QIcon logo() const;
    // The disclaimer file as UTF-8 text; a null string when it cannot be read.
    QString disclaimer() const;

    // A null icon for an empty path or one where no file exists; otherwise the file's image, with
    // the file "<name>@2x.<ext>" beside it added as its second representation.
    static QIcon imageAtPath(const QString& path);

private:
    std::shared_ptr<rdcustomizable::ICustomConfiguration> m_configuration;
};

} // namespace rdgui
