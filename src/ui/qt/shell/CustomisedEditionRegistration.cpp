#include "ui/qt/shell/CustomisedEditionRegistration.h"

#include "ui/shell/DisclaimerDialog.h"
#include "ui/qt/shell/CustomModuleProperties.h"
#include "ui/qt/kit/DisclaimerController.h"
#include "ui/qt/kit/QtStringConversion.h"

namespace rdgui {

void RegisterCustomisedEditionViews() { DisclaimerController::Register(); }

void EndCustomisedEditionViews() { RegisterDisclaimerDialog({}); }

bool HasCustomModuleProperties() { return CustomModuleProperties::hasCustomProperties(); }

std::wstring CustomModuleDisclaimer() { return wstringFrom(CustomModuleProperties::sharedProperties().disclaimer()); }

} // namespace rdgui
