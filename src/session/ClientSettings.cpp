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
    using namespace rdhelper::PropertyType;
    constexpr uint32_t kEncryptedText = StorageMarker256 | Text;
    constexpr uint32_t kEncryptedByteArray = StorageMarker256 | ByteArray;
    AddProperty(L"Predefined_Session_Password_Data", rdhelper::ByteArrayTuple(), 0x40000709, kEncryptedByteArray);
    AddProperty(L"Predefined_Session_Password_Text", std::wstring(), 0x40000709, kEncryptedText);
    AddProperty(L"COVPasswordData", rdhelper::ByteArrayTuple(), 0x40000028, kEncryptedByteArray);
    AddProperty(L"Security_Adminrights", false, 0x20000009, Boolean);
}

ClientSettings::~ClientSettings() = default;

} // namespace rdclientbase
