#include "data/LegacyFileShareEventDispatcher.h"

#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace legacyfileshareeventdispatchertest {
namespace {

namespace dt = rddatatransceiver;
using dt::LegacyFileEventObject;

// Names the callback it was called through and answers what the event's byte count says.
class Recorder : public dt::LegacyFileShareEventDispatcher {
public:
    std::vector<std::string> calls;

#define RD_RECORDED(name)                                                                                    \
    uint32_t name(const LegacyFileEventObject& event) override                                               \
    {                                                                                                        \
        calls.push_back(#name);                                                                              \
        return event.GetByteCount();                                                                         \
    }
    RD_RECORDED(OnFileEvent1)
    RD_RECORDED(OnRemoteFileInfosChanged)
    RD_RECORDED(OnLocalFileInfosChanged)
    RD_RECORDED(OnTransferStarted)
    RD_RECORDED(OnTransferProgress)
    RD_RECORDED(OnTransferFinished)
    RD_RECORDED(OnTransferAborted)
    RD_RECORDED(OnFileEvent12)
    RD_RECORDED(OnFileEvent13)
    RD_RECORDED(OnTransferReset)
    RD_RECORDED(OnFileSendFailed)
    RD_RECORDED(OnDownloadNotAvailable)
    RD_RECORDED(OnFileEvent6)
    RD_RECORDED(OnFileEvent7)
    RD_RECORDED(OnFileEvent8)
    RD_RECORDED(OnFileEvent10)
    RD_RECORDED(OnWriteError)
    RD_RECORDED(OnChosenFileIsDirectory)
    RD_RECORDED(OnChosenFileTooLarge)
    RD_RECORDED(OnAccessDenied)
    RD_RECORDED(OnChosenFileNotAvailable)
#undef RD_RECORDED
};

TEST(LegacyFileShareEventDispatcher, EachCodeReachesItsCallbackAndItsAnswerComesBack)
{
    const std::pair<uint32_t, const char*> cases[] = {
        {1, "OnFileEvent1"},
        {2, "OnRemoteFileInfosChanged"},
        {3, "OnLocalFileInfosChanged"},
        {4, "OnTransferStarted"},
        {5, "OnTransferProgress"},
        {6, "OnFileEvent6"},
        {7, "OnFileEvent7"},
        {8, "OnFileEvent8"},
        {9, "OnTransferFinished"},
        {10, "OnFileEvent10"},
        {11, "OnTransferAborted"},
        {12, "OnFileEvent12"},
        {13, "OnFileEvent13"},
        {14, "OnWriteError"},
        {15, "OnChosenFileIsDirectory"},
        {16, "OnChosenFileTooLarge"},
        {17, "OnTransferReset"},
        {18, "OnFileSendFailed"},
        {19, "OnAccessDenied"},
        {20, "OnChosenFileNotAvailable"},
        {21, "OnDownloadNotAvailable"},
    };
    for (const auto& [code, callback] : cases) {
        Recorder recorder;
        LegacyFileEventObject event(code);
        // A conflict's answer (and any other) passes through unchanged.
        event.SetByteCount(0x80000000u + code);
        EXPECT_EQ(recorder.GuiUpdaterCallBack(event), 0x80000000u + code) << code;
        EXPECT_EQ(recorder.calls, std::vector<std::string>{callback}) << code;
    }
}

TEST(LegacyFileShareEventDispatcher, NoEventAndUnknownCodesCallNothingAndAnswer0)
{
    rdtest::LogCapture log;
    Recorder recorder;
    for (uint32_t code : {0u, 22u, 0xffffffffu}) {
        LegacyFileEventObject event(code);
        event.SetByteCount(5);
        EXPECT_EQ(recorder.GuiUpdaterCallBack(event), 0u) << code;
    }
    EXPECT_TRUE(recorder.calls.empty());
    const std::vector<std::string> lines = log.Lines();
    const std::string unknown = "!! FileShareEventDispatcher::GuiUpdaterCallBack: unknown file event object type: ";
    EXPECT_EQ(rdtest::CountContaining(lines, unknown), 2);
    EXPECT_EQ(rdtest::CountContaining(lines, unknown + "22"), 1);
    EXPECT_EQ(rdtest::CountContaining(lines, unknown + "4294967295"), 1);
}

} // namespace
} // namespace legacyfileshareeventdispatchertest
