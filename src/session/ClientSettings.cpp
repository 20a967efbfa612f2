#include "session/ClientSettings.h"

#include "session/ClientSettingsConverter.h"

namespace rdclientbase {
namespace {

std::vector<std::shared_ptr<rdhelper::ISettingsConverter>>
WithClientConverter(const std::vector<std::shared_ptr<rdhelper::ISettingsConverter>>& converters)
{
    std::vector<std::shared_ptr<rdhelper::ISettingsConverter>> all{std::make_shared<ClientSettingsConverter>()};
    all.insert(all.end(), converters.begin(), converters.end());
    return all;
}

} // namespace

ClientSettings::ClientSettings(const rdhelper::PropertyFlags& domainFlags,
                               const std::vector<std::shared_ptr<rdhelper::ISettingsConverter>>& converters)
    : Settings(domainFlags, WithClientConverter(converters))
{
}

ClientSettings::~ClientSettings() = default;

} // namespace rdclientbase
