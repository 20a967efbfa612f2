#include "ui/sessionwidgets/BackendRoot.h"

#include "core/Logging.h"

namespace rdviewmodel {

void CreateBackendRoot() { RD_LOG(rdhelper::LogLevel::Verbose, L"CreateBackendRoot"); }

std::shared_ptr<rdguibackend::Detail::Account> GetAccount()
{
    RD_LOG(rdhelper::LogLevel::Verbose, L"GetAccount");
    return {};
}

} // namespace rdviewmodel
