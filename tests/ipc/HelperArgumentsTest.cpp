#include "ipc/HelperArguments.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using rdhelper::HelperArgumentFlags;
using rdhelper::HelperArguments;
using Strings = std::vector<std::string>;

namespace {

const Strings kFreshForm{"-DeleteOverrides", "NO", "-LoadDaemon",  "NO", "-StartApp",  "NO",
                         "-Wait",            "NO", "-Uninstall",   "NO", "-DeletePreferences", "NO",
                         "-IsHost",          "NO", "-AddAuthPluginMechanism", "NO",
                         "-RemoveAuthPluginMechanism", "NO", "-DeleteAuthPlugin", "NO"};

Strings Tail(const HelperArguments& arguments)
{
    const Strings all = arguments.argumentsAsArray();
    return Strings(all.begin() + 20, all.end());
}

} // namespace

TEST(HelperArguments, AFreshObjectIsTwentyStrings)
{
    const HelperArguments fresh;
    EXPECT_EQ(fresh.argumentsAsArray(), kFreshForm);
    EXPECT_EQ(rdhelper::MakeHelperArguments({}), fresh);
    EXPECT_EQ(fresh.bundlePath, "");
}

TEST(HelperArguments, PathAndPropertyListComeLastAndOnlyWhenAskedFor)
{
    HelperArguments a;
    a.flags.launchPropertyListValue = true;
    EXPECT_EQ(Tail(a), Strings{}) << "the value is hidden while the lists are not rewritten";
    a.flags.updateLaunchPropertyLists = true;
    EXPECT_EQ(Tail(a), (Strings{"-SetPropertyList", "YES"}));
    a.bundlePath = "/opt/rondelmark";
    EXPECT_EQ(Tail(a), (Strings{"-BundlePath", "/opt/rondelmark", "-SetPropertyList", "YES"}));
    a.flags.launchPropertyListValue = false;
    EXPECT_EQ(Tail(a), (Strings{"-BundlePath", "/opt/rondelmark", "-SetPropertyList", "NO"}));
}

TEST(HelperArguments, EachSwitchLandsAtItsOwnPlace)
{
    const struct {
        bool HelperArgumentFlags::*field;
        size_t valueIndex;
    } cases[] = {
        {&HelperArgumentFlags::deleteOverrides, 1},         {&HelperArgumentFlags::loadDaemon, 3},
        {&HelperArgumentFlags::startAppAsProcess, 5},       {&HelperArgumentFlags::waitForServiceTermination, 7},
        {&HelperArgumentFlags::uninstall, 9},               {&HelperArgumentFlags::deletePreferences, 11},
        {&HelperArgumentFlags::host, 13},                   {&HelperArgumentFlags::addAuthPluginMechanism, 15},
        {&HelperArgumentFlags::removeAuthPluginMechanism, 17}, {&HelperArgumentFlags::deleteAuthPlugin, 19},
    };
    for (const auto& c : cases) {
        HelperArgumentFlags flags;
        flags.*c.field = true;
        Strings expected = kFreshForm;
        expected[c.valueIndex] = "YES";
        EXPECT_EQ(rdhelper::MakeHelperArguments(flags).argumentsAsArray(), expected) << c.valueIndex;
    }
}

TEST(HelperArguments, RoundTripThroughTheCommandLine)
{
    HelperArgumentFlags alwaysOnline;
    alwaysOnline.deleteOverrides = alwaysOnline.updateLaunchPropertyLists = alwaysOnline.loadDaemon = true;
    alwaysOnline.addAuthPluginMechanism = alwaysOnline.host = true;
    HelperArgumentFlags everything{true, true, true, true, true, true, true, true, true, true, true, true};
    HelperArgumentFlags restart;
    restart.startAppAsProcess = restart.waitForServiceTermination = true;

    for (const HelperArgumentFlags& flags : {HelperArgumentFlags{}, alwaysOnline, everything, restart}) {
        for (const std::string path : {"", "/opt/rondelmark", "/a path/with \"quotes\"; and $(x)"}) {
            HelperArguments a = rdhelper::MakeHelperArguments(flags);
            a.bundlePath = path;
            EXPECT_EQ(HelperArguments::FromArgumentArray(a.argumentsAsArray()), a) << path;
        }
    }
}

TEST(HelperArguments, ReadingTheCommandLineIsStrict)
{
    EXPECT_EQ(HelperArguments::FromArgumentArray({}), HelperArguments{}) << "options left out stay off";
    HelperArguments wait;
    wait.flags.waitForServiceTermination = true;
    EXPECT_EQ(HelperArguments::FromArgumentArray({"-Wait", "YES"}), wait);

    // Refused, with the reason a person reads on the terminal.
    const std::pair<Strings, std::string> refused[] = {
        {{"-Wait"}, "-Wait has no value"},
        {{"-Wait", "yes"}, "-Wait takes YES or NO, not \"yes\""},
        {{"-Wait", "1"}, "-Wait takes YES or NO, not \"1\""},
        {{"-Wait", "YES", "-Wait", "NO"}, "-Wait is given twice"},
        {{"-Unknown", "YES"}, "unknown option -Unknown"},
        {{"Wait", "YES"}, "\"Wait\" is no -Option"},
        {{"-", "YES"}, "\"-\" is no -Option"},
        {{"-BundlePath", ""}, "-BundlePath needs a path"},
        {{"-BundlePath", std::string("/a\0b", 4)}, "-BundlePath needs a path"},
        {{"-updateLaunchPropertyLists", "YES"}, "unknown option -updateLaunchPropertyLists"},
    };
    for (const auto& [arguments, expected] : refused) {
        std::string reason;
        EXPECT_FALSE(HelperArguments::FromArgumentArray(arguments, &reason)) << arguments[0];
        EXPECT_EQ(reason, expected);
    }
}
