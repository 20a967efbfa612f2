#include "gui/buddy/CBListRoot.h"

#include "core/Logging.h"

namespace rdgui {

CBListRoot::CBListRoot() { RD_LOG(rdhelper::LogLevel::Verbose, L"CBListRoot::CBListRoot"); }

void CBListRoot::AttachIpcHandler(const std::shared_ptr<CBListRoot>&)
{
    RD_LOG(rdhelper::LogLevel::Verbose, L"CBListRoot::AttachIpcHandler");
}

} // namespace rdgui
