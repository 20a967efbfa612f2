/*
 * Shows a set of overlay controllers together and closes them together; Stop also runs from the
 * destructor, so Close can reach a controller that was not shown or is closed already.
 */
#include "ui/remote/ApplicationSelection.h"

#include "core/Logging.h"
#include "settings/RDUserDefaults.h"

namespace rdgui {

ApplicationSelection::ApplicationSelection(Controllers controllers) : m_controllers(std::move(controllers)) {}

ApplicationSelection::~ApplicationSelection() { Stop(); }

void ApplicationSelection::Start()
{
    // The entries are dereferenced unchecked, so none may be null.
    for (const auto& controller : m_controllers)
        controller->ShowWindow();
    RD_LOG(rdhelper::LogLevel::Info, L"ApplicationSelection start");
}

void ApplicationSelection::Stop()
{
    rdhelper::RDUserDefaults::rdUserDefaults()->setInteger(0, L"ApplicationSelectionPID");
    for (const auto& controller : m_controllers)
        controller->Close();
    RD_LOG(rdhelper::LogLevel::Info, L"ApplicationSelection stop");
}

} // namespace rdgui
