#include "gui/support/InstantSupportCase.h"

#include "core/Logging.h"

namespace rdgui {

void InstantSupportCase::Initialize(const std::weak_ptr<CMainWindow>&)
{
    RD_LOG(rdhelper::LogLevel::Verbose, L"InstantSupportCase::Initialize");
}

} // namespace rdgui
