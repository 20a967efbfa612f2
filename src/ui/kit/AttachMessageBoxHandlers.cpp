#include "ui/kit/AttachMessageBoxHandlers.h"

#include "core/Logging.h"

namespace rdgui {

void AttachMessageBoxHandlers(const std::shared_ptr<CRDMessageBoxHandlerGUI>&)
{
    RD_LOG(rdhelper::LogLevel::Verbose, L"AttachMessageBoxHandlers");
}

} // namespace rdgui
