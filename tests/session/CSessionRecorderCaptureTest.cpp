// The recorder's capture: keyframes sent through the socket road dividing the recording into
// blocks that begin with the kept state commands, the file read back and its keyframe decoded to
// the recorded screen, which commands the handler road records and how, keyframes due on the
// clock, and the byte buffer the records gather in.
#include "session/CSessionRecorder.h"

#include "core/BCommand.h"
#include "platform/MonotonicClock.h"
#include "session/CConnectParam.h"
#include "session/CDataBuffer.h"
#include "session/CScreenUpdateDecompressor.h"
#include "session/CServerClientBase.h"
#include "session/CTileArraySessionRecorder.h"
#include "session/RecordedSessionReader.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/ScopedTimeZone.h"
#include "support/ScratchFolder.h"
#include "ui/CMainThreadCall.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace csessionrecordercapturetest {
namespace {

namespace fs = std::filesystem;
using rdgui::CMainThreadCall;
using rdgui::CSessionRecorder;
using rdgui::RecordedSessionReader;
using rdhelper::BCommand;
using rdshared::CBitmapBuffer;

class TestRecorder : public CSessionRecorder {
public:
    static std::shared_ptr<TestRecorder> Create() { return std::shared_ptr<TestRecorder>(new TestRecorder); }

    void RegisterForEvents() override {}
    void UnregisterFromEvents() override {}
    void AutoStart() override {}
    void HandleEvent(rdshared::eEventType, std::shared_ptr<rdshared::CEventProperties>) override {}
    void CreateUpdateFromRegion(const CRect& rect) override { regions.push_back(rect); }

    using CSessionRecorder::CreateUpdateFromBuffer;
    using CSessionRecorder::SetTileArraySessionRecorder;

    std::vector<CRect> regions;

private:
    TestRecorder() = default;
};

class TestSession : public rdshared::CServerClientBase {
public:
    TestSession() : CServerClientBase(std::make_shared<rdshared::CConnectParam>()) {}
    int GetSessionSide() override { return 1; }
};

std::shared_ptr<CBitmapBuffer> Screen()
{
    auto screen = std::make_shared<CBitmapBuffer>(40, 24, 32);
    for (uint32_t y = 0; y < 24; ++y)
        for (uint32_t x = 0; x < 40; ++x) {
            // Bands with a few hundred colours and opaque pixels, as the decoder writes them.
            const uint32_t pixel = 0xFF000000u | (x * 6) << 16 | (y * 10) << 8 | ((x + y) % 4) * 60;
            std::memcpy(screen->GetData() + size_t(y) * screen->GetStride() + x * 4, &pixel, 4);
        }
    return screen;
}

BCommand Command(uint8_t type)
{
    return BCommand(type, 4);
}

struct Recorded {
    uint32_t time;
    uint8_t type;
};

class CSessionRecorderCaptureTest : public ::testing::Test {
protected:
    CSessionRecorderCaptureTest()
    {
        ::setenv("TMPDIR", scratch.Path().c_str(), 1);
        CMainThreadCall::SetLoop(loop);
        recorder->SetSession(session);
    }
    ~CSessionRecorderCaptureTest() override
    {
        CMainThreadCall::SetLoop(nullptr);
        savedTmp ? ::setenv("TMPDIR", savedTmp->c_str(), 1) : ::unsetenv("TMPDIR");
    }

    void StartRecording()
    {
        ASSERT_TRUE(recorder->RequestStart(rdgui::StoreSilently, rdhelper::Utf8ToWString(out.string())));
        recorder->KeyframeReady();
        ASSERT_TRUE(recorder->IsRecording());
    }
    void Keyframe() { recorder->CreateUpdateFromBuffer(screen, CRect(0, 0, 40, 24), true); }
    // Stops, and reads the stored file's blocks.
    std::vector<RecordedSessionReader::Block> StopAndRead(std::optional<rdgui::RecordingMetadata>* metadata = nullptr)
    {
        EXPECT_TRUE(recorder->RequestStop());
        loop->RunPending();
        std::vector<RecordedSessionReader::Block> blocks;
        std::vector<fs::path> files;
        if (fs::exists(out))
            for (const auto& entry : fs::directory_iterator(out))
                files.push_back(entry.path());
        EXPECT_EQ(files.size(), 1u);
        if (files.size() != 1)
            return blocks;
        std::ifstream in(files[0], std::ios::binary);
        RecordedSessionReader reader(in);
        EXPECT_TRUE(reader.ReadHeader());
        header = reader.HeaderValues();
        RecordedSessionReader::Block block;
        while (reader.ReadBlock(block))
            blocks.push_back(block);
        EXPECT_TRUE(reader.AtEnd());
        if (metadata)
            *metadata = reader.ReadMetadata();
        return blocks;
    }
    static std::vector<Recorded> Records(const RecordedSessionReader::Block& block)
    {
        std::vector<Recorded> records;
        for (const auto& record : block.records)
            records.push_back({record.time, block.Command(record)[0]});
        return records;
    }
    static std::vector<uint8_t> Types(const RecordedSessionReader::Block& block)
    {
        std::vector<uint8_t> types;
        for (const Recorded& record : Records(block))
            types.push_back(record.type);
        return types;
    }

    std::map<std::string, std::wstring, std::less<>> header;
    std::optional<std::string> savedTmp = [] {
        const char* value = std::getenv("TMPDIR");
        return value ? std::optional<std::string>(value) : std::nullopt;
    }();
    rdtest::ScratchFolder scratch;
    fs::path out = scratch.Path() / "out";
    rdtest::ScopedTimeZone zone{std::string("XST-3")};
    rdplatform::ScopedManualClock clock{5000000};
    std::shared_ptr<rdgui::MainThreadLoop> loop = std::make_shared<rdgui::MainThreadLoop>();
    std::shared_ptr<TestSession> session = std::make_shared<TestSession>();
    std::shared_ptr<TestRecorder> recorder = TestRecorder::Create();
    std::shared_ptr<CBitmapBuffer> screen = Screen();
};

TEST_F(CSessionRecorderCaptureTest, TwoKeyframesMakeTwoBlocksThatBeginWithTheStateAtTheKeyframesTime)
{
    StartRecording();
    BCommand display = Command(1);
    display.SetParamU32(14, 3);
    recorder->ProcessCommand(display);
    BCommand cursor = Command(12);
    const uint8_t shape[] = {1, 2, 3};
    cursor.SetParam(4, shape, 3);
    recorder->ProcessCommand(cursor);
    recorder->ProcessCommand(Command(74));
    // What comes before the first keyframe is not kept.
    recorder->ProcessCommand(Command(54));
    // Each block carries the JPEG headers of its tiles again.
    const auto tiles = rdshared::CTileArraySessionRecorder::Create(8, 40, 24, 32, nullptr, nullptr);
    recorder->SetTileArraySessionRecorder(tiles);
    BCommand jpeg = Command(2);
    jpeg.SetParamU8(0, 13);
    jpeg.SetParamU32(18, 5);
    tiles->AddJpegHeader(jpeg);
    ASSERT_TRUE(tiles->IsJpegHeaderKnown(5));

    clock.Advance(100);
    Keyframe();
    EXPECT_FALSE(tiles->IsJpegHeaderKnown(5));
    clock.Advance(50);
    recorder->CreateUpdateFromBuffer(screen, CRect(0, 0, 8, 8), false);
    clock.Advance(250);
    Keyframe();
    clock.Advance(30);
    std::optional<rdgui::RecordingMetadata> metadata;
    const auto blocks = StopAndRead(&metadata);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(Types(blocks[0]), (std::vector<uint8_t>{1, 12, 74, 25, 2}));
    EXPECT_EQ(Types(blocks[1]), (std::vector<uint8_t>{1, 12, 74, 25, 0}));
    for (const Recorded& r : Records(blocks[0]))
        EXPECT_EQ(r.time, r.type == 2 ? 150u : 100u) << int(r.type);
    const auto second = Records(blocks[1]);
    for (size_t k = 0; k + 1 < second.size(); ++k)
        EXPECT_EQ(second[k].time, 400u) << int(second[k].type);
    EXPECT_EQ(second.back().time, 430u);
    EXPECT_EQ(blocks[1].records.back().length, 2u) << "the final record: 00 00";
    EXPECT_TRUE(metadata.has_value());
    // The header came from the session with the first block.
    EXPECT_EQ(header.count("ServerID"), 1u);
    EXPECT_FALSE(header.at("Date").empty());

    // The keyframe as recorded decodes to the screen, pixel for pixel.
    const auto& keyframe = blocks[0].records[3];
    BCommand update;
    update.Deserialize(blocks[0].Command(keyframe), int32_t(keyframe.length));
    EXPECT_EQ(update.GetParamU32(245).value, 3u);
    rdshared::CScreenUpdateDecompressor decoder;
    auto replayed = std::make_shared<CBitmapBuffer>(40, 24, 32);
    std::memset(replayed->GetData(), 0, replayed->GetByteSize());
    decoder.DecompressScreenUpdate(update, replayed, {}, false);
    for (uint32_t y = 0; y < 24; ++y)
        ASSERT_EQ(std::memcmp(replayed->GetData() + y * replayed->GetStride(), screen->GetData() + y * screen->GetStride(),
                              40 * 4),
                  0)
            << "row " << y;
}

TEST_F(CSessionRecorderCaptureTest, TheHandlerRoadRecordsEachTypeAsItsOperationSays)
{
    StartRecording();
    BCommand display = Command(1);
    display.SetParamU32(14, 5);
    display.SetParamU32(246, 6);
    recorder->ProcessCommand(display);
    Keyframe();

    recorder->ProcessCommand(Command(12)); // no shape: no marker, and the kept cursor stays empty
    BCommand flagged = Command(2);
    flagged.SetParamU8(0, 5);
    flagged.SetParamU8(15, 0);
    recorder->ProcessCommand(flagged); // never recorded, whatever the flag says
    for (const uint8_t encoding : {14, 15}) {
        BCommand cacheOnly = Command(2);
        cacheOnly.SetParamU8(0, encoding);
        recorder->ProcessCommand(cacheOnly);
    }
    BCommand frame = Command(2);
    frame.SetParamU8(0, 19);
    frame.SetParamU32(21, 900);
    recorder->ProcessCommand(frame); // before the first video keyframe: dropped
    BCommand status = Command(2);
    status.SetParamU8(0, 19);
    status.SetParamU8(20, 1);
    status.SetParamU32(246, 5);
    recorder->ProcessCommand(status); // kept as the first generation update, and recorded
    BCommand videoKey = frame;
    videoKey.SetParamU32(34, 1);
    videoKey.SetParamU32(21, 1000);
    recorder->ProcessCommand(videoKey);
    BCommand later = frame;
    later.SetParamU32(21, 1040);
    recorder->ProcessCommand(later);
    BCommand compressed = Command(36);
    compressed.SetParamU32(6, 1);
    compressed.SetParamBool(5, true);
    const uint8_t rect[16] = {2, 0, 0, 0, 3, 0, 0, 0, 9, 0, 0, 0, 7, 0, 0, 0};
    compressed.SetParam(7, rect, 16);
    recorder->ProcessCommand(compressed); // not recorded; the region is encoded instead
    recorder->ProcessCommand(Command(73));
    recorder->ProcessCommand(Command(86));
    recorder->ProcessCommand(Command(84));
    recorder->ProcessCommand(Command(87));
    recorder->ProcessCommand(Command(41));
    recorder->ProcessCommand(Command(74));
    ASSERT_EQ(recorder->regions.size(), 1u);
    EXPECT_EQ(recorder->regions[0], CRect(2, 3, 10, 8));

    // While paused only the VoIP commands and the socket road are still recorded.
    ASSERT_TRUE(recorder->RequestPause());
    recorder->ProcessCommand(Command(74));
    recorder->ProcessCommand(Command(54));
    recorder->ProcessCommand(Command(85));
    recorder->CreateUpdateFromBuffer(screen, CRect(0, 0, 2, 2), false);
    ASSERT_TRUE(recorder->RequestStart(rdgui::StoreSilently, L""));
    Keyframe();

    std::optional<rdgui::RecordingMetadata> metadata;
    const auto blocks = StopAndRead(&metadata);
    ASSERT_EQ(blocks.size(), 2u);
    constexpr uint8_t kMarker = 79;
    EXPECT_EQ(Types(blocks[0]), (std::vector<uint8_t>{1, 25, 12, 2, 2, 2, 2, 73, 84, 87, kMarker, 41, kMarker, 74, 85, 2}));
    // The second block repeats the display, the source, the voice channel and the state, and
    // begins with the video position.
    EXPECT_EQ(Types(blocks[1]), (std::vector<uint8_t>{77, 1, 41, 84, 87, 74, 25, 0}));
    // The video keyframe comes after its generation update and starts the video time.
    BCommand key, next;
    key.Deserialize(blocks[0].Command(blocks[0].records[5]), int32_t(blocks[0].records[5].length));
    next.Deserialize(blocks[0].Command(blocks[0].records[6]), int32_t(blocks[0].records[6].length));
    EXPECT_EQ(key.GetParamU32(34).value, 1u);
    EXPECT_EQ(key.GetParamU32(21).value, 0u);
    EXPECT_EQ(next.GetParamU32(21).value, 40u);
    ASSERT_TRUE(metadata.has_value());
    EXPECT_EQ(metadata->marker, 1);
}

TEST_F(CSessionRecorderCaptureTest, ACommandOfAnotherTypeSentInDoesNotHoldUpTheUpdatesAfterIt)
{
    StartRecording();
    Keyframe();
    BCommand other = Command(7);
    recorder->Send(other, 136, 0, {}, 0);
    recorder->CreateUpdateFromBuffer(screen, CRect(0, 0, 2, 2), false);
    const auto blocks = StopAndRead();
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(Types(blocks[0]), (std::vector<uint8_t>{25, 7, 2, 0}));
}

TEST_F(CSessionRecorderCaptureTest, AKeyframeOfTheHandlerRoadWritesTheBlockBeforeIt)
{
    StartRecording();
    Keyframe();
    recorder->ProcessCommand(Command(54));
    BCommand keyframe = Command(25);
    keyframe.SetParamU8(0, 5);
    recorder->ProcessCommand(keyframe);
    const auto blocks = StopAndRead();
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(Types(blocks[0]), (std::vector<uint8_t>{25, 54}));
    EXPECT_EQ(Types(blocks[1]), (std::vector<uint8_t>{25, 0}));
}

TEST_F(CSessionRecorderCaptureTest, TheParticipantsCannotMakeTheKeptStateGrowWithoutEnd)
{
    rdtest::LogCapture log{0};
    StartRecording();
    const size_t beyond = CSessionRecorder::kMaxKeptPerKind + 5;
    for (uint32_t k = 0; k < beyond; ++k) {
        BCommand source = Command(41);
        source.SetParamU32(1, k);
        recorder->ProcessCommand(source);
        BCommand voice = Command(84);
        voice.SetParticipantId(rdhelper::ParticipantIdentifier(k + 1, 1));
        recorder->ProcessCommand(voice);
    }
    // A kept key is still replaced.
    BCommand again = Command(41);
    again.SetParamU32(1, 0);
    recorder->ProcessCommand(again);
    Keyframe();
    const auto blocks = StopAndRead();
    ASSERT_EQ(blocks.size(), 1u);
    const auto types = Types(blocks[0]);
    EXPECT_EQ(std::count(types.begin(), types.end(), 41), long(CSessionRecorder::kMaxKeptPerKind));
    EXPECT_EQ(std::count(types.begin(), types.end(), 84), long(CSessionRecorder::kMaxKeptPerKind));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "too many source commands"), 5);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "too many voice channels"), 5);
}

TEST_F(CSessionRecorderCaptureTest, BothRoadsAtOnceLoseNothing)
{
    StartRecording();
    Keyframe();
    constexpr int kEach = 200;
    std::thread screen([&] {
        for (int k = 0; k < kEach; ++k) {
            if (k % 50 == 25)
                Keyframe();
            recorder->CreateUpdateFromBuffer(this->screen, CRect(0, 0, 2, 2), false);
        }
    });
    std::thread handlers([&] {
        for (int k = 0; k < kEach; ++k) {
            BCommand source = Command(41);
            source.SetParamU32(1, uint32_t(k % 3));
            recorder->ProcessCommand(source);
            recorder->ProcessCommand(Command(43));
        }
    });
    screen.join();
    handlers.join();
    const auto blocks = StopAndRead();
    ASSERT_EQ(blocks.size(), 5u);
    // Each block is written before the next keyframe begins its own.
    size_t updates = 0, others = 0;
    for (const auto& block : blocks) {
        const auto types = Types(block);
        updates += size_t(std::count(types.begin(), types.end(), 2));
        others += size_t(std::count(types.begin(), types.end(), 43));
    }
    EXPECT_EQ(updates, size_t(kEach));
    EXPECT_EQ(others, size_t(kEach));
}

TEST_F(CSessionRecorderCaptureTest, KeyframesFallDueOnTheClock)
{
    EXPECT_FALSE(recorder->ShouldGenerateKeyframe()) << "stopped";
    ASSERT_TRUE(recorder->RequestStart(rdgui::StoreSilently, L""));
    EXPECT_TRUE(recorder->ShouldGenerateKeyframe()) << "starting, none yet";
    EXPECT_TRUE(recorder->ShouldGenerateKeyframe()) << "until it is ready";
    recorder->KeyframeReady();
    EXPECT_FALSE(recorder->ShouldGenerateKeyframe());
    clock.Advance(10000);
    EXPECT_FALSE(recorder->ShouldGenerateKeyframe());
    clock.Advance(1);
    EXPECT_TRUE(recorder->ShouldGenerateKeyframe());
    recorder->KeyframeReady();
    ASSERT_TRUE(recorder->RequestPause());
    EXPECT_FALSE(recorder->ShouldGenerateKeyframe()) << "paused";
    ASSERT_TRUE(recorder->RequestStart(rdgui::StoreSilently, L""));
    clock.Advance(1);
    EXPECT_TRUE(recorder->ShouldGenerateKeyframe()) << "at once after a resume";
}

TEST(CDataBuffer, GrowsBeyondTheNeedAndKeepsItsStorageWhenEmptied)
{
    rdgui::CDataBuffer buffer;
    EXPECT_TRUE(buffer.Reset(0));
    EXPECT_EQ(buffer.GetCapacity(), 0u);
    const std::vector<uint8_t> bytes(1000, 7);
    ASSERT_TRUE(buffer.Append(bytes.data(), 1000));
    EXPECT_EQ(buffer.GetCapacity(), 1000u + rdgui::CDataBuffer::kGrowthExtra);
    ASSERT_TRUE(buffer.Append(bytes.data(), 500));
    EXPECT_EQ(buffer.GetSize(), 1500u);
    EXPECT_EQ(buffer.ByteAt(1499), 7);
    ASSERT_TRUE(buffer.Append(std::vector<uint8_t>(rdgui::CDataBuffer::kGrowthExtra, 1).data(),
                              rdgui::CDataBuffer::kGrowthExtra));
    // The need, the capacity so far and the extra room.
    EXPECT_EQ(buffer.GetCapacity(), 1000u + 3 * rdgui::CDataBuffer::kGrowthExtra);
    const uint32_t capacity = buffer.GetCapacity();
    EXPECT_TRUE(buffer.Reset(0));
    EXPECT_EQ(buffer.GetSize(), 0u);
    EXPECT_EQ(buffer.GetCapacity(), capacity);
    buffer.Release();
    EXPECT_EQ(buffer.GetCapacity(), 0u);
    EXPECT_EQ(buffer.GetData(), nullptr);
}

} // namespace
} // namespace csessionrecordercapturetest
