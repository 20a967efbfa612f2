#include "platform/LoadedLibraries.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <dlfcn.h>

namespace {

bool Loaded(const std::string& name)
{
    void* handle = dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (handle)
        dlclose(handle);
    return handle != nullptr;
}

// Two system libraries this program does not link: one kept, one not, both then closed.
TEST(LoadedLibrariesTest, AKeptLibraryStaysLoadedAfterItsLastCloseAndAnotherGoes)
{
    std::vector<std::string> free;
    for (const char* name : {"libyaml-0.so.2", "libpopt.so.0", "libgif.so.7", "libexpat.so.1", "libbz2.so.1.0"})
        if (!Loaded(name))
            free.emplace_back(name);
    ASSERT_GE(free.size(), 2u) << "no two system libraries left to load";
    const std::string& kept = free[0];
    const std::string& other = free[1];
    void* keptHandle = dlopen(kept.c_str(), RTLD_LAZY);
    void* otherHandle = dlopen(other.c_str(), RTLD_LAZY);
    ASSERT_NE(keptHandle, nullptr) << dlerror();
    ASSERT_NE(otherHandle, nullptr) << dlerror();

    EXPECT_EQ(rdplatform::KeepLoadedUntilExit({"no-such-library-in-this-process"}), 0);
    EXPECT_EQ(rdplatform::KeepLoadedUntilExit({"/" + kept.substr(0, kept.find(".so")) + ".so"}), 1);
    dlclose(keptHandle);
    dlclose(otherHandle);
    EXPECT_TRUE(Loaded(kept)) << kept;
    EXPECT_FALSE(Loaded(other)) << other;
}

} // namespace
