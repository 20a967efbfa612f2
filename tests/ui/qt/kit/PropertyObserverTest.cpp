#include "ui/qt/kit/PropertyObserver.h"

#include "ui/qt/remote/AccessControlWrapper.h"
#include "ui/qt/remote/DisplayQualitySettings.h"

#include "ui/qt/TestApplication.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace propertyobservertest {
namespace {

using rdgui::DisplayQualitySettings;
using rdgui::PropertyObserver;

TEST(PropertyObserverTest, DeliversTheCurrentValueWhenAskedThenEachChangeUntilItsOwnerGoes)
{
    rdtest::EnsureApplication();
    DisplayQualitySettings settings;
    std::vector<unsigned> seen;
    auto owner = std::make_unique<QObject>();
    const auto record = [&](const QVariant& v) { seen.push_back(v.toUInt()); };
    ASSERT_NE(PropertyObserver::observe(&settings, "bitsPerPixel", record, true, owner.get()), nullptr);
    EXPECT_EQ(seen, std::vector<unsigned>{8});
    settings.setBitsPerPixel(16);
    EXPECT_EQ(seen, (std::vector<unsigned>{8, 16}));
    owner.reset();
    settings.setBitsPerPixel(32);
    EXPECT_EQ(seen.size(), 2u);

    // Nothing to observe: an unknown name, or a property that never changes.
    const auto ignore = [](const QVariant&) {};
    EXPECT_EQ(PropertyObserver::observe(&settings, "noSuchKey", ignore, true), nullptr);
    rdgui::AccessControlWrapper wrapper(0);
    EXPECT_EQ(PropertyObserver::observe(&wrapper, "accessControlKind", ignore, true), nullptr);
}

} // namespace
} // namespace propertyobservertest
