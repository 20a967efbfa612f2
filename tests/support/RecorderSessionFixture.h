// A session recorder attached to a live remote-control session whose participant registry holds
// the own participant and the partner, on a main-thread loop of the test thread, with the test
// clock, a fixed wall clock and time zone, temporary files below a scratch folder and finished
// recordings stored silently into the scratch folder's "out". What the session sends reaches the
// scripted service link, and a stored recording is read back whole.
#pragma once

#include "core/BCommand.h"
#include "core/TextConversion.h"
#include "platform/MonotonicClock.h"
#include "session/CConnectParam.h"
#include "session/CParticipantManager.h"
#include "session/CPseudoSocket.h"
#include "session/CServerClientBase.h"
#include "session/ClientSettingsKeys.h"
#include "screen/RecordedSessionReader.h"
#include "settings/Settings.h"
#include "settings/UserSettingsKeys.h"
#include "support/ScopedTimeZone.h"
#include "support/ScratchFolder.h"
#include "support/ScriptedSyncService.h"
#include "support/TestSessionRecorder.h"
#include "support/TestUserSettings.h"
#include "ui/kit/CMainThreadCall.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace rdtest {

// Wires recorder, session, scripted link and settings together in the constructor, and takes them
// apart in the destructor before the members go. The loop, link and settings are also installed
// process-wide, so two of these fixtures can't be alive at once. A test calls StartRecording,
// feeds the recorder, then passes the path from StopRecording to ReadBlocks. Commands from the
// link enter the session through the receiver set in the constructor. Time moves only when the
// test changes `clock` or `wallClock`.
class RecorderSessionFixture : public ::testing::Test {
public:
    static constexpr uint32_t kSessionId = 6120;
    // Used both in kOwn and as the client ID in the settings, so the registry entry and the
    // settings name the same client.
    static constexpr int32_t kOwnClient = 424242;
    static constexpr rdhelper::ParticipantIdentifier kOwn{kSessionId, kOwnClient};
    static constexpr rdhelper::ParticipantIdentifier kPartner{kSessionId, 777001};
    // The second capability word of each; the low four bits are screen features.
    static constexpr uint64_t kOwnScreenFeatures = 0x1b;
    // The low four bits are 0xb for the own side and 0x6 here. They share only 0x2, so a test can
    // tell the own set, the partner's set and the common set apart.
    static constexpr uint64_t kPartnerScreenFeatures = 0x36;
    // 2014-05-03 06:07:05 UTC, 09:07:05 in the zone "XST-3".
    static constexpr std::time_t kStartTime = 1399097225;

    class Session : public rdshared::CServerClientBase {
    public:
        using CServerClientBase::CServerClientBase;
        int GetSessionSide() override { return 1; }
    };

    // One record of a stored recording: its time and its command.
    struct Record {
        uint32_t time;
        rdhelper::BCommand command;
    };

protected:
    // All members exist by now, and the scratch folder was made under the old TMPDIR. The loop,
    // link and settings are installed, and the receiver and registry filled, before
    // InitParticipantManager starts the session's participant handling.
    RecorderSessionFixture()
    {
        ::setenv("TMPDIR", scratch.Path().c_str(), 1);
        rdgui::CMainThreadCall::SetLoop(loop);
        rdshared::InterProcessSharedInstance.Set(link);
        rdshared::UserSettingsInstance.Set(settings);
        Set(rdclientbase::ClientSettingsKeys::kClientIdOfSession, kOwnClient);
        // Set deduces the stored type from its argument, so text is wrapped in std::wstring; a
        // bare literal would arrive as a pointer.
        Set(rdhelper::Settings::kVersion, std::wstring(L"15.7.3"));
        Set(rdhelper::Settings::kGatewayname, std::wstring(L"gw7.example"));
        Set(rdshared::UserSettingsKeys::ConfirmRecordingRemoteControl, false);
        Set(rdshared::UserSettingsKeys::ConfirmRecordingMeeting, false);
        params->SessionID = kSessionId;
        params->SetConnectionGuid(L"{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0}");
        params->SetConnectionMode(rdshared::CConnectParam::ModeRemoteControl);
        params->ParticipantManager->SetConnectParams(params);
        session->SetSocket(socket);
        link->SetReceiver([this](const std::shared_ptr<rdhelper::BCommand>& command) { session->ProcessIpcCommand(command); });
        link->SetRegistry(kSessionId, {WithScreenFeatures(meeting::Participant(kOwn, 1, L"Own Desk"), kOwnScreenFeatures),
                                       WithScreenFeatures(meeting::Participant(kPartner, 2, L"Partner Desk"),
                                                          kPartnerScreenFeatures)});
        session->InitParticipantManager();
        link->AnswerSynchronisations();
        // Drops the traffic of the set-up, so that `sent` holds only what the test itself causes.
        link->sent.clear();
        // The member is read at each call, so a test moves the wall clock by assigning
        // `wallClock`. The lambda holds a plain `this`, so the recorder must not call it once the
        // fixture is gone.
        recorder->SetWallClock([this] { return wallClock; });
        recorder->SetSession(session);
    }
    // The recorder is let go first, while the session, settings, link and loop are still in place
    // for its clean-up. The process-wide instances are then cleared so that the next test doesn't
    // meet this one's objects.
    ~RecorderSessionFixture() override
    {
        recorder.reset();
        socket->Close(false);
        rdshared::UserSettingsInstance.Reset();
        rdshared::InterProcessSharedInstance.Reset();
        rdgui::CMainThreadCall::SetLoop(nullptr);
        // A variable that was unset is unset again, while one that was set but empty gets its
        // empty value back.
        savedTmp ? ::setenv("TMPDIR", savedTmp->c_str(), 1) : ::unsetenv("TMPDIR");
    }

    // Changes the given participant in place and returns the same pointer. The word goes low byte
    // first into bytes 16 to 23 of the 24: 0x36 gives 0x36 at byte 16 and zeros elsewhere.
    static std::shared_ptr<rdhelper::BCommand> WithScreenFeatures(std::shared_ptr<rdhelper::BCommand> participant,
                                                                  uint64_t second)
    {
        uint8_t masks[24] = {};
        for (int b = 0; b < 8; ++b)
            masks[16 + b] = uint8_t(second >> (8 * b));
        participant->SetParam(126, masks, sizeof masks);
        return participant;
    }
    template <class T>
    void Set(const wchar_t* key, T value)
    {
        settings->SetValue(key, value, true, rdhelper::ChangedByUser);
    }

    // A screen of noise: nearly every pixel differs from its neighbours. The bits a screen pixel
    // does not use (the fourth byte of 32, the top bit of 16) are clear.
    static std::shared_ptr<rdshared::CBitmapBuffer> Screen(uint32_t width, uint32_t height, uint32_t bitsPerPixel = 32)
    {
        auto screen = std::make_shared<rdshared::CBitmapBuffer>(width, height, bitsPerPixel);
        // The fixed seed makes the noise repeatable: two calls with the same size and depth give
        // equal screens, and the first byte is 0xdc each time.
        uint32_t seed = 12345;
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width * bitsPerPixel / 8; ++x) {
                seed = seed * 1103515245u + 12345u;
                // Takes bits 16 to 23, because the lowest bits of such a generator repeat after
                // very few steps.
                uint8_t value = uint8_t(seed >> 16);
                if ((bitsPerPixel == 32 && x % 4 == 3))
                    value = 0;
                // The odd byte is the high one of a 16-bit pixel, so 0x7f clears bit 15 and leaves
                // 15 bits of colour.
                if (bitsPerPixel == 16 && x % 2 == 1)
                    value &= 0x7f;
                // Rows start at multiples of the stride, which may be longer than the pixel bytes;
                // any padding is left unwritten.
                screen->GetData()[y * screen->GetStride() + x] = value;
            }
        return screen;
    }
    // Whether two screens show the same pixels (the used bits of each).
    static ::testing::AssertionResult SamePixels(const rdshared::CBitmapBuffer& a, const rdshared::CBitmapBuffer& b)
    {
        // Serves the failure message only. At 32 bits, x = 13 is reported as pixel 3, byte 1;
        // below 8 bits the fallback to 1 avoids a division by zero, and the position is then a
        // byte index.
        const uint32_t bytes = a.GetBitsPerPixel() / 8 ? a.GetBitsPerPixel() / 8 : 1;
        // Size, depth and masks come from `a` alone, so the caller must pass a `b` of the same
        // size and depth. The strides may differ, as each side uses its own.
        for (uint32_t y = 0; y < a.GetHeight(); ++y)
            for (uint32_t x = 0; x < a.GetWidth() * a.GetBitsPerPixel() / 8; ++x) {
                uint8_t mask = 0xff;
                if (a.GetBitsPerPixel() == 32 && x % 4 == 3)
                    mask = 0;
                if (a.GetBitsPerPixel() == 16 && x % 2 == 1)
                    mask = 0x7f;
                const uint8_t left = a.GetData()[y * a.GetStride() + x] & mask;
                const uint8_t right = b.GetData()[y * b.GetStride() + x] & mask;
                if (left != right)
                    return ::testing::AssertionFailure() << "pixel (" << x / bytes << ", " << y << ") byte " << x % bytes
                                                         << ": " << int(left) << " against " << int(right);
            }
        return ::testing::AssertionSuccess();
    }

    // Started and past the first keyframe, as the host side does it.
    void StartRecording()
    {
        // A test that needs another size or depth sets `recorder->screen` before this call.
        if (!recorder->screen)
            recorder->screen = Screen(64, 48);
        // A failed ASSERT leaves only this method, not the test; a caller that can't go on should
        // check HasFatalFailure.
        ASSERT_TRUE(recorder->RequestStart(rdgui::StoreSilently, rdhelper::Utf8ToWString(out.string())));
        ASSERT_TRUE(recorder->IsStarting());
        ASSERT_TRUE(recorder->ShouldGenerateKeyframe());
        recorder->GenerateKeyframe();
        ASSERT_TRUE(recorder->IsRecording());
    }
    // Stopped and stored; the path of the stored file.
    std::filesystem::path StopRecording()
    {
        EXPECT_TRUE(recorder->RequestStop());
        // The stop is completed by work on the loop, which runs only when the test thread drives
        // it; IsStopped is checked after that.
        loop->RunPending();
        EXPECT_TRUE(recorder->IsStopped());
        std::vector<std::filesystem::path> stored;
        if (std::filesystem::exists(out))
            for (const auto& entry : std::filesystem::directory_iterator(out))
                stored.push_back(entry.path());
        // Expects a single file in `out`, so a test that records twice must move the first file
        // away before the second stop. EXPECT is used because ASSERT can't return from a method
        // with a result; with nothing stored, the path is empty.
        EXPECT_EQ(stored.size(), 1u);
        return stored.empty() ? std::filesystem::path() : stored.front();
    }
    // The blocks of a recording, each as its records.
    static std::vector<std::vector<Record>> ReadBlocks(const std::filesystem::path& path,
                                                      std::map<std::string, std::wstring, std::less<>>* header = nullptr,
                                                      std::optional<rdgui::RecordingMetadata>* metadata = nullptr)
    {
        // The reader works on this stream in file order: header, blocks, then metadata, so these
        // steps can't be swapped.
        std::ifstream in(path, std::ios::binary);
        rdgui::RecordedSessionReader reader(in);
        EXPECT_TRUE(reader.ReadHeader());
        if (header)
            *header = reader.HeaderValues();
        std::vector<std::vector<Record>> blocks;
        rdgui::RecordedSessionReader::Block block;
        while (reader.ReadBlock(block)) {
            std::vector<Record>& records = blocks.emplace_back();
            for (const auto& record : block.records) {
                rdhelper::BCommand command;
                // The command must use up exactly the record's length; a shorter or failed parse
                // fails the test.
                EXPECT_EQ(command.TryDeserialize(block.Command(record), int32_t(record.length)), int32_t(record.length));
                records.push_back({record.time, command});
            }
        }
        EXPECT_TRUE(reader.AtEnd());
        // Read only after the last block has been consumed; both output pointers may be null when
        // the caller doesn't need them.
        if (metadata)
            *metadata = reader.ReadMetadata();
        return blocks;
    }
    static std::vector<int> Types(const std::vector<Record>& records)
    {
        std::vector<int> types;
        for (const Record& record : records)
            types.push_back(record.command.GetType());
        return types;
    }

    // Initialised before the constructor body changes TMPDIR, and copied into a string because
    // setenv may invalidate the pointer from getenv.
    std::optional<std::string> savedTmp = [] {
        const char* value = std::getenv("TMPDIR");
        return value ? std::optional<std::string>(value) : std::nullopt;
    }();
    // Must stay above `out`, whose initialiser uses its path; members are initialised in the order
    // of declaration.
    ScratchFolder scratch;
    std::filesystem::path out = scratch.Path() / "out";
    // POSIX zone strings count hours west of UTC, so "-3" means three hours ahead: 06:07:05 UTC
    // reads as 09:07:05.
    ScopedTimeZone zone{std::string("XST-3")};
    rdplatform::ScopedManualClock clock{7000000};
    std::time_t wallClock = kStartTime;
    std::shared_ptr<rdgui::MainThreadLoop> loop = std::make_shared<rdgui::MainThreadLoop>();
    std::shared_ptr<ScriptedSyncService> link = std::make_shared<ScriptedSyncService>();
    std::shared_ptr<TestUserSettings> settings = std::make_shared<TestUserSettings>();
    std::shared_ptr<rdshared::CConnectParam> params = std::make_shared<rdshared::CConnectParam>();
    std::shared_ptr<rdshared::CPseudoSocket> socket = rdshared::CPseudoSocket::GetOrCreate(kSessionId);
    // Declared after `params`, which its constructor call needs.
    std::shared_ptr<Session> session = std::make_shared<Session>(params);
    std::shared_ptr<TestSessionRecorder> recorder = TestSessionRecorder::Create();
};

} // namespace rdtest
