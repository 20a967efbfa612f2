// The crash-report description: its lines in order, the ones left out when a value is missing,
// at most three languages, and the text handed to the platform's crash-report annotation.
#include "session/RDCrashReporterInformation.h"

#include "platform/FoundationServices.h"

#include <gtest/gtest.h>

namespace rdcrashreporterinformationtest {
namespace {

using rdclientbase::RDCrashReporterInformation;
using Facts = RDCrashReporterInformation::Facts;

TEST(RDCrashReporterInformation, DescribesEveryKnownValue)
{
    Facts facts;
    facts.hardwareModel = "ThinkPad X1";
    facts.version = L"10.0.43320";
    facts.languages = std::vector<std::wstring>{L"de", L"en", L"fr", L"it"};
    facts.daemon = true;
    EXPECT_EQ(RDCrashReporterInformation::Describe(facts, false),
              "Hardware_Model: ThinkPad X1\nRD_Version: 10.0.43320\nLanguages: (de, en, fr)\nDaemon: Yes\nShutdown: No");
}

TEST(RDCrashReporterInformation, LeavesOutMissingValues)
{
    Facts facts;
    facts.version = L"10.0.43320";
    EXPECT_EQ(RDCrashReporterInformation::Describe(facts, true), "RD_Version: 10.0.43320\nDaemon: No\nShutdown: Yes");
    facts.languages = std::vector<std::wstring>{};
    EXPECT_EQ(RDCrashReporterInformation::Describe(facts, true),
              "RD_Version: 10.0.43320\nLanguages: ()\nDaemon: No\nShutdown: Yes");
}

TEST(RDCrashReporterInformation, SetsTheCrashReportText)
{
    RDCrashReporterInformation::setShutDownCrashReporterInfo();
    const std::string text = rdplatform::crashReporterInfoString();
    EXPECT_NE(text.find("RD_Version: "), std::string::npos);
    EXPECT_TRUE(text.ends_with("\nShutdown: Yes")) << text;
    RDCrashReporterInformation::setDefaultCrashReporterInfo();
    EXPECT_TRUE(rdplatform::crashReporterInfoString().ends_with("\nShutdown: No"));
    rdplatform::setCrashReporterInfoString("");
}

} // namespace
} // namespace rdcrashreporterinformationtest
