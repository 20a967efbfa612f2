#include "core/SystemInfo.h"

#include "platform/OperatingSystem.h"
#include "support/ScratchFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include <sys/utsname.h>

using namespace rdhelper;

TEST(SystemInfo, OSVersionText)
{
    EXPECT_EQ(FormatOSVersionString("10.9.5"), L"OSX10.9.5i");

    utsname names{};
    ASSERT_EQ(uname(&names), 0);
    const std::string kernel = names.release;
    const struct {
        std::string osRelease;
        std::string expected;
    } cases[] = {
        {"NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n", "12"},
        {"VERSION_ID=22.04\n", "22.04"},
        {"VERSION_ID='3.19.1'\n", "3.19.1"},
        {"VERSION_ID=\"1 beta\"\n", "1"},
        {"NAME=Arch\n", kernel},
        {"VERSION_ID=\"\"\n", kernel},
    };
    for (const auto& c : cases) {
        rdtest::ScratchFile file(c.osRelease);
        EXPECT_EQ(rdplatform::OSVersionText({file.Path()}), c.expected) << c.osRelease;
    }
    rdtest::ScratchFile second("VERSION_ID=7\n");
    EXPECT_EQ(rdplatform::OSVersionText({"/nonexistent/os-release", second.Path()}), "7");

    const std::wstring text = GetOSVersionString();
    EXPECT_EQ(text, FormatOSVersionString(rdplatform::OSVersionText()));
    EXPECT_GT(text.size(), 4u);
}

TEST(SystemInfo, OSDescriptionNamesThisSystem)
{
    utsname names{};
    ASSERT_EQ(uname(&names), 0);
    const std::string kernel = std::string(names.sysname) + " " + names.release;
    const struct {
        std::string osRelease;
        std::string expected;
    } cases[] = {
        {"NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n",
         "Debian GNU/Linux 12 (bookworm), " + kernel},
        {"NAME=Alpine\nVERSION_ID=3.19.1\n", "Alpine 3.19.1, " + kernel},
        {"NAME=Arch\n", "Arch, " + kernel},
        {"PRETTY_NAME=\"Bad\x1b[2Jname\"\n", "Bad[2Jname, " + kernel},
        {"", kernel},
    };
    for (const auto& c : cases) {
        rdtest::ScratchFile file(c.osRelease);
        EXPECT_EQ(rdplatform::OSDescription({file.Path()}), c.expected) << c.osRelease;
    }
    EXPECT_EQ(GetOSDescription().find(L"OSX"), std::wstring::npos);
}

TEST(SystemInfo, Processor64Bit)
{
    for (const char* machine : {"x86_64", "aarch64", "ppc64le", "s390x", "riscv64"})
        EXPECT_TRUE(rdplatform::IsMachine64Bit(machine)) << machine;
    for (const char* machine : {"i686", "armv7l", "", "x86_64 "})
        EXPECT_FALSE(rdplatform::IsMachine64Bit(machine)) << machine;
    EXPECT_EQ(IsProcessor64Bit(), sizeof(void*) == 8 || rdplatform::IsMachine64Bit(rdplatform::MachineName()));
}

TEST(SystemInfo, CountryAndLocaleCode)
{
    const struct {
        const char* locale;
        const wchar_t* country;
    } cases[] = {
        {"en_US.UTF-8", L"us"}, {"de_DE@euro", L"de"}, {"pt_BR", L"br"},
        {"xx_USA.UTF-8", L"us"}, {"sr_RS.UTF-8@latin", L"rs"}, {"C", L""}, {"POSIX", L""},
        {"C.UTF-8", L""}, {"en", L""}, {"", L""}, {"en_.UTF-8", L""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CountryCodeOfLocale(c.locale), c.country) << c.locale;

    std::optional<std::string> saved;
    if (const char* all = std::getenv("LC_ALL"))
        saved = all;
    setenv("LC_ALL", "fr_CA.UTF-8", 1);
    EXPECT_EQ(GetCountryCode(), L"ca");
    saved ? setenv("LC_ALL", saved->c_str(), 1) : unsetenv("LC_ALL");

    EXPECT_EQ(GetLocaleCode(), 4096);
}
