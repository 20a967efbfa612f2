#include "data/DataTransceiverStatusHandler.h"
#include "data/DataTransceiverTransferStatus.h"
#include "platform/MonotonicClock.h"

#include <gtest/gtest.h>

#include <memory>

namespace datatransceiverstatushandlertest {
namespace {

using rddatatransceiver::DataTransceiverFileStatus;
using rddatatransceiver::DataTransceiverStatusHandler;
using rddatatransceiver::DataTransceiverTransferStatus;
using rddatatransceiver::IDataTransceiverLogDriver;
using rddatatransceiver::ITransmission;

class FakeTransmission : public ITransmission {
public:
    explicit FakeTransmission(uint32_t id) : m_id(id) {}
    rddatatransceiver::TransmissionID GetTransmissionID() const override { return m_id; }
    void Abort(rddatatransceiver::TransmissionID id) override { aborts.push_back(id); }
    std::vector<uint32_t> aborts;

private:
    const uint32_t m_id;
};

struct Report {
    std::wstring text;
    std::wstring title;
    uint32_t duration;
    bool operator==(const Report&) const = default;
};

class RecordingDriver : public IDataTransceiverLogDriver {
public:
    explicit RecordingDriver(int32_t key) : m_key(key) {}
    int32_t GetKey() const override { return m_key; }
    std::shared_ptr<void> CreateTransferItem(const std::shared_ptr<DataTransceiverTransferStatus>&) override
    {
        return m_key == 1 ? std::make_shared<int>(m_key) : nullptr;
    }
    void Forward(int32_t first, int32_t second) override { forwards.emplace_back(first, second); }
    void Report(const std::shared_ptr<DataTransceiverTransferStatus>&, const std::wstring& text, const std::wstring& title,
                uint32_t duration, std::function<void()> cancel) override
    {
        reports.push_back({text, title, duration});
        lastCancel = std::move(cancel);
    }

    std::vector<struct Report> reports;
    std::vector<std::pair<int32_t, int32_t>> forwards;
    std::function<void()> lastCancel;

private:
    const int32_t m_key;
};

// Reports through the drivers of keys 1 and 2; counts how often it is asked.
class TestHandler : public DataTransceiverStatusHandler {
public:
    using DataTransceiverStatusHandler::DataTransceiverStatusHandler;
    std::wstring progressText = L"Sending %1% percent.";
    std::map<int32_t, int> asked;

protected:
    std::wstring GetProgressText() const override { return progressText; }
    std::wstring GetCancelText() const override { return L"Cancel the transfer."; }
    bool DecideLogDriver(const std::shared_ptr<DataTransceiverTransferStatus>&, int32_t key) override
    {
        ++asked[key];
        return key == 1 || key == 2;
    }
};

class StatusHandlerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        drivers->push_back(second);
        drivers->push_back(first);
        drivers->push_back(third);
        handler = std::make_shared<TestHandler>(4, drivers);
    }
    // A transfer of 100 bytes in one file, reported only by the driver of key 1 and 2.
    void Start(uint32_t id, uint8_t flag = 1)
    {
        handler->StartTransfer(1, transmission, id, 100, 0, rdhelper::ParticipantIdentifier(1, 2), flag);
        ASSERT_TRUE(handler->AddFile(id, 1, 100, 0, L"file"));
    }
    Report Progress(uint32_t percent, uint32_t duration = 60000)
    {
        return {L"Sending " + std::to_wstring(percent) + L" percent.", L"Cancel the transfer.", duration};
    }

    rdplatform::ScopedManualClock clock;
    std::shared_ptr<RecordingDriver> first = std::make_shared<RecordingDriver>(1);
    std::shared_ptr<RecordingDriver> second = std::make_shared<RecordingDriver>(2);
    std::shared_ptr<RecordingDriver> third = std::make_shared<RecordingDriver>(3);
    std::shared_ptr<DataTransceiverStatusHandler::LogDrivers> drivers =
        std::make_shared<DataTransceiverStatusHandler::LogDrivers>();
    std::shared_ptr<FakeTransmission> transmission = std::make_shared<FakeTransmission>(12);
    std::shared_ptr<TestHandler> handler;
};

TEST(DataTransceiverTransferStatus, PercentagesCutOffTheFraction)
{
    struct Case {
        uint64_t total;
        std::vector<uint64_t> files;
        uint32_t percent;
    };
    const Case cases[] = {
        {0, {50}, 0},      {3, {1}, 33},       {3, {2}, 66},        {3, {1, 1, 1}, 100},
        {3, {5}, 100},     {100, {}, 0},       {1ull << 40, {1ull << 39}, 50},
    };
    for (const Case& c : cases) {
        DataTransceiverTransferStatus record(1, {}, 0, uint32_t(c.total), uint32_t(c.total >> 32), {});
        EXPECT_EQ(record.GetTotalSize(), c.total);
        for (uint32_t key = 0; key < c.files.size(); ++key) {
            record.SetFileStatus(key, std::make_shared<DataTransceiverFileStatus>(0, 0, L"f"));
            record.AddFileBytes(key, c.files[key]);
        }
        EXPECT_EQ(record.GetProgressPercent(), c.percent) << c.total;
    }
}

TEST(DataTransceiverTransferStatus, UnknownFilesDriversAndGoneTransmissions)
{
    auto transmission = std::make_shared<FakeTransmission>(44);
    DataTransceiverTransferStatus record(1, transmission, 1, 10, 0, {});
    record.SetFileStatus(3, std::make_shared<DataTransceiverFileStatus>(10, 0, L"f"));
    record.AddFileBytes(4, 5);
    record.SetFileState(4, 6);
    EXPECT_EQ(record.GetProgressPercent(), 0u);
    record.SetFileState(3, 6);
    EXPECT_EQ(record.FindFileStatus(3)->GetState(), 6u);
    EXPECT_EQ(record.FindFileStatus(4), nullptr);

    EXPECT_EQ(record.GetDriverDecision(7), DataTransceiverTransferStatus::kNotDecided);
    record.SetDriverDecision(7, 0);
    EXPECT_EQ(record.GetDriverDecision(7), 0);

    EXPECT_EQ(record.GetTransmissionID(), 44u);
    transmission.reset();
    EXPECT_EQ(record.GetTransmissionID(), 0u);
}

TEST(FormatByteSize, UnitsByDivisions)
{
    const std::pair<uint64_t, std::wstring> cases[] = {
        {0, L"0 byte"},         {1023, L"1023 byte"},      {1024, L"1 KB"},        {1048575, L"1023 KB"},
        {1048576, L"1 MB"},     {2147483648ull, L"2 GB"},  {1ull << 40, L"1 TB"},  {1ull << 50, L"1 PB"},
        {1ull << 62, L"4096 PB"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(rddatatransceiver::FormatByteSize(bytes), text) << bytes;
}

TEST_F(StatusHandlerTest, ReportsStartAfterThreeSecondsAndComeAtMostOnceASecond)
{
    ASSERT_NO_FATAL_FAILURE(Start(12));
    clock.Advance(3000);
    handler->AddProgress(12, 1, 40);
    EXPECT_TRUE(first->reports.empty());
    clock.Advance(1); // 3,001,000 microseconds
    handler->AddProgress(12, 1, 0);
    EXPECT_EQ(first->reports, (std::vector<Report>{Progress(40)}));

    clock.Advance(500);
    handler->AddProgress(12, 1, 10);
    clock.Advance(500); // 1,000,000 microseconds since the report
    handler->AddProgress(12, 1, 0);
    EXPECT_EQ(first->reports.size(), 1u);
    clock.Advance(1);
    handler->AddProgress(12, 1, 0);
    EXPECT_EQ(first->reports, (std::vector<Report>{Progress(40), Progress(50)}));
    EXPECT_EQ(second->reports, first->reports);
    EXPECT_TRUE(third->reports.empty());
    // Each driver was asked once for the whole transfer.
    EXPECT_EQ(handler->asked, (std::map<int32_t, int>{{1, 1}, {2, 1}, {3, 1}}));

    EXPECT_TRUE(handler->EndTransfer(12, uint32_t(rddatatransceiver::CompletionCode::Complete)));
    EXPECT_EQ(first->reports.back(), Progress(100, 1000));
    EXPECT_FALSE(handler->EndTransfer(12, 6));
    EXPECT_EQ(handler->GetTransfer(12), nullptr);
    EXPECT_EQ(handler->TransferCount(), 0u);
}

TEST_F(StatusHandlerTest, AHalfDoneTransferIsNeverReported)
{
    ASSERT_NO_FATAL_FAILURE(Start(12));
    handler->AddProgress(12, 1, 60);
    clock.Advance(3500);
    handler->AddProgress(12, 1, 0);
    EXPECT_TRUE(handler->EndTransfer(12, 2));
    EXPECT_TRUE(first->reports.empty());

    // An aborted transfer that reports ends with its own percentage.
    ASSERT_NO_FATAL_FAILURE(Start(13));
    clock.Advance(3500);
    handler->AddProgress(13, 1, 30);
    EXPECT_TRUE(handler->EndTransfer(13, 2));
    EXPECT_EQ(first->reports, (std::vector<Report>{Progress(30), Progress(30, 1000)}));
    EXPECT_FALSE(handler->AddProgress(13, 1, 1));
    EXPECT_FALSE(handler->AddFile(13, 2, 1, 0, L"late"));
    EXPECT_FALSE(handler->SetFileState(13, 1, 6));
}

TEST_F(StatusHandlerTest, AFileStateEndsATransferWithoutTheFlag)
{
    ASSERT_NO_FATAL_FAILURE(Start(12, 1));
    EXPECT_TRUE(handler->SetFileState(12, 1, 6));
    ASSERT_NE(handler->GetTransfer(12), nullptr);
    EXPECT_EQ(handler->GetTransfer(12)->FindFileStatus(1)->GetState(), 6u);

    ASSERT_NO_FATAL_FAILURE(Start(14, 0));
    const auto record = handler->GetTransfer(14);
    EXPECT_TRUE(handler->SetFileState(14, 1, 5));
    EXPECT_EQ(handler->GetTransfer(14), nullptr);
    EXPECT_EQ(record->GetCompletionCode(), 5u);
}

TEST_F(StatusHandlerTest, DriversItemsForwardingAndCancel)
{
    ASSERT_NO_FATAL_FAILURE(Start(12));
    const auto record = handler->GetTransfer(12);
    EXPECT_NE(record->GetDriverItem(1), nullptr);
    EXPECT_EQ(record->GetDriverItem(2), nullptr);

    handler->ForwardToLogDriver(3, 7, 8);
    handler->ForwardToLogDriver(9, 1, 1);
    EXPECT_EQ(third->forwards, (std::vector<std::pair<int32_t, int32_t>>{{7, 8}}));

    clock.Advance(4000);
    handler->AddProgress(12, 1, 10);
    ASSERT_TRUE(first->lastCancel);
    first->lastCancel();
    EXPECT_EQ(transmission->aborts, (std::vector<uint32_t>{12}));

    // A driver of the same key replaces the old one; a removed driver gets nothing.
    auto replacement = std::make_shared<RecordingDriver>(1);
    handler->AddLogDriver(replacement);
    handler->AddLogDriver(nullptr);
    handler->RemoveLogDriver(second);
    clock.Advance(2000);
    handler->AddProgress(12, 1, 10);
    EXPECT_EQ(replacement->reports, (std::vector<Report>{Progress(20)}));
    EXPECT_EQ(first->reports.size(), 1u);
    EXPECT_EQ(second->reports.size(), 1u);

    // The cancel callable does not keep the handler alive.
    std::weak_ptr<DataTransceiverStatusHandler> weak = handler;
    handler.reset();
    EXPECT_TRUE(weak.expired());
    replacement->lastCancel();
    EXPECT_EQ(transmission->aborts.size(), 1u);
}

TEST_F(StatusHandlerTest, WithoutDriversOrTextsTransfersAreStillTracked)
{
    handler = std::make_shared<TestHandler>(4, nullptr);
    EXPECT_EQ(handler->GetStatusKind(), 4);
    ASSERT_NO_FATAL_FAILURE(Start(12));
    clock.Advance(4000);
    EXPECT_TRUE(handler->AddProgress(12, 1, 10));
    EXPECT_TRUE(handler->GetTransfer(12)->GetReportingFlag());
    EXPECT_TRUE(handler->EndTransfer(12, 6));
    EXPECT_TRUE(handler->asked.empty());

    // A malformed text still makes the report, with an empty text.
    handler = std::make_shared<TestHandler>(4, drivers);
    static_cast<TestHandler&>(*handler).progressText = L"Sending %1% of %2%.";
    ASSERT_NO_FATAL_FAILURE(Start(12));
    clock.Advance(4000);
    handler->AddProgress(12, 1, 10);
    ASSERT_EQ(first->reports.size(), 1u);
    EXPECT_EQ(first->reports[0].text, L"");
}

TEST_F(StatusHandlerTest, ARecordGoesWhenItsTransmissionGoes)
{
    ASSERT_NO_FATAL_FAILURE(Start(12));
    handler->StartTransfer(1, {}, 20, 10, 0, {}, 1);
    transmission.reset();
    // The next transfer clears records of ended transmissions; one without a transmission stays.
    auto next = std::make_shared<FakeTransmission>(13);
    handler->StartTransfer(1, next, 13, 10, 0, {}, 1);
    EXPECT_EQ(handler->GetTransfer(12), nullptr);
    EXPECT_NE(handler->GetTransfer(20), nullptr);
    EXPECT_EQ(handler->TransferCount(), 2u);
}

} // namespace
} // namespace datatransceiverstatushandlertest
