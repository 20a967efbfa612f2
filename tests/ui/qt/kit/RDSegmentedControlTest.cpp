// The segmented control and the toolbar items: the shown label of a segment for each choice of
// hidden labels and indicators, a click on a segment with a menu sending nothing, the fit to a
// width (labels go first, indicators second, and come back in the opposite order), hiding a
// model by its tag, and the label and spacer items.
#include "ui/qt/TestApplication.h"
#include "ui/qt/kit/RDSegmentedControl.h"
#include "ui/qt/kit/RDToolbarItems.h"

#include "ui/kit/SegmentedControlFit.h"

#include <QAction>
#include <QMenu>
#include <QPixmap>
#include <QToolButton>

#include <gtest/gtest.h>

#include <vector>

namespace rdsegmentedcontroltest {
namespace {

using rdgui::RDSegmentedControl;
using rdgui::RDToolbarItemParameter;
using rdgui::SegmentDecoration;

TEST(SegmentedControlFitTest, TheShownLabelFollowsTheTable)
{
    struct Case {
        bool hideLabel, hideIndicator, menu;
        const wchar_t* shown;
    };
    const Case cases[] = {
        {false, false, false, L"View"}, {false, false, true, L"View \u25BE"}, {true, false, false, L""},
        {true, false, true, L"\u25BE"}, {false, true, false, L"View"},        {false, true, true, L"View"},
        {true, true, false, L""},       {true, true, true, L""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rdgui::SegmentLabelString(L"View", {c.hideLabel, c.hideIndicator}, c.menu), c.shown)
            << c.hideLabel << c.hideIndicator << c.menu;
}

TEST(SegmentedControlFitTest, LabelsGoFirstAndComeBackLast)
{
    // Widths of a control: 100 with everything, 60 without labels, 40 bare.
    const auto widthFor = [](SegmentDecoration d) { return d.hideLabel ? (d.hideMenuIndicator ? 40 : 60) : 100; };
    struct Case {
        SegmentDecoration from;
        double width;
        SegmentDecoration to;
    };
    const Case cases[] = {
        {{false, false}, 120, {false, false}}, {{false, false}, 80, {true, false}}, {{false, false}, 50, {true, true}},
        {{false, false}, 10, {true, true}},    {{true, true}, 50, {true, true}},    {{true, true}, 70, {true, false}},
        {{true, true}, 150, {false, false}},   {{true, false}, 150, {false, false}}, {{true, true}, 60, {true, true}},
    };
    for (const Case& c : cases) {
        int asked = 0;
        const SegmentDecoration to = rdgui::FitSegmentsToWidth(c.from, c.width, [&](SegmentDecoration d) {
            ++asked;
            return widthFor(d);
        });
        EXPECT_EQ(to, c.to) << c.from.hideLabel << c.from.hideMenuIndicator << " at " << c.width;
        EXPECT_LE(asked, 4);
    }
}

std::shared_ptr<RDToolbarItemParameter> Model(int tag, const QString& label, QMenu* menu = nullptr)
{
    auto model = std::make_shared<RDToolbarItemParameter>();
    model->tag = tag;
    model->position = tag;
    model->label = label;
    model->tooltip = label + QStringLiteral(" tip");
    model->image = QStringLiteral("image") + QString::number(tag);
    model->menu = menu;
    return model;
}

QIcon Icon(const QString&)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::darkBlue);
    return QIcon(pixmap);
}

class SegmentedControlTest : public testing::Test {
protected:
    SegmentedControlTest()
    {
        rdtest::EnsureApplication();
        control.setIconForImage(Icon);
        control.setAction([this](int segment) { clicks.push_back(segment); });
        control.setItemParameters({Model(0, "Actions"), Model(1, "View", &menu), Model(2, "Extras", &menu)});
        control.update();
    }
    QStringList Shown() const
    {
        QStringList texts;
        for (int i = 0; i < control.segmentCount(); ++i)
            texts << control.buttonForSegment(i)->text();
        return texts;
    }

    QMenu menu;
    RDSegmentedControl control;
    std::vector<int> clicks;
};

TEST_F(SegmentedControlTest, SegmentsCarryTheirModelsAndAMenuSegmentOnlyOpensItsMenu)
{
    ASSERT_EQ(control.segmentCount(), 3);
    EXPECT_EQ(Shown(), (QStringList{"Actions", "View \u25BE", "Extras \u25BE"}));
    EXPECT_EQ(control.toolTipSegment(1), "View tip");
    EXPECT_EQ(control.tagForSegment(2), 2);
    EXPECT_EQ(control.defaultImage(), "image2");
    EXPECT_EQ(control.focusPolicy(), Qt::NoFocus);
    EXPECT_FALSE(control.isEnabledForSegment(-1));
    EXPECT_FALSE(control.isEnabledForSegment(3));
    EXPECT_TRUE(control.isEnabledForSegment(0));

    control.buttonForSegment(0)->click();
    EXPECT_EQ(control.buttonForSegment(1)->menu(), &menu);
    EXPECT_EQ(clicks, std::vector<int>{0}) << "a segment with a menu sends no action";

    // A second label shows but is not the plain one; a change of hideLabel shows the first again.
    control.setLabel("Looking", 1);
    EXPECT_EQ(control.buttonForSegment(1)->text(), "Looking \u25BE");
    control.setHideLabel(true);
    EXPECT_EQ(Shown(), (QStringList{"", "\u25BE", "\u25BE"}));
    control.setHideLabel(false);
    EXPECT_EQ(control.buttonForSegment(1)->text(), "View \u25BE");
    control.setHideMenuIndicator(true);
    EXPECT_EQ(Shown(), (QStringList{"Actions", "View", "Extras"}));
}

TEST_F(SegmentedControlTest, HidingAModelByItsTagRenumbersTheSegmentsAfterIt)
{
    control.setHiddenForToolbarSegmentTag(true, 1);
    ASSERT_EQ(control.segmentCount(), 2);
    EXPECT_EQ(control.tagForSegment(1), 2);
    EXPECT_EQ(control.plainLabelForSegment(1), "Extras");
    // The same value again leaves the control as it is.
    QToolButton* kept = control.buttonForSegment(1);
    control.setHiddenForToolbarSegmentTag(true, 1);
    EXPECT_EQ(control.buttonForSegment(1), kept);
    control.setHiddenForToolbarSegmentTag(false, 99);
    EXPECT_EQ(control.segmentCount(), 2) << "a tag nobody has changes nothing";
    control.setHiddenForToolbarSegmentTag(false, 1);
    EXPECT_EQ(Shown(), (QStringList{"Actions", "View \u25BE", "Extras \u25BE"}));
}

TEST_F(SegmentedControlTest, FittingToAWidthDropsLabelsThenIndicatorsAndBringsThemBack)
{
    control.sizeToFit();
    const int full = control.width();
    control.fitToSize(QSize(full - 1, 30));
    EXPECT_TRUE(control.hideLabel());
    EXPECT_FALSE(control.hideMenuIndicator());
    const int noLabels = control.width();
    EXPECT_LT(noLabels, full);
    control.fitToSize(QSize(noLabels - 1, 30));
    EXPECT_TRUE(control.hideMenuIndicator());
    EXPECT_LT(control.width(), noLabels);
    control.fitToSize(QSize(1, 30));
    EXPECT_TRUE(control.hideLabel() && control.hideMenuIndicator()) << "bare icons, wider than asked";

    control.fitToSize(QSize(noLabels + 1, 30));
    EXPECT_TRUE(control.hideLabel());
    EXPECT_FALSE(control.hideMenuIndicator()) << "indicators come back first";
    control.fitToSize(QSize(full + 10, 30));
    EXPECT_FALSE(control.hideLabel());
    EXPECT_EQ(control.width(), full);
}

TEST(ToolbarItemsTest, ItemsOfOneAndSeveralModelsLabelsAndSpacers)
{
    rdtest::EnsureApplication();
    QMenu menu;
    auto first = Model(10, "Actions", &menu);
    first->visibilityPriority = 7;
    rdgui::RDToolbarSegmentedItem several("tools", {first, Model(11, "View")}, Icon);
    EXPECT_EQ(several.objectName(), "tools");
    EXPECT_EQ(several.buttonForSegment(0)->text(), "Actions \u25BE");
    EXPECT_EQ(several.visibilityPriority(), 7);
    EXPECT_EQ(several.maximumItemSize(), several.size());
    ASSERT_TRUE(several.menuFormRepresentation());
    EXPECT_EQ(several.menuFormRepresentation()->text(), "Actions tip");
    EXPECT_EQ(several.menuFormSubmenu(), &menu);
    EXPECT_EQ(several.buttonForSegment(0)->menu(), &menu) << "the first segment still opens the menu";

    rdgui::RDToolbarSegmentedItem single("close", {Model(20, "Close")}, Icon);
    EXPECT_EQ(single.buttonForSegment(0)->text(), "") << "a single segment shows its icon only";
    EXPECT_EQ(single.buttonForSegment(0)->toolButtonStyle(), Qt::ToolButtonIconOnly);
    EXPECT_LT(single.width(), single.maximumItemSize().width());

    RDToolbarItemParameter labelModel;
    rdgui::RDToolbarLabelItem label("idlabel", labelModel);
    const int sample = label.minimumWidth();
    label.setBoundText("123");
    EXPECT_EQ(label.text(), "123");
    EXPECT_LT(label.maximumWidth(), rdgui::RDToolbarLabelItem::kMaximumWidth) << "a short text lets it shrink";
    EXPECT_GE(label.width(), sample);
    const QString longText(200, QLatin1Char('W'));
    label.setBoundText(longText);
    EXPECT_EQ(label.width(), rdgui::RDToolbarLabelItem::kMaximumWidth);
    EXPECT_TRUE(label.text().endsWith(QChar(0x2026))) << "cut at the tail";
    EXPECT_EQ(label.menuFormRepresentation()->text(), longText);

    RDToolbarItemParameter spacerModel;
    spacerModel.typeSpecificInfo = QVariantMap{{"width", 12}};
    EXPECT_TRUE(rdgui::RDToolbarSpacerItem("gap", spacerModel).hasView());
    EXPECT_EQ(rdgui::RDToolbarSpacerItem("gap", spacerModel).width(), 12);
    EXPECT_FALSE(rdgui::RDToolbarSpacerItem("gap", RDToolbarItemParameter{}).hasView());
}

} // namespace
} // namespace rdsegmentedcontroltest

