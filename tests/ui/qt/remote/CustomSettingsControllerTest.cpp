/*
 * Checks that the quality dialog edits its own copy of the settings and that its three ways of
 * opening end properly. Edits move from the controls to the copy and changes of the copy move back
 * to the controls, while the object handed in stays as it was. A free window, a modal run and a
 * sheet all report OK as 1, but only the free window posts the change notification.
 */
#include "ui/qt/remote/CustomSettingsController.h"

#include "ui/qt/remote/DisplayQualitySettings.h"
#include "ui/qt/kit/NamedNotificationCenter.h"

#include "ui/qt/TestApplication.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QSlider>
#include <QTimer>
#include <QWidget>

#include <vector>

namespace customsettingscontrollertest {
namespace {

using rdgui::CustomSettingsController;
using rdgui::DisplayQualitySettings;
using rdgui::NamedNotificationCenter;

// The "QualitySettingsChanged" notifications, by the object they name.
class PostedChanges {
public:
    // The observer captures this, so the object has to stay in place until the destructor removes
    // it.
    PostedChanges()
    {
        m_id = NamedNotificationCenter::defaultCenter().addObserver(
            CustomSettingsController::kQualitySettingsChangedNotification,
            [this](const QString&, const QVariantMap& info) {
                // The notification carries its sender as a QObject pointer under "object", which
                // is how one controller's change is told from another's.
                objects.push_back(info.value(QStringLiteral("object")).value<QObject*>());
            });
    }
    ~PostedChanges() { NamedNotificationCenter::defaultCenter().removeObserver(m_id); }

    std::vector<QObject*> objects;

private:
    NamedNotificationCenter::ObserverId m_id = 0;
};

class CustomSettingsControllerTest : public testing::Test {
protected:
    CustomSettingsControllerTest() { rdtest::EnsureApplication(); }
};

TEST_F(CustomSettingsControllerTest, TheControlsShowAndEditTheControllersOwnCopy)
{
    rdshared::TQualitySettingsStruct record;
    record.BppSelected = 16;
    record.TrueColorQuality = 60;
    record.UseAeroGlass = true;
    DisplayQualitySettings given(record);
    CustomSettingsController controller;
    controller.setRemoteWindows(true);
    controller.setDisplayQualitySettings(&given);
    // The result is not needed; the call makes sure the window exists before its controls are
    // read.
    controller.window();

    // The list runs 4, 8, 16, 32 bits, so 16 is at index 2 and the index 1 set below means 8.
    EXPECT_EQ(controller.colourDepthChoice()->currentIndex(), 2);
    EXPECT_EQ(controller.qualitySlider()->value(), 60);
    EXPECT_TRUE(controller.qualitySlider()->isEnabled());
    EXPECT_TRUE(controller.aeroCheck()->isChecked());
    EXPECT_FALSE(controller.windowsGroup()->isHidden());

    controller.colourDepthChoice()->setCurrentIndex(1);
    controller.hooksCheck()->setChecked(false);
    controller.animationsCheck()->setChecked(true);
    // A reference to the controller's copy, so it shows the edits made through the controls.
    const DisplayQualitySettings& edited = *controller.displayQualitySettings();
    EXPECT_EQ(edited.bitsPerPixel(), 8u);
    EXPECT_FALSE(edited.isHooksUsed());
    EXPECT_TRUE(edited.isAnimationsDisabled());
    // Eight bits per pixel take no picture quality.
    EXPECT_FALSE(controller.qualitySlider()->isEnabled());
    EXPECT_EQ(given.qualitySettings(), record);

    // A change of the settings reaches the controls; showing a value never rewrites it.
    rdshared::TQualitySettingsStruct outside = record;
    // 24 bits is not in the list, so the choice shows nothing (-1) and the slider is off. The
    // record still keeps 24 and 150, because filling the controls must not write back.
    outside.BppSelected = 24;
    outside.TrueColorQuality = 150;
    controller.displayQualitySettings()->setQualitySettings(outside);
    EXPECT_EQ(controller.colourDepthChoice()->currentIndex(), -1);
    EXPECT_FALSE(controller.qualitySlider()->isEnabled());
    EXPECT_EQ(controller.displayQualitySettings()->qualitySettings(), outside);
}

TEST_F(CustomSettingsControllerTest, WithoutAWindowsPartnerOnlyTheUpperPartShows)
{
    // setRemoteWindows() is not called, so this is the state a new controller starts in.
    CustomSettingsController controller;
    QDialog* window = controller.window();
    EXPECT_TRUE(controller.windowsGroup()->isHidden());
    EXPECT_EQ(window->height(), CustomSettingsController::kNonWindowsHeight);
}

TEST_F(CustomSettingsControllerTest, OkPostsTheChangeOnlyFromAFreeWindow)
{
    PostedChanges posted;
    {
        CustomSettingsController controller;
        std::vector<int> ended;
        QObject::connect(&controller, &CustomSettingsController::dialogEnded, [&](int code) { ended.push_back(code); });
        controller.showWindow();
        controller.closeDialogOK();
        EXPECT_EQ(posted.objects, std::vector<QObject*>{&controller});
        EXPECT_EQ(ended, std::vector<int>{1});
        EXPECT_FALSE(controller.window()->isVisible());
    }
    // Emptied so that the last check covers just the modal runs and the sheet.
    posted.objects.clear();

    CustomSettingsController modal;
    // runModal() blocks, so the closing call is queued first and fires inside the dialog's own
    // event loop. The same controller is then run again and cancelled, which gives 0.
    QTimer::singleShot(0, &modal, [&] { modal.closeDialogOK(); });
    EXPECT_EQ(modal.runModal(), 1);
    QTimer::singleShot(0, &modal, [&] { modal.closeDialogCancel(); });
    EXPECT_EQ(modal.runModal(), 0);

    QWidget parent;
    parent.show();
    CustomSettingsController sheet;
    std::vector<int> ended;
    QObject::connect(&sheet, &CustomSettingsController::dialogEnded, [&](int code) { ended.push_back(code); });
    // Unlike runModal() this returns at once, so the result comes through dialogEnded.
    sheet.beginSheet(&parent);
    EXPECT_TRUE(sheet.isSheet());
    sheet.closeDialogOK();
    EXPECT_EQ(ended, std::vector<int>{1});
    EXPECT_FALSE(sheet.isSheet());
    // Ending the sheet detaches its window, so the window no longer belongs to the parent.
    EXPECT_EQ(sheet.window()->parentWidget(), nullptr);
    EXPECT_TRUE(posted.objects.empty());
}

} // namespace
} // namespace customsettingscontrollertest
