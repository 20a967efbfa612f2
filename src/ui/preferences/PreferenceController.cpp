#include "ui/preferences/PreferenceController.h"

#include "core/Logging.h"

namespace rdgui {

void PreferenceController::registerClass(const std::string& paneClass)
{
    RD_LOG(rdhelper::LogLevel::Verbose, L"PreferenceController::registerClass " + rdhelper::Utf82WString(paneClass));
}

} // namespace rdgui
