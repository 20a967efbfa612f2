#include "gui/support/InstantSupportCase.h"

#include "core/Logging.h"

namespace rdgui {

void InstantSupportCase::Initialize(const std::weak_ptr<CMainWindow>&)
{
    RD_LOG(rdhelper::LogLevel::Verbose, L"InstantSupportCase::Initialize");
}

void InstantSupportCase::CreateNewSupportSession()
{
    RD_LOG(rdhelper::LogLevel::Verbose, L"InstantSupportCase::CreateNewSupportSession");
}

void InstantSupportCase::ResetSession()
{
    RD_LOG(rdhelper::LogLevel::Verbose, L"InstantSupportCase::ResetSession");
    m_fixedSessionCode = false;
}

} // namespace rdgui
