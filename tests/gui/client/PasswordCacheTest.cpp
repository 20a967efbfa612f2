// The password cache follows the caching setting for the whole process, whether or not a login runs.
#include "gui/client/PasswordCache.h"

#include "gui/client/PasswordDialogStatus.h"
#include "settings/UserSettingsKeys.h"
#include "support/TestUserSettings.h"

#include <gtest/gtest.h>

namespace passwordcachetest {
namespace {

using rdgui::PasswordCache;

TEST(PasswordCache, TurningCachingOffEmptiesTheCacheWithNoLoginAlive)
{
    const auto settings = std::make_shared<rdtest::TestUserSettings>();
    const auto set = [&](bool cache) {
        settings->SetValue(rdshared::UserSettingsKeys::CachePasswords, cache, true, rdhelper::ChangedByUser);
    };
    set(true);
    PasswordCache& cache = PasswordCache::Instance();
    cache.Clear();
    cache.FollowCachingSetting(settings);
    cache.Put(L"123456789", std::make_shared<rdgui::PasswordDialogStatus>());
    set(true);
    EXPECT_EQ(cache.Size(), 1u);
    set(false);
    EXPECT_EQ(cache.Size(), 0u);

    // Unfollowed, the setting no longer reaches the cache.
    set(true);
    cache.FollowCachingSetting(nullptr);
    cache.Put(L"123456789", std::make_shared<rdgui::PasswordDialogStatus>());
    set(false);
    EXPECT_EQ(cache.Size(), 1u);
    cache.Clear();
}

} // namespace
} // namespace passwordcachetest
