// How ctest learns a test program's tests (the include file that CMakeLists.txt writes for each
// program): whatever keeps the tests from being read becomes a failing test, never a run that
// passes while tests went unregistered. Each case runs ctest on that include file with a stand-in
// program that prints a listing of its own.
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#if defined(RD_TEST_LISTING_PATH)

namespace testlistingtest {
namespace {

namespace fs = std::filesystem;

std::string Text(const fs::path& path)
{
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Outcome {
    int status = -1;
    std::string output;
};

Outcome RunShell(const std::string& command)
{
    Outcome outcome;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return outcome;
    std::array<char, 4096> buffer{};
    for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;)
        outcome.output.append(buffer.data(), n);
    const int status = ::pclose(pipe);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

// A ctest folder whose tests are those the include file makes of a stand-in program.
class Listing {
public:
    // `script` is the stand-in's shell text; empty: no program at all.
    explicit Listing(const std::string& script)
    {
        const fs::path program = m_folder.Path() / "stand-in";
        if (!script.empty()) {
            std::ofstream(program) << "#!/bin/sh\n" << script;
            fs::permissions(program, fs::perms::owner_all);
        }
        std::string include = Text(RD_TEST_LISTING_PATH);
        include = std::regex_replace(include, std::regex(R"(set\(program \[=\[[^\]]*\]=\]\))"),
                                     "set(program [=[" + program.string() + "]=])");
        std::ofstream(m_folder.Path() / "listing.cmake") << include;
        std::ofstream(m_folder.Path() / "CTestTestfile.cmake")
            << "include(\"" << (m_folder.Path() / "listing.cmake").string() << "\")\n";
    }

    // The names of the tests ctest makes, in its order.
    std::vector<std::string> Names(const std::string& environment = "") const
    {
        const Outcome listed = RunShell(environment + " ctest --test-dir " + m_folder.Path().string() + " -N");
        std::vector<std::string> names;
        const std::regex line(R"(Test +#[0-9]+: (.*))");
        std::smatch match;
        std::string rest = listed.output;
        while (std::regex_search(rest, match, line)) {
            names.push_back(match[1]);
            rest = match.suffix();
        }
        return names;
    }
    Outcome RunTests() const { return RunShell("ctest --test-dir " + m_folder.Path().string()); }
    const fs::path& Folder() const { return m_folder.Path(); }

private:
    rdtest::ScratchFolder m_folder;
};

// A listing as a program prints it, with a test that fails whenever it runs.
std::string Prints(const std::string& listing)
{
    return "if [ \"$1\" = --gtest_list_tests ]; then\n  printf '%s' '" + listing +
           "'\n  exit 0\nfi\necho \"[  FAILED  ] $1\"\nexit 1\n";
}

// A printed value that opens a bracket or ends in a backslash would join the lines after it into
// one list element: the suites that follow it must still be tests.
TEST(TestListingTest, APrintedValueLeavesTheSuitesAfterItTests)
{
    for (const std::string value : {"\"[::1\"", "C:\\"}) {
        const Listing listing(Prints("Texts/Parse.\n  Reads/0  # GetParam() = " + value + "\nInts/Later.\n  Fails\n"));
        EXPECT_EQ(listing.Names(), (std::vector<std::string>{"Texts/Parse.*", "Ints/Later.*"})) << value;
        EXPECT_NE(listing.RunTests().status, 0) << value;
    }
}

// A suite name that a filter would read as two patterns, a program that cannot list its tests, or
// none: one failing test that names the reason.
TEST(TestListingTest, WhatKeepsTheTestsFromBeingReadIsAFailingTest)
{
    struct Case {
        const char* what;
        std::string script;
        const char* test;
    };
    const std::vector<Case> cases = {
        {"a filter's separator in a name", Prints("Codec/small:Other.\n  Works\n"), "_UNUSABLE_TEST_NAMES"},
        {"a space in a name", Prints("Codec/wide -B.\n  Works\n"), "_UNUSABLE_TEST_NAMES"},
        // Its listing works from the third time on, when the old test that listed again would pass.
        {"a listing that fails twice", "echo >> \"$0.calls\"\n[ $(wc -l < \"$0.calls\") -gt 2 ] && exit 0\nexit 3\n",
         "_CANNOT_LIST_ITS_TESTS"},
        {"no program", "", "_NOT_BUILT"},
    };
    for (const Case& c : cases) {
        const Listing listing(c.script);
        const std::vector<std::string> names = listing.Names();
        ASSERT_EQ(names.size(), 1u) << c.what << ": " << testing::PrintToString(names);
        EXPECT_NE(names[0].find(c.test), std::string::npos) << c.what << ": " << names[0];
        const Outcome run = listing.RunTests();
        EXPECT_NE(run.status, 0) << c.what << ": " << run.output;
    }
}

// GoogleTest's filter and sharding variables in ctest's environment neither shrink the listing
// nor the tests that run.
TEST(TestListingTest, GoogleTestsVariablesInTheEnvironmentChangeNothing)
{
    const Listing listing("if [ -n \"$GTEST_FILTER$GTEST_TOTAL_SHARDS\" ]; then echo \"filtered\"; exit 0; fi\n" +
                          Prints("Whole.\n  Runs\n"));
    const std::string variables = "GTEST_FILTER='NoSuch.*' GTEST_TOTAL_SHARDS=4 GTEST_SHARD_INDEX=3";
    EXPECT_EQ(listing.Names(variables), (std::vector<std::string>{"Whole.*"}));
    const Outcome run = RunShell(variables + " ctest --test-dir " + listing.Folder().string() + " --output-on-failure");
    EXPECT_NE(run.status, 0) << "the stand-in's test fails when it runs unfiltered";
    EXPECT_EQ(run.output.find("filtered"), std::string::npos) << run.output;
}

} // namespace
} // namespace testlistingtest

#endif
