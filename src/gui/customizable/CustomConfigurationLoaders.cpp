#include "gui/customizable/CustomConfigurationLoaders.h"

#include "core/Logging.h"
#include "gui/customizable/CustomConfigurationFormat.h"
#include "gui/customizable/CustomConfigurationJson.h"

#include <boost/format.hpp>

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

namespace {

std::shared_ptr<ICustomConfiguration> NewestOf(const std::vector<std::wstring>& folders,
                                               const std::vector<std::wstring>& moduleNames, bool withoutSignature,
                                               const std::wstring* expectedId)
{
    std::shared_ptr<ICustomConfiguration> newest;
    for (const std::wstring& folder : folders) {
        std::shared_ptr<ICustomConfiguration> candidate = CreateConfiguration(folder, moduleNames, withoutSignature);
        if (candidate && expectedId && candidate->GetString(StringProperty::Id) != *expectedId) {
            // A configuration signed for another customer, copied into this one's folder.
            RD_LOG(rdhelper::LogLevel::Error,
                   boost::wformat(L"FindNewestConfiguration: the configuration in %1% has the id \"%2%\", not \"%3%\"; "
                                  L"skipped") %
                       folder % candidate->GetString(StringProperty::Id) % *expectedId);
            continue;
        }
        if (candidate && (!newest || candidate->GetInt(IntProperty::Revision) > newest->GetInt(IntProperty::Revision)))
            newest = std::move(candidate);
    }
    return newest;
}

} // namespace

std::shared_ptr<ICustomConfiguration> FindNewestConfiguration(const std::vector<std::wstring>& folders,
                                                              const std::vector<std::wstring>& moduleNames,
                                                              bool withoutSignature)
{
    return NewestOf(folders, moduleNames, withoutSignature, nullptr);
}

std::shared_ptr<ICustomConfiguration> FindNewestConfiguration(const std::vector<std::wstring>& folders,
                                                              const std::vector<std::wstring>& moduleNames,
                                                              bool withoutSignature, const std::wstring& expectedId)
{
    return NewestOf(folders, moduleNames, withoutSignature, &expectedId);
}

} // namespace rdcustomizable
