// The README's two-instance example, run as written: its shell block is taken from README.md and
// run by bash in a folder whose build/release holds the programs of this build, inside a network
// namespace of its own (the fake router needs the keep-alive port). A README whose commands stop
// working fails here.
#include "support/NetworkNamespace.h"
#include "support/ProgramProcess.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <unistd.h>

#if defined(RD_README_PATH) && defined(RD_FAKE_MASTER_PATH) && defined(RD_FAKE_ROUTER_PATH)

namespace fs = std::filesystem;

namespace {

using rdtest::ProgramProcess;

// The fenced block that follows the README's marker line; empty when there is none.
std::string ExampleBlock()
{
    std::ifstream in(RD_README_PATH);
    const std::string readme{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::string marker = "<!-- two-instance example";
    const std::string open = "```sh\n";
    const auto at = readme.find(marker);
    const auto start = at == std::string::npos ? at : readme.find(open, at);
    const auto end = start == std::string::npos ? start : readme.find("```", start + open.size());
    if (end == std::string::npos)
        return {};
    return readme.substr(start + open.size(), end - start - open.size());
}

std::size_t Occurrences(const std::string& output, const std::string& text)
{
    std::size_t count = 0;
    for (auto at = output.find(text); at != std::string::npos; at = output.find(text, at + 1))
        ++count;
    return count;
}

// What the shell printed, and on a failure each instance's log, which says why it stayed offline.
std::string Report(const std::string& output, const fs::path& temporary)
{
    std::string report = output;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(temporary, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->path().filename() != "Rondelmark10_Logfile.log")
            continue;
        std::ifstream in(it->path());
        report += "\n--- " + it->path().string() + "\n" +
                  std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    return report;
}

void LinkOrCopy(const fs::path& from, const fs::path& to)
{
    std::error_code ec;
    fs::create_hard_link(from, to, ec);
    if (ec)
        fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

void RunsTheExample(rdtest::NetworkNamespace& ns)
{
    ASSERT_TRUE(ns.Ip("link set lo up"));
    const std::string block = ExampleBlock();
    ASSERT_FALSE(block.empty()) << "no example block in " << RD_README_PATH;

    rdtest::ScratchFolder home(ProgramProcess::HomeParent());
    const fs::path release = home.Path() / "build" / "release";
    fs::create_directories(release);
    for (const char* program : {RD_PROGRAM_PATH, RD_FAKE_MASTER_PATH, RD_FAKE_ROUTER_PATH})
        LinkOrCopy(program, release / fs::path(program).filename());
    const fs::path temporary = home.Path() / "tmp";
    fs::create_directories(temporary);
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(temporary.c_str(), ProgramProcess::kNobody, ProgramProcess::kNobody), 0);
    }

    // The block leaves its programs running, as in a terminal; SIGTERM to the shell stops them
    // the way the README says, and the shell waits for them.
    const std::string script = "trap 'kill $(jobs -p); wait; exit 0' TERM\n" + block + "wait\n";
    ProgramProcess::Options options;
    options.workingFolder = home.Path();
    options.environment = {"TMPDIR=" + temporary.string()};
    ProgramProcess shell("/bin/bash", home.Path(), {"-c", script}, options);
    const auto both = [&](const std::string& text) { return Occurrences(shell.Output(), text) == 2; };
    EXPECT_TRUE(rdtest::Eventually(
        [&] { return (both("rondelmark: this computer's ID is ") && both("rondelmark: online, router 127.0.0.1:5938\n")) ||
                     !shell.Running(); },
        ProgramProcess::kWaitLimit))
        << Report(shell.Output(), temporary);
    EXPECT_TRUE(both("rondelmark: online, router 127.0.0.1:5938\n")) << Report(shell.Output(), temporary);

    EXPECT_EQ(shell.Stop(), 0) << shell.Output();
    EXPECT_EQ(Occurrences(shell.Output(), "rondelmark: offline, stopped by signal 15\n"), 2u) << shell.Output();
    EXPECT_EQ(Occurrences(shell.Output(), "already running"), 0u) << shell.Output();
}

TEST(ReadmeExampleTest, TwoInstancesAgainstTheTestPeersGoOnline)
{
    const std::string skipped = rdtest::NetworkNamespace::Run(RunsTheExample);
    if (!skipped.empty())
        GTEST_SKIP() << skipped;
}

} // namespace

#endif
