#include "gui/customizable/CustomConfigurationFormat.h"

#include "core/PercentEncoding.h"
#include "core/TextConversion.h"
#include "gui/customizable/CustomConfigurationPaths.h"

namespace rdcustomizable {

std::vector<std::wstring> ConfigurationFileNames()
{
    return {kJsonFileName, kDisclaimerFileName, kLogoFileName, kSignatureFileName};
}

uint64_t MaxConfigurationFileSize(const std::wstring& fileName)
{
    if (fileName == kJsonFileName)
        return kMaxJsonFileSize;
    if (fileName == kDisclaimerFileName)
        return kMaxDisclaimerFileSize;
    if (fileName == kLogoFileName)
        return kMaxLogoFileSize;
    if (fileName == kSignatureFileName)
        return kMaxSignatureFileSize;
    return 0;
}

std::string ConfigurationResourceUrl(const std::string& base, ConfigurationResource resource, const std::wstring& id)
{
    if (!IsValidConfigurationId(id))
        return {};
    const bool revision = resource == ConfigurationResource::Revision;
    return base + (revision ? "/rev/" : "/configs/") + rdhelper::PercentEncode(rdhelper::WStringToUtf8(id)) +
           (revision ? ".txt" : ".zip");
}

} // namespace rdcustomizable
