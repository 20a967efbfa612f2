#include "ui/qt/CustomisedEditionRegistration.h"

#include "ui/DisclaimerDialog.h"
#include "ui/qt/CustomModuleProperties.h"
#include "ui/qt/DisclaimerController.h"
#include "ui/qt/QtStringConversion.h"

namespace rdgui {

void RegisterCustomisedEditionViews() { DisclaimerController::Register(); }

void EndCustomisedEditionViews() { RegisterDisclaimerDialog({}); }

bool HasCustomModuleProperties() { return CustomModuleProperties::hasCustomProperties(); }

std::wstring CustomModuleDisclaimer() { return wstringFrom(CustomModuleProperties::sharedProperties().disclaimer()); }

} // namespace rdgui
