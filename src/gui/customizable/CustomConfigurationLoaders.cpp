#include "gui/customizable/CustomConfigurationLoaders.h"

#include "gui/customizable/CustomConfigurationFormat.h"
#include "gui/customizable/CustomConfigurationJson.h"

namespace rdcustomizable {

std::shared_ptr<ICustomConfiguration> CreateConfiguration(const std::wstring& folder,
                                                          const std::vector<std::wstring>& moduleNames,
                                                          bool withoutSignature)
{
    auto configuration = std::make_shared<CustomConfigurationJson>(folder);
    if (!configuration->Load(moduleNames, withoutSignature))
        return nullptr;
    return configuration;
}

std::shared_ptr<ICustomConfiguration> FindNewestConfiguration(const std::vector<std::wstring>& folders,
                                                              const std::vector<std::wstring>& moduleNames,
                                                              bool withoutSignature)
{
    std::shared_ptr<ICustomConfiguration> newest;
    for (const std::wstring& folder : folders) {
        std::shared_ptr<ICustomConfiguration> candidate = CreateConfiguration(folder, moduleNames, withoutSignature);
        if (candidate && (!newest || candidate->GetInt(IntProperty::Revision) > newest->GetInt(IntProperty::Revision)))
            newest = std::move(candidate);
    }
    return newest;
}

} // namespace rdcustomizable
