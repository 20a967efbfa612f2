// What the session recorder captures and how it reaches the file: a recording read back whole,
// with its keyframe decoding to the recorded screen; blocks that each begin with the state of
// their keyframe's moment; the commands recorded, kept or dropped by type and state; the video
// stream rebased to its first keyframe; the trailer.
#include "screen/CScreenUpdateDecompressor.h"
#include "screen/RecordedSessionFile.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/RecorderSessionFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

namespace sessionrecordercapturetest {
namespace {

using rdhelper::BCommand;
using rdtest::RecorderSessionFixture;

class SessionRecorderCaptureTest : public RecorderSessionFixture {
protected:
    static BCommand Command(uint8_t type, const rdhelper::ParticipantIdentifier& participant = {})
    {
        BCommand command(type, 4);
        if (participant != rdhelper::ParticipantIdentifier())
            command.SetParamBuffer(BCommand::ParamParticipant, participant.ToBuffer());
        return command;
    }
    static BCommand Update(uint32_t tag)
    {
        BCommand update(2, 4);
        update.SetParamU8(0, 2);
        update.SetParamU32(200, tag);
        return update;
    }
    static bool SameCommand(const BCommand& a, const BCommand& b)
    {
        return a.Serialize() == b.Serialize();
    }
};

TEST_F(SessionRecorderCaptureTest, RecordingReadsBackAndItsKeyframeDecodesToTheScreen)
{
    for (const uint32_t depth : {32u, 16u, 8u}) {
        SCOPED_TRACE(depth);
        recorder = rdtest::TestSessionRecorder::Create();
        recorder->SetWallClock([this] { return wallClock; });
        recorder->SetSession(session);
        recorder->screen = Screen(61, 37, depth);
        StartRecording();
        clock.Advance(40);
        recorder->ProcessCommand(Update(1));
        clock.Advance(10);
        const std::filesystem::path stored = StopRecording();
        const std::wstring partner =
            rdshared::CServerClientBase::GetParticipantNameOf(session, rdgui::CSessionRecorder::kPartnerNameOptions);
        EXPECT_EQ(stored.filename(), rdhelper::WStringToUtf8(partner) + "_2014-05-03 09.07.rds");

        std::map<std::string, std::wstring, std::less<>> header;
        std::optional<rdgui::RecordingMetadata> metadata;
        const auto blocks = ReadBlocks(stored, &header, &metadata);
        EXPECT_EQ(header["RDVersion"], L"15.7.3");
        EXPECT_EQ(header["Date"], L"2014-05-03 09.07");
        EXPECT_EQ(header["RDServer"], L"gw7.example");
        EXPECT_EQ(header["ClientID"], L"424242");
        EXPECT_EQ(header["ServerID"], partner);
        EXPECT_EQ(header["LocalParticipantID"], std::to_wstring(int64_t(kOwn.ToUInt64())));
        EXPECT_EQ(header["GUID"], params->ConnectionGuid());
        EXPECT_EQ(header["StreamTypes"], L"2");
        ASSERT_EQ(blocks.size(), 1u);
        const auto& records = blocks[0];
        ASSERT_GE(records.size(), 3u);
        EXPECT_EQ(records.back().time, 50u);
        EXPECT_EQ(records.back().command.Serialize(), BCommand().Serialize()) << "the final record, 00 00";
        EXPECT_EQ(records[records.size() - 2].time, 40u);
        EXPECT_EQ(records[records.size() - 2].command.GetParamU32(200).value, 1u);

        // The keyframe (one record, or a plane group whose first record is the keyframe) decodes
        // into a blank screen exactly.
        auto decoded = std::make_shared<rdshared::CBitmapBuffer>(61, 37, depth);
        std::memset(decoded->GetData(), 0, decoded->GetByteSize());
        rdshared::CScreenUpdateDecompressor decoder;
        const auto keyframe = std::find_if(records.begin(), records.end(),
                                           [](const Record& r) { return r.command.GetType() == 25; });
        ASSERT_NE(keyframe, records.end());
        EXPECT_EQ(keyframe->command.GetParamU32(245).value, 3u);
        EXPECT_EQ(std::count_if(records.begin(), records.end(), [](const Record& r) { return r.command.GetType() == 25; }),
                  1);
        for (auto record = keyframe; record != records.end() && record->time == 0; ++record)
            decoder.DecompressScreenUpdate(record->command, decoded, {}, true);
        EXPECT_TRUE(SamePixels(*decoded, *recorder->screen));

        ASSERT_TRUE(metadata.has_value()) << "the trailer decrypts";
        for (const auto& participant : {kOwn, kPartner})
            EXPECT_EQ(metadata->participants.at(participant).name,
                      rdshared::CServerClientBase::GetParticipantDisplayNameOf(
                          session, participant, rdgui::CSessionRecorder::kPartnerNameOptions));
        EXPECT_EQ(metadata->marker, 0);

        // The file ends with the end marker, then the metadata text to the end; the header's
        // offset names its first byte.
        std::ifstream in(stored, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::size_t end = bytes.rfind("\r\nEND\r\n");
        ASSERT_NE(end, std::string::npos);
        const std::string trailer = bytes.substr(end + 7);
        EXPECT_EQ(trailer.find_first_of("\r\n"), std::string::npos);
        EXPECT_EQ(rdgui::ReadRecordingMetadata(trailer), metadata);
        const std::size_t position = bytes.find("MetadataPosition\t");
        ASSERT_NE(position, std::string::npos);
        EXPECT_EQ(std::stoull(bytes.substr(position + 17, 16), nullptr, 16), end + 7);
        std::filesystem::remove(stored);
    }
}

TEST_F(SessionRecorderCaptureTest, ScreenFeaturesAreThoseBothSidesHaveInRemoteControl)
{
    // 0x1b and 0x36: 0xb of the own side, 0x2 of both.
    struct Case {
        uint32_t mode;
        const wchar_t* features;
    };
    for (const Case& c : {Case{1, L"2"}, Case{9, L"11"}}) {
        SCOPED_TRACE(c.mode);
        params->SetConnectionMode(c.mode);
        recorder = rdtest::TestSessionRecorder::Create();
        recorder->SetWallClock([this] { return wallClock; });
        recorder->SetSession(session);
        StartRecording();
        std::map<std::string, std::wstring, std::less<>> header;
        const std::filesystem::path stored = StopRecording();
        ReadBlocks(stored, &header);
        EXPECT_EQ(header["ScreenFeatures"], c.features);
        std::filesystem::remove(stored);
    }
}

TEST_F(SessionRecorderCaptureTest, EveryBlockBeginsWithTheStateOfItsKeyframe)
{
    BCommand display = Command(1);
    display.SetParamU32(14, 7);
    display.SetParamU32(246, 8);
    BCommand cursor = Command(12);
    cursor.SetParamU32(4, 0xc0ffee);
    BCommand state = Command(74);
    state.SetParamU32(1, 1);
    BCommand ownSource = Command(41, kOwn);
    ownSource.SetParamU32(1, 4);
    BCommand partnerSource = Command(41, kPartner);
    partnerSource.SetParamU32(1, 1);
    BCommand ownVoice = Command(84, kOwn);
    BCommand ownChannel = Command(87, kOwn);
    for (const BCommand* command : {&display, &cursor, &state, &ownSource, &partnerSource, &ownVoice, &ownChannel})
        recorder->ProcessCommand(*command); // kept while stopped, nothing recorded

    StartRecording();
    clock.Advance(100);
    recorder->ProcessCommand(Update(1));
    clock.Advance(100);
    recorder->SetParticipantRecording(kPartner, true);
    clock.Advance(9700);
    EXPECT_FALSE(recorder->ShouldGenerateKeyframe()) << "10 s have not passed";
    clock.Advance(1000);
    ASSERT_TRUE(recorder->ShouldGenerateKeyframe());
    EXPECT_TRUE(recorder->ShouldGenerateKeyframe()) << "asked again until the keyframe came";
    recorder->GenerateKeyframe();
    EXPECT_FALSE(recorder->ShouldGenerateKeyframe());
    EXPECT_EQ(recorder->GetKeyframeCount(), 2);
    clock.Advance(5);
    state.SetParamU32(1, 2);
    recorder->ProcessCommand(state);

    std::optional<rdgui::RecordingMetadata> metadata;
    const auto blocks = ReadBlocks(StopRecording(), nullptr, &metadata);
    ASSERT_EQ(blocks.size(), 2u) << "two keyframes, two KEY blocks";
    EXPECT_EQ(Types(blocks[0]), (std::vector<int>{1, 12, 41, 84, 87, 74, 25, 2, 79, 41}))
        << "what gathered before the first keyframe is gone; the partner's source enters when enabled";
    EXPECT_EQ(Types(blocks[1]), (std::vector<int>{1, 12, 41, 41, 84, 87, 74, 25, 79, 74, 0}));
    for (const auto& [block, stateRecords, time] :
         {std::tuple{&blocks[0], 7u, 0u}, std::tuple{&blocks[1], 8u, 10900u}}) {
        for (uint32_t i = 0; i < stateRecords; ++i)
            EXPECT_EQ((*block)[i].time, time) << "record " << i;
    }
    EXPECT_TRUE(SameCommand(blocks[1][0].command, display));
    EXPECT_TRUE(SameCommand(blocks[1][2].command, ownSource)) << "in identifier order: own first";
    EXPECT_TRUE(SameCommand(blocks[1][3].command, partnerSource));
    EXPECT_EQ(blocks[1][6].command.GetParamU32(1).value, 1u) << "the state as the keyframe found it";
    EXPECT_EQ(blocks[1][9].command.GetParamU32(1).value, 2u);
    EXPECT_EQ(blocks[1][9].time, 10905u);
    ASSERT_TRUE(metadata.has_value());
    EXPECT_EQ(metadata->participants.at(kOwn).kind4, 1);
    EXPECT_EQ(metadata->participants.at(kOwn).kind1, 0);
    EXPECT_EQ(metadata->participants.at(kPartner).kind1, 1);
}

TEST_F(SessionRecorderCaptureTest, WhatIsRecordedByTypeAndState)
{
    StartRecording();
    BCommand plainCursor = Command(12);
    BCommand notRecorded = Update(2);
    notRecorded.SetParamU8(15, 0);
    BCommand missingCache = Update(3);
    missingCache.SetParamU32(14, 99);
    BCommand partnerVideo = Command(44, kPartner);
    BCommand ownVideo = Command(44, kOwn);
    BCommand region = Command(36);
    region.SetParamU32(6, 1);
    region.SetParamBool(5, true);
    const int32_t rect[4] = {2, 3, 9, 10};
    region.SetParam(7, rect, sizeof rect);
    BCommand restore = Update(4);
    restore.SetParamU8(0, 16);
    for (const BCommand* command : {&plainCursor, &notRecorded, &missingCache, &partnerVideo, &ownVideo, &region, &restore})
        recorder->ProcessCommand(*command);
    ASSERT_EQ(recorder->regions.size(), 1u);
    EXPECT_EQ(recorder->regions[0], CRect(2, 3, 10, 11)) << "inclusive corners";
    EXPECT_EQ(recorder->restores, 1);

    // Paused: the socket road, VoIP of recorded participants and enabling a participant still
    // record; the per-type operations do not. A foreign type sent into the socket is dropped and
    // blocks nothing after it.
    ASSERT_TRUE(recorder->RequestPause());
    BCommand other(7, 4);
    recorder->Send(other, 136, 0, {}, 0);
    BCommand sent = Update(5);
    recorder->Send(sent, 136, 0, {}, 0);
    recorder->ProcessCommand(Command(84, kOwn));
    recorder->ProcessCommand(Command(84, kPartner));
    recorder->ProcessCommand(Command(74));
    recorder->ProcessCommand(Command(73));
    recorder->ProcessCommand(Update(6));

    const auto blocks = ReadBlocks(StopRecording());
    ASSERT_EQ(blocks.size(), 1u);
    std::vector<int> types = Types(blocks[0]);
    types.erase(types.begin(), std::find(types.begin(), types.end(), 25) + 1);
    // 12 without its shape and without marker; 44 of the own participant; the region's update;
    // the restored tiles; then, paused, the sent update and the own VoIP; the final record.
    EXPECT_EQ(types, (std::vector<int>{12, 44, 2, 2, 2, 84, 0}));
    EXPECT_EQ(blocks[0].back().command.Serialize(), BCommand().Serialize());
}

TEST_F(SessionRecorderCaptureTest, AKeyframeFromTheHandlersBeginsABlockWithoutLosingThePrevious)
{
    StartRecording();
    recorder->ProcessCommand(Update(1));
    BCommand keyframe(25, 4);
    keyframe.SetParamU8(0, 2);
    clock.Advance(rdgui::CSessionRecorder::kMinPartnerBlockIntervalMs);
    recorder->ProcessCommand(keyframe);
    recorder->ProcessCommand(Update(2));
    EXPECT_EQ(recorder->GetKeyframeCount(), 2);

    const auto blocks = ReadBlocks(StopRecording());
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(Types(blocks[0]).back(), 2);
    EXPECT_EQ(blocks[0].back().command.GetParamU32(200).value, 1u);
    EXPECT_EQ(Types(blocks[1]), (std::vector<int>{25, 2, 0}));
}

TEST_F(SessionRecorderCaptureTest, TheParticipantsCannotMakeTheKeptStateGrowWithoutEnd)
{
    rdtest::LogCapture log{0};
    StartRecording();
    const uint32_t beyond = uint32_t(rdgui::CSessionRecorder::kMaxKeptPerKind) + 20;
    for (uint32_t k = 0; k < beyond; ++k) {
        BCommand source = Command(41, kOwn);
        source.SetParamU32(1, k);
        recorder->ProcessCommand(source);
        recorder->ProcessCommand(Command(84, rdhelper::ParticipantIdentifier(kSessionId, int32_t(k + 1))));
    }
    // A kept key is still replaced, and past the bound a command is recorded though not kept.
    BCommand again = Command(41, kOwn);
    again.SetParamU32(1, 0);
    again.SetParamU32(2, 99);
    recorder->ProcessCommand(again);
    BCommand unkept = Command(41, kOwn);
    unkept.SetParamU32(1, beyond);
    recorder->ProcessCommand(unkept);
    for (uint32_t k = 0; k < beyond; ++k)
        recorder->SetParticipantRecording(rdhelper::ParticipantIdentifier(kSessionId, int32_t(k + 1)), true);
    clock.Advance(10001);
    ASSERT_TRUE(recorder->ShouldGenerateKeyframe());
    recorder->GenerateKeyframe();

    const auto blocks = ReadBlocks(StopRecording());
    ASSERT_EQ(blocks.size(), 2u);
    const auto count = [](const std::vector<Record>& block, int type) {
        return std::count_if(block.begin(), block.end(), [&](const Record& r) { return r.command.GetType() == type; });
    };
    EXPECT_EQ(count(blocks[0], 41), long(beyond) + 2) << "all recorded as they came";
    const auto& state = blocks[1];
    EXPECT_EQ(count(state, 41), long(rdgui::CSessionRecorder::kMaxKeptPerKind)) << "the next block repeats only the kept";
    EXPECT_EQ(state[0].command.GetParamU32(2).value, 99u) << "no display parameters or cursor; the replaced key first";
    EXPECT_EQ(count(blocks[0], 84), long(rdgui::CSessionRecorder::kMaxKeptPerKind)) << "entered at the consent";
    EXPECT_EQ(count(state, 84), long(rdgui::CSessionRecorder::kMaxKeptPerKind));
    // Each refusal is one line, and a peer sending them at its rate does not fill the log.
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "too many source commands, not kept"), 5);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "too many voice channels, not kept"), 5);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Received_VoIPInitReceiver"), 5);
}

TEST_F(SessionRecorderCaptureTest, KeptStateIsBoundedInBytesAsWellAsInKeys)
{
    rdtest::LogCapture log{0};
    StartRecording();
    const std::vector<uint8_t> large(256 * 1024, 0x5a);
    constexpr uint32_t kSent = 24;
    for (uint32_t k = 0; k < kSent; ++k) {
        BCommand source = Command(41, kOwn);
        source.SetParamU32(1, k);
        source.SetParam(2, large.data(), int32_t(large.size()));
        recorder->ProcessCommand(source);
    }
    BCommand voice = Command(84, kOwn);
    voice.SetParam(2, large.data(), int32_t(large.size()));
    recorder->ProcessCommand(voice);
    // The second channel data would take the channel past the bound and leaves the first kept.
    for (const size_t size : {size_t(1) << 20, rdgui::CSessionRecorder::kMaxKeptBytesPerKind}) {
        BCommand channel = Command(87, kOwn);
        const std::vector<uint8_t> data(size, 0x33);
        channel.SetParam(2, data.data(), int32_t(data.size()));
        recorder->ProcessCommand(channel);
    }
    // A cursor too large to repeat is recorded once and leaves no older cursor behind either.
    for (const size_t size : {size_t(16), rdgui::CSessionRecorder::kMaxKeptBytesPerKind}) {
        BCommand cursor = Command(12);
        const std::vector<uint8_t> shape(size, 0x44);
        cursor.SetParam(4, shape.data(), int32_t(shape.size()));
        recorder->ProcessCommand(cursor);
    }
    clock.Advance(10001);
    ASSERT_TRUE(recorder->ShouldGenerateKeyframe());
    recorder->GenerateKeyframe();

    const auto blocks = ReadBlocks(StopRecording());
    ASSERT_EQ(blocks.size(), 2u);
    const std::vector<int> first = Types(blocks[0]), second = Types(blocks[1]);
    EXPECT_EQ(std::count(first.begin(), first.end(), 12), 2);
    EXPECT_EQ(std::count(second.begin(), second.end(), 12), 0);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "too large, not kept"), 1);
    uint64_t sourceBytes = 0, voiceBytes = 0;
    size_t sources = 0;
    for (const Record& record : blocks[1]) {
        if (record.command.GetType() == 25)
            break;
        const uint64_t length = record.command.Serialize().length;
        if (record.command.GetType() == 41) {
            sourceBytes += length;
            ++sources;
        } else if (record.command.GetType() == 84 || record.command.GetType() == 87) {
            voiceBytes += length;
        }
    }
    EXPECT_GT(sources, 0u);
    EXPECT_LT(sources, kSent);
    EXPECT_LE(sourceBytes, rdgui::CSessionRecorder::kMaxKeptBytesPerKind);
    EXPECT_GT(voiceBytes, (size_t(1) << 20) + large.size());
    EXPECT_LT(voiceBytes, (size_t(1) << 20) + large.size() + 100);
    EXPECT_GE(rdtest::CountContaining(log.Lines(), "too many source commands, not kept"), 1);
    EXPECT_GE(rdtest::CountContaining(log.Lines(), "too many voice channels, not kept"), 1);
}

TEST_F(SessionRecorderCaptureTest, TheMetadataListsABoundedNumberOfTheParticipantsThatCameAndWent)
{
    rdtest::LogCapture log{0};
    StartRecording();
    // Five times a thousand others take the partners' places.
    for (int32_t round = 0; round < 5; ++round) {
        std::vector<std::shared_ptr<BCommand>> registry{rdtest::meeting::Participant(kOwn, 1, L"Own Desk")};
        for (int32_t k = 0; k < 1000; ++k)
            registry.push_back(rdtest::meeting::Participant(rdhelper::ParticipantIdentifier(kSessionId, 1000 * round + k + 1),
                                                    uint32_t(k + 2), L"Guest"));
        link->SetRegistry(kSessionId, registry);
        link->PlaySequence(kSessionId);
        clock.Advance(10001);
        ASSERT_TRUE(recorder->ShouldGenerateKeyframe());
        recorder->GenerateKeyframe();
        for (size_t k = 1; k < registry.size(); ++k) {
            auto leave = rdtest::meeting::RemoveParticipant(
                rdhelper::ParticipantIdentifier::FromBuffer(registry[k]->GetParam(120)));
            leave->SetParamU32(BCommand::ParamSessionId, kSessionId);
            link->Deliver(leave);
        }
    }
    std::optional<rdgui::RecordingMetadata> metadata;
    ReadBlocks(StopRecording(), nullptr, &metadata);
    ASSERT_TRUE(metadata.has_value());
    EXPECT_EQ(metadata->participants.size(), rdgui::CSessionRecorder::kMaxMetadataParticipants);
    EXPECT_TRUE(metadata->participants.count(kOwn));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "too many participants for the metadata"), 5);
}

TEST_F(SessionRecorderCaptureTest, ABlockNeverGrowsPastWhatTheReaderTakes)
{
    rdtest::LogCapture log{0};
    constexpr uint32_t kLimit = 16 * 1024;
    recorder->SetMaxBlockBytes(kLimit);
    const std::vector<uint8_t> bytes(9000, 7);
    BCommand cursor = Command(12);
    cursor.SetParam(4, bytes.data(), int32_t(bytes.size()));
    recorder->ProcessCommand(cursor);
    BCommand state = Command(74);
    state.SetParam(2, bytes.data(), int32_t(bytes.size()));
    recorder->ProcessCommand(state);
    recorder->screen = Screen(16, 16);
    StartRecording();
    EXPECT_FALSE(recorder->ShouldGenerateKeyframe());
    BCommand bulk = Command(42, kOwn);
    bulk.SetParam(1, bytes.data(), 2000);
    for (int i = 0; i < 8; ++i)
        recorder->ProcessCommand(bulk);
    EXPECT_TRUE(recorder->ShouldGenerateKeyframe()) << "a full block makes the next keyframe due";
    recorder->GenerateKeyframe();
    recorder->ProcessCommand(bulk);

    const auto blocks = ReadBlocks(StopRecording());
    ASSERT_EQ(blocks.size(), 2u) << "every block is read";
    for (const auto& block : blocks) {
        SCOPED_TRACE(&block - blocks.data());
        uint64_t size = 0;
        for (const Record& record : block)
            size += 8 + record.command.Serialize().length;
        EXPECT_LE(size, kLimit);
        const std::vector<int> types = Types(block);
        ASSERT_GE(types.size(), 3u);
        EXPECT_EQ(std::vector<int>(types.begin(), types.begin() + 2), (std::vector<int>{12, 25}))
            << "the state record that does not fit beside the cursor is left out, the keyframe is not";
        EXPECT_LT(std::count(types.begin(), types.end(), 42), 8);
        EXPECT_GE(std::count(types.begin(), types.end(), 42), 1);
    }
    EXPECT_EQ(blocks[1].back().command.Serialize(), BCommand().Serialize()) << "the final record still fits";
    EXPECT_GE(rdtest::CountContaining(log.Lines(), "block full"), 1);
}

TEST_F(SessionRecorderCaptureTest, VoiceAfterTheStopFillsNoLog)
{
    rdtest::LogCapture log{0};
    StartRecording();
    StopRecording();
    for (int i = 0; i < 200; ++i)
        recorder->ProcessCommand(Command(85, kOwn));
    EXPECT_LE(rdtest::CountContaining(log.Lines(), "Command not added to buffer due to recorder state"), 5);
}

TEST_F(SessionRecorderCaptureTest, APartnersKeyframesBeginAtMostOneBlockASecond)
{
    rdtest::LogCapture log{0};
    // State that every block repeats, and that does not compress.
    std::vector<uint8_t> noise(512 * 1024);
    uint32_t x = 1;
    for (uint8_t& byte : noise)
        byte = uint8_t((x = x * 1664525u + 1013904223u) >> 24);
    BCommand source = Command(41, kOwn);
    source.SetParam(2, noise.data(), int32_t(noise.size()));
    recorder->ProcessCommand(source);
    StartRecording();
    BCommand keyframe(25, 4);
    keyframe.SetParamU8(0, 2);
    for (int i = 0; i < 20; ++i) {
        clock.Advance(40);
        keyframe.SetParamU32(200, uint32_t(i));
        recorder->ProcessCommand(keyframe);
    }
    clock.Advance(200);
    recorder->ProcessCommand(keyframe);

    const std::filesystem::path stored = StopRecording();
    EXPECT_LT(std::filesystem::file_size(stored), 3 * noise.size()) << "not the state once for every command";
    const auto blocks = ReadBlocks(stored);
    ASSERT_EQ(blocks.size(), 2u);
    // The ones that came too soon are in the block as the screen updates they also are, in order.
    std::vector<uint32_t> tags;
    for (const Record& record : blocks[0])
        if (record.command.GetParamU32(200).length != 0) {
            EXPECT_EQ(record.command.GetType(), 2);
            tags.push_back(record.command.GetParamU32(200).value);
        }
    EXPECT_EQ(tags.size(), 20u);
    EXPECT_TRUE(std::is_sorted(tags.begin(), tags.end()));
    EXPECT_EQ(Types(blocks[1])[1], 25) << "a second after the block began, one begins the next";
}

TEST_F(SessionRecorderCaptureTest, VideoStartsAtItsFirstKeyframeWithTimesRebased)
{
    BCommand display = Command(1);
    display.SetParamU32(14, 7);
    display.SetParamU32(246, 8);
    recorder->ProcessCommand(display);
    const auto video = [](uint32_t generation, std::optional<uint8_t> status, uint32_t flags, uint32_t time) {
        BCommand update(2, 4);
        update.SetParamU8(0, 19);
        update.SetParamU32(246, generation);
        if (status)
            update.SetParamU8(20, *status);
        if (flags)
            update.SetParamU32(34, flags);
        if (time)
            update.SetParamU32(21, time);
        return update;
    };
    StartRecording();
    recorder->ProcessCommand(video(7, 1, 0, 0));      // first generation update, kept and recorded
    recorder->ProcessCommand(video(8, 1, 0, 0));      // second
    recorder->ProcessCommand(video(7, 3, 0, 0));      // status 3 keeps the status before it
    recorder->ProcessCommand(video(7, {}, 0, 4000));  // no keyframe seen yet: dropped
    recorder->ProcessCommand(video(7, {}, 1, 5000));  // the video keyframe
    recorder->ProcessCommand(video(7, {}, 0, 5040));
    clock.Advance(10001);
    ASSERT_TRUE(recorder->ShouldGenerateKeyframe());
    recorder->GenerateKeyframe();

    const auto blocks = ReadBlocks(StopRecording());
    ASSERT_EQ(blocks.size(), 2u);
    std::vector<Record> videoRecords;
    for (const Record& record : blocks[0])
        if (record.command.GetType() == 2)
            videoRecords.push_back(record);
    ASSERT_EQ(videoRecords.size(), 7u);
    // The three generation updates as they came; the frame of time 4000 came before any video
    // keyframe and is nowhere.
    EXPECT_EQ(videoRecords[2].command.GetParamU8(20).value, 3);
    EXPECT_EQ(videoRecords[3].command.GetParamU32(246).value, 7u) << "the kept first generation update";
    EXPECT_EQ(videoRecords[3].command.GetParamU8(20).value, 1) << "status 3 took the kept status";
    EXPECT_EQ(videoRecords[4].command.GetParamU32(246).value, 8u) << "the kept second";
    EXPECT_EQ(videoRecords[5].command.GetParamU32(34).value, 1u);
    EXPECT_EQ(videoRecords[5].command.GetParamU32(21).value, 0u) << "rebased to the keyframe";
    EXPECT_EQ(videoRecords[6].command.GetParamU32(21).value, 40u);
    EXPECT_EQ(blocks[1][0].command.GetType(), 77) << "the next block names the block of the video keyframe";
    EXPECT_EQ(blocks[1][0].command.GetParamU32(1).value, 0u);
}

TEST_F(SessionRecorderCaptureTest, AGenerationUpdateTooLargeToRepeatIsNotKept)
{
    BCommand display = Command(1);
    display.SetParamU32(14, 7);
    recorder->ProcessCommand(display);
    StartRecording();
    BCommand generation(2, 4);
    generation.SetParamU8(0, 19);
    generation.SetParamU32(246, 7);
    generation.SetParamU8(20, 1);
    const std::vector<uint8_t> large(rdgui::CSessionRecorder::kMaxKeptBytesPerKind, 9);
    generation.SetParam(3, large.data(), int32_t(large.size()));
    recorder->ProcessCommand(generation);
    // Each of the partner's video keyframes would add the kept generation update again.
    BCommand frame(2, 4);
    frame.SetParamU8(0, 19);
    frame.SetParamU32(34, 1);
    frame.SetParamU32(21, 100);
    for (int i = 0; i < 3; ++i)
        recorder->ProcessCommand(frame);

    const auto blocks = ReadBlocks(StopRecording());
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(std::count_if(blocks[0].begin(), blocks[0].end(),
                            [](const Record& r) { return r.command.GetParam(3).length == 4u << 20; }),
              1)
        << "recorded as it came, not repeated";
}

TEST_F(SessionRecorderCaptureTest, CommandsFromSeveralThreadsAllReachTheFile)
{
    StartRecording();
    recorder->SetOwnVoIP(true);
    constexpr uint32_t kEach = 300;
    std::thread socketRoad([&] {
        for (uint32_t i = 0; i < kEach; ++i) {
            BCommand update = Update(i);
            recorder->Send(update, 136, 0, {}, 0);
            if (i % 100 == 99)
                recorder->CreateUpdateFromBuffer(recorder->screen, recorder->screen->GetRect(), true);
        }
    });
    std::thread handlerRoad([&] {
        const uint8_t voice[2] = {1, 2};
        for (uint32_t i = 0; i < kEach; ++i) {
            recorder->ProcessCommand(Update(kEach + i));
            recorder->HandleMediaEvent({259, nullptr, voice, 2});
        }
    });
    socketRoad.join();
    handlerRoad.join();

    const auto blocks = ReadBlocks(StopRecording());
    EXPECT_EQ(blocks.size(), 4u);
    std::vector<bool> seen(2 * kEach);
    size_t voices = 0;
    for (const auto& block : blocks)
        for (const Record& record : block) {
            if (record.command.GetType() == 43)
                ++voices;
            const auto tag = record.command.GetParamU32(200);
            if (record.command.GetType() == 2 && tag.length != 0 && tag.value < seen.size())
                seen[tag.value] = true;
        }
    EXPECT_EQ(voices, kEach);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), int(2 * kEach));
}

TEST_F(SessionRecorderCaptureTest, ARecordingWhoseSessionWentBeforeTheFirstBlockIsNotStored)
{
    StartRecording();
    const std::filesystem::path temporary = rdhelper::WStringToUtf8(recorder->GetTemporaryFilePath());
    recorder->DetachSession();
    EXPECT_FALSE(recorder->FinalizeAndCloseTempFile()) << "no header could be written";
    EXPECT_TRUE(recorder->IsStopped());
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_TRUE(std::filesystem::exists(temporary));
}

} // namespace
} // namespace sessionrecordercapturetest
