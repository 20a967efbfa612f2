#include "platform/ProcessorInfo.h"

#include "support/ScratchFile.h"

#include <gtest/gtest.h>

using rdplatform::ProcessorName;
using rdtest::ScratchFile;

TEST(ProcessorInfo, ModelNameFromCpuinfo)
{
    ScratchFile intel("processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Xeon(R) CPU @ 2.20GHz  \n"
                      "processor\t: 1\nmodel name\t: second\n");
    EXPECT_EQ(ProcessorName(intel.Path()), "Intel(R) Xeon(R) CPU @ 2.20GHz");
    ScratchFile arm("processor\t: 0\nBogoMIPS\t: 48.00\nCPU part\t: 0xd0c\n");
    EXPECT_EQ(ProcessorName(arm.Path()), "");
    EXPECT_EQ(ProcessorName("/nonexistent/cpuinfo"), "");
}
