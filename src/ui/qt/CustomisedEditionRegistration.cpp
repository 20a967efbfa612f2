#include "ui/qt/CustomisedEditionRegistration.h"

#include "ui/DisclaimerDialog.h"
#include "ui/qt/CustomModuleProperties.h"
#include "ui/qt/DisclaimerController.h"
#include "ui/qt/QtMainWindowView.h"
#include "ui/qt/QtStringConversion.h"

namespace rdgui {

void RegisterCustomisedEditionViews()
{
    QtMainWindowView::Register([](QtMainWindowView& view) {
        if (!CustomModuleProperties::hasCustomProperties())
            return;
        const CustomModuleProperties& properties = CustomModuleProperties::sharedProperties();
        view.SetCustomAppearance(properties.titleText(), properties.descriptionText(), properties.logoImage());
    });
    DisclaimerController::Register();
}

bool HasCustomModuleProperties() { return CustomModuleProperties::hasCustomProperties(); }

std::wstring CustomModuleDisclaimer() { return wstringFrom(CustomModuleProperties::sharedProperties().disclaimer()); }

void EndCustomisedEditionViews()
{
    RegisterDisclaimerDialog({});
    CustomModuleProperties::resetSharedInstance();
}

} // namespace rdgui
