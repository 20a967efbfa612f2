/*
 * Lets a user edit custom quality settings through one dialog controller, in two ways. The modal
 * way blocks on a local controller and hands back a copy of the edited settings. The window way
 * returns at once with a heap controller and learns of the choice from the shared notification
 * center. Its observer saves three switches to the user defaults and passes the settings on, then
 * is gone; it is also removed when the controller is destroyed first.
 */
#include "ui/qt/remote/CustomSettingsEditing.h"

#include "settings/RDUserDefaults.h"
#include "settings/UserSettingsKeys.h"
#include "ui/qt/remote/CustomSettingsController.h"
#include "ui/qt/remote/DisplayQualitySettings.h"
#include "ui/qt/kit/NamedNotificationCenter.h"

#include <memory>
#include <utility>

namespace rdgui {

std::unique_ptr<DisplayQualitySettings> EditCustomQualityModally(const DisplayQualitySettings& current,
                                                                 uint32_t partnerOperatingSystem)
{
    CustomSettingsController controller;
    controller.setDisplayQualitySettings(&current);
    // The limit itself is not Windows: a partner value of 4095 gives true here, 4096 gives false.
    controller.setRemoteWindows(partnerOperatingSystem < kFirstNonWindowsOperatingSystem);
    if (controller.runModal() != DialogBaseWindowController::kResultOK)
        return nullptr;
    // The controller is a local and ends with this function, so the caller gets an object of its
    // own.
    std::unique_ptr<DisplayQualitySettings> edited = controller.displayQualitySettings()->copy();
    edited->setMode(DisplayQualitySettings::kModeCustom);
    return edited;
}

CustomSettingsController* ShowCustomQualityWindow(const DisplayQualitySettings& current,
                                                  std::function<void(const DisplayQualitySettings&)> push,
                                                  QObject* owner)
{
    auto* controller = new CustomSettingsController(owner);
    controller->setDisplayQualitySettings(&current);
    controller->setRemoteWindows(false);

    NamedNotificationCenter& center = NamedNotificationCenter::defaultCenter();
    // Shared between the observer and the controller's end, whichever comes first removes it.
    auto observerId = std::make_shared<NamedNotificationCenter::ObserverId>(0);
    // Zero stands for "not observing". The id is zeroed as it is handed to the removal, so a
    // second call does nothing.
    const auto stopObserving = [observerId] {
        if (*observerId != 0)
            NamedNotificationCenter::defaultCenter().removeObserver(std::exchange(*observerId, 0));
    };
    *observerId = center.addObserver(
        CustomSettingsController::kQualitySettingsChangedNotification,
        [controller, push = std::move(push), stopObserving](const QString&, const QVariantMap& userInfo) {
            // The center is shared by the whole program, and another settings window posts under
            // the same name; the sender tells them apart.
            if (userInfo.value(QStringLiteral("object")).value<QObject*>() != controller)
                return;
            stopObserving();
            const DisplayQualitySettings& chosen = *controller->displayQualitySettings();
            const std::shared_ptr<rdhelper::RDUserDefaults> defaults = rdhelper::RDUserDefaults::rdUserDefaults();
            defaults->setBool(chosen.isHooksUsed(), rdshared::UserSettingsKeys::Custom_UseHooks);
            defaults->setBool(chosen.isAeroUsed(), rdshared::UserSettingsKeys::Custom_UseAeroGlass);
            defaults->setBool(chosen.isAnimationsDisabled(), rdshared::UserSettingsKeys::Custom_DisableGuiAnimations);
            if (push)
                push(chosen);
        });
    // Covers a window that is deleted without a choice. The lambda holds the shared id and not the
    // controller, which is already being destroyed when this signal comes.
    QObject::connect(controller, &QObject::destroyed, [stopObserving] { stopObserving(); });
    controller->showWindow();
    return controller;
}

} // namespace rdgui
