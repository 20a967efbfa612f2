#include "clipboard/ClipboardSnapshot.h"

#include "clipboard/IClipboardSnapshotRequester.h"
#include "FakeSnapshotImpl.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace clipboardtest {
namespace {

class RecordingRequester : public dt::IClipboardSnapshotRequester {
public:
    void SenderTransmit(std::shared_ptr<dt::ClipboardSnapshot> snapshot, uint32_t format, uint32_t index) override
    {
        answers.push_back(L"transmit " + std::to_wstring(snapshot->GetSnapshotId()) + L" " +
                          dt::MakeFormatIndexKey(format, index));
    }
    void SenderSignalNoData(dt::ClipboardSnapshotID id) override { answers.push_back(L"no data " + std::to_wstring(id)); }

    std::vector<std::wstring> answers;
};

TEST(ClipboardSnapshot, FormatIndexKeysAreUnsignedDecimal)
{
    EXPECT_EQ(dt::MakeFormatIndexKey(3, 0), L"3;0");
    EXPECT_EQ(dt::MakeFormatIndexKey(3, 0xFFFFFFFF), L"3;4294967295");
}

TEST(ClipboardSnapshot, WaitingRequestersShareOneRequestAndAllHearTheAnswer)
{
    auto script = std::make_shared<FakeSnapshotScript>();
    script->answer.reset(); // the implementation answers later
    auto snapshot = std::make_shared<dt::ClipboardSnapshot>(7, std::make_shared<FakeSnapshotImpl>(script));
    auto first = std::make_shared<RecordingRequester>();
    auto second = std::make_shared<RecordingRequester>();
    auto other = std::make_shared<RecordingRequester>();

    snapshot->SnapshotProvideData(first, 2, 0xFFFFFFFF);
    snapshot->SnapshotProvideData(second, 2, 0xFFFFFFFF);
    snapshot->SnapshotProvideData(other, 2, 5);
    EXPECT_EQ(script->provideRequests, 2) << "once per format and index";

    snapshot->SnapshotSignalAvailable(2, 0xFFFFFFFF, false);
    EXPECT_EQ(first->answers, std::vector<std::wstring>{L"no data 7"});
    EXPECT_EQ(second->answers, std::vector<std::wstring>{L"no data 7"});
    EXPECT_TRUE(other->answers.empty());
    snapshot->SnapshotSignalAvailable(2, 5, true);
    EXPECT_EQ(other->answers, std::vector<std::wstring>{L"transmit 7 2;5"});

    // Answered keys are forgotten: the next request asks again, and an answer nobody waits for
    // reaches nobody.
    script->answer = true;
    snapshot->SnapshotProvideData(first, 2, 0xFFFFFFFF);
    EXPECT_EQ(script->provideRequests, 3);
    EXPECT_EQ(first->answers.back(), L"transmit 7 2;4294967295");
    snapshot->SnapshotSignalAvailable(2, 0xFFFFFFFF, true);
    EXPECT_EQ(first->answers.size(), 2u);
}

TEST(ClipboardSnapshot, InitAdoptsTheMarkersIdAndTheEndIsLogged)
{
    const rdtest::LogCapture log;
    auto script = std::make_shared<FakeSnapshotScript>();
    dt::ClipboardSnapshotID id = 10;
    {
        dt::ClipboardSnapshot keeps(id, std::make_shared<FakeSnapshotImpl>(script));
        EXPECT_TRUE(keeps.SnapshotInit(id));
        EXPECT_EQ(id, 10u);
    }
    script->markerId = 99;
    {
        dt::ClipboardSnapshot adopts(id, std::make_shared<FakeSnapshotImpl>(script));
        EXPECT_TRUE(adopts.SnapshotInit(id));
        EXPECT_EQ(id, 99u);
        EXPECT_EQ(adopts.GetSnapshotId(), 99u);
    }
    EXPECT_EQ(script->shutdowns, (std::vector<dt::ClipboardSnapshotID>{10, 99}));
    const auto lines = log.Lines();
    EXPECT_EQ(rdtest::CountContaining(lines, "ClipboardSnapshot::SnapshotInit: RD provided data 10 ===> 99"), 1);
    EXPECT_EQ(rdtest::CountContaining(lines, "ClipboardSnapshot::~ClipboardSnapshot: removing Snapshot: 99"), 1);

    // Without an implementation nothing happens and Init fails.
    dt::ClipboardSnapshot none(5, nullptr);
    EXPECT_FALSE(none.SnapshotInit(id));
    rdhelper::ParticipantIdentifier provider;
    EXPECT_FALSE(none.SnapshotGetProvider(provider));
}

} // namespace
} // namespace clipboardtest
