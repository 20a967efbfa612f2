// Two starts of the program by one user (the same home, XDG folders and XDG_RUNTIME_DIR): the
// second says that an instance runs and hands what it was started with to the first over the
// user's socket in the runtime folder: its URL, or without one the request to come to the front.
#include "support/ProgramProcess.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace secondinstancetest {
namespace {

using rdtest::ProgramProcess;

bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

ProgramProcess::Options SameUser(const rdtest::RuntimeFolder& runtime, const std::string& output)
{
    ProgramProcess::Options options;
    options.outputName = output;
    options.runtimeFolder = runtime.Path();
    return options;
}

TEST(SecondInstanceTest, ALaterStartHandsItsUrlToTheRunningInstance)
{
    rdtest::ScratchFolder home(ProgramProcess::HomeParent());
    const rdtest::RuntimeFolder runtime(ProgramProcess::UserOf({}));
    ProgramProcess first(RD_PROGRAM_PATH, home.Path(), {}, SameUser(runtime, "first-output"));
    ASSERT_TRUE(first.WaitForLog("AppDelegate: finished launching")) << first.Output();

    ProgramProcess plain(RD_PROGRAM_PATH, home.Path(), {}, SameUser(runtime, "plain-output"));
    EXPECT_EQ(plain.WaitForExit(), 1) << plain.Output();
    EXPECT_TRUE(Has(plain.Output(), "A Rondelmark instance is already running.\n")) << plain.Output();
    EXPECT_TRUE(first.WaitForLog("AppDelegate: another start asks this instance to come to the front"))
        << first.Output();

    const std::string url = "rondelmark://control?device=123456789";
    ProgramProcess withUrl(RD_PROGRAM_PATH, home.Path(), {url}, SameUser(runtime, "url-output"));
    EXPECT_EQ(withUrl.WaitForExit(), 1) << withUrl.Output();
    EXPECT_TRUE(Has(withUrl.Output(), "A Rondelmark instance is already running.\n")) << withUrl.Output();
    EXPECT_TRUE(first.WaitForLog(url)) << first.Output();

    EXPECT_EQ(first.Stop(), 0) << first.Output();
    EXPECT_EQ(first.SanitizerReport(), "");
}

} // namespace
} // namespace secondinstancetest
