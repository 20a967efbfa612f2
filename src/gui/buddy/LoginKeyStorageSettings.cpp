#include "gui/buddy/LoginKeyStorageSettings.h"

#include "core/Logging.h"

namespace rdguibackend {

Detail::LoginKeyStorageSettings::LoginKeyStorageSettings()
{
    RD_LOG(rdhelper::LogLevel::Verbose, L"LoginKeyStorageSettings::LoginKeyStorageSettings");
}

void SetLoginKeyStorage(const std::shared_ptr<Detail::LoginKeyStorageSettings>&)
{
    RD_LOG(rdhelper::LogLevel::Verbose, L"SetLoginKeyStorage");
}

} // namespace rdguibackend
