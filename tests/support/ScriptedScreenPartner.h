// The incoming side of a running session as a script, for the controlling session's tests: the
// partner's Info, its display parameters (with a display-mode list), frames that the desktop
// process's own sender codes from the test picture, cache control, cursor, key and combined
// commands. Each command goes straight into the controlling session's pseudo socket with the
// sender's participant (248) and the stream (246) still on it, as the network side hands a
// partner's command over; what the controlling side sends back reaches this partner's own socket
// through the test's pair link and is recorded (and counted by type) as it arrives, on whatever
// thread sent it. Every wait has a limit.
//   rdtest::PseudoSocketPairLink link;   // installed as the process's IPC link
//   link.Pair(clientSession, partnerSession);
//   rdtest::ScriptedScreenPartner partner(clientSession, partnerSession);
//   partner.SendInfo();
//   partner.SendDisplayParams();
//   const uint32_t frame = partner.SendFrame();
//   ASSERT_TRUE(partner.WaitForFrameReply(frame));
#pragma once

#include "core/BCommand.h"
#include "core/ParticipantIdentifier.h"
#include "screen/CBitmapBuffer.h"
#include "session/CPseudoSocket.h"
#include "screen/CScreenUpdateDecompressor.h"
#include "screen/CacheControlCommand.h"
#include "session/ClientInfoParameters.h"
#include "desktop/DesktopScreenSender.h"
#include "screen/FrameChecksum.h"
#include "support/ScreenPicture.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace rdtest {

class ScriptedScreenPartner {
public:
    using BCommand = rdhelper::BCommand;
    using Edit = std::function<void(BCommand&)>;

    // Command types of a running session (class 4) that the script sends or counts.
    static constexpr uint8_t kTypeEnd = 0;
    static constexpr uint8_t kTypeDisplayParams = 1;
    static constexpr uint8_t kTypeUpdate = rdshared::CScreenUpdateDecompressor::kTypeScreenUpdate;
    static constexpr uint8_t kTypeUpdateReply = rdshared::CScreenUpdateDecompressor::kTypeUpdateReply;
    static constexpr uint8_t kTypeInfo = 7;
    static constexpr uint8_t kTypeKey = 8;
    static constexpr uint8_t kTypeCursor = 12;
    static constexpr uint8_t kTypeDisplayParamsAlternate = 26;
    static constexpr uint8_t kTypeCacheControl = rdshared::CacheControl::kCommandType;
    static constexpr uint8_t kTypeClientRunning = 65;
    static constexpr uint8_t kTypeCombined = 75;
    // Display parameters: the mode list (wide string) and the picture quality.
    static constexpr uint8_t kParamDisplayModes = 24;
    static constexpr uint8_t kParamQuality = 6;
    // Combined commands: the serialised parts.
    static constexpr uint8_t kParamCombinedParts = 1;
    // Key commands: a virtual key (u32), key up (byte: 0 down), extended (byte), a character (u32)
    // and the reset of every held key (u32).
    static constexpr uint8_t kParamKeyVirtual = 0;
    static constexpr uint8_t kParamKeyUnicode = 1;
    static constexpr uint8_t kParamKeyUp = 2;
    static constexpr uint8_t kParamKeyExtended = 4;
    static constexpr uint8_t kParamKeyReset = 5;
    // Cursor commands: colour bits and header, mask bits and header, hot spot, position.
    static constexpr uint8_t kParamCursorMaskBits = 2;
    static constexpr uint8_t kParamCursorMaskHeader = 3;
    static constexpr uint8_t kParamCursorHotX = 4;
    static constexpr uint8_t kParamCursorHotY = 5;
    static constexpr uint8_t kParamCursorX = 6;
    static constexpr uint8_t kParamCursorY = 7;
    // The monochrome cursor shape the script sends: two masks of 32 x 32 pixels, 1 bit each.
    static constexpr uint32_t kCursorSide = 32;
    static constexpr uint32_t kCursorMaskHeaderBytes = 48;

    // The screen stream of the display parameters (parameter 14) and of every update (246).
    static constexpr uint32_t kUpdateStream = 9;
    // The partner's display modes, out of order and with both separators.
    static constexpr const wchar_t* kDisplayModes = L"1024x768x32x60;320X128x32x60,,800x600x16x75";
    // Kept of the commands that came back; the counts go on past it.
    static constexpr std::size_t kMaxKept = 4096;

    // clientSession: the controlling session's socket (it exists or is made); partnerSession:
    // this partner's own socket, which the test's pair link pairs with it.
    ScriptedScreenPartner(uint32_t clientSession, uint32_t partnerSession,
                          rdhelper::ParticipantIdentifier participant = rdhelper::ParticipantIdentifier(0x51525354u, 3),
                          std::chrono::milliseconds waitLimit = std::chrono::seconds(20))
        : m_participant(participant), m_waitLimit(waitLimit),
          m_state(std::make_shared<State>())
    {
        m_client = rdshared::CPseudoSocket::GetOrCreate(clientSession);
        m_own = rdshared::CPseudoSocket::GetOrCreate(partnerSession);
        m_receiving = m_own->ConnectReceiveHandler(
            [state = std::weak_ptr<State>(m_state)](const std::shared_ptr<BCommand>& command) {
                if (const auto kept = state.lock())
                    kept->Record(command);
                return true;
            },
            m_state);
        m_sender = rdshared::DesktopScreenSender::Create(
            ScreenPicture::kWidth, ScreenPicture::kHeight, kUpdateStream,
            [this](rdshared::CBitmapBuffer& screen, rdshared::ScreenRefresh& refreshed) {
                DrawPicture(screen);
                refreshed.whole = true;
                return true;
            });
    }
    ~ScriptedScreenPartner()
    {
        m_receiving.disconnect();
        m_own->Close(false);
    }
    ScriptedScreenPartner(const ScriptedScreenPartner&) = delete;
    ScriptedScreenPartner& operator=(const ScriptedScreenPartner&) = delete;

    const rdhelper::ParticipantIdentifier& Participant() const { return m_participant; }
    const std::shared_ptr<rdshared::CPseudoSocket>& ClientSocket() const { return m_client; }

    // One command into the controlling session's socket, as the network side delivers it: class 4
    // unless it has one, the sender's participant unless it names one. False once that socket
    // is closed.
    bool Send(BCommand command)
    {
        if (command.GetParamU8(BCommand::ParamCommandClass).value == 0)
            command.SetParamU8(BCommand::ParamCommandClass, BCommand::ClassSession);
        if (!command.HasParam(BCommand::ParamParticipant))
            command.SetParamBuffer(BCommand::ParamParticipant, m_participant.ToBuffer());
        if (m_client->IsClosed())
            return false;
        m_client->Deliver(std::make_shared<BCommand>(std::move(command)));
        return true;
    }

    // The partner's Info: its capabilities, changed by `edit` before it goes.
    bool SendInfo(const Edit& edit = {})
    {
        BCommand info(kTypeInfo, BCommand::ClassSession);
        rdshared::FillClientInfoCapabilities(info);
        if (edit)
            edit(info);
        return Send(std::move(info));
    }

    // The display parameters of the picture as the desktop process's sender makes them, with the
    // mode list (none when empty) and then `edit`.
    BCommand DisplayParams(const std::wstring& modes = kDisplayModes, const Edit& edit = {}) const
    {
        BCommand params = m_sender->MakeDisplayParams();
        if (!modes.empty())
            params.SetParamString(kParamDisplayModes, modes);
        params.SetParamU32(kParamQuality, 1);
        if (edit)
            edit(params);
        return params;
    }
    bool SendDisplayParams(const std::wstring& modes = kDisplayModes, const Edit& edit = {})
    {
        return Send(DisplayParams(modes, edit));
    }

    // The next frame of the picture (after DrawChange: of the changed picture): the tiles that
    // differ from the frame before (all the first time), each update on the screen stream, and
    // the acknowledgement request last. Its number; 0 when nothing went (the reply to the frame
    // before is outstanding, no tile changed, or the socket is closed).
    uint32_t SendFrame()
    {
        const std::vector<BCommand> commands = m_sender->NextUpdate();
        if (commands.empty())
            return 0;
        for (BCommand command : commands) {
            command.SetParamU32(BCommand::ParamStreamId, kUpdateStream);
            if (!Send(std::move(command)))
                return 0;
        }
        return m_sender->GetFrameNumber();
    }
    // From the next frame on, the picture holds the change (the green square in tile 6).
    void DrawChange() { m_changed = true; }
    // The tiles of the frame last sent.
    const std::vector<unsigned short>& LastTiles() const { return m_sender->GetLastTiles(); }

    // Waits for the reply (type 3) to the frame and frees the next one; false when none came.
    bool WaitForFrameReply(uint32_t frame)
    {
        const auto reply = WaitFor(kTypeUpdateReply, [frame](const BCommand& command) {
            return command.GetParamU32(rdshared::CScreenUpdateDecompressor::kReplyAcknowledge).value == frame;
        });
        return reply && m_sender->TakeReply(*reply);
    }
    // The sender's own decode of what it sent: what the controlling side must show.
    const rdshared::CBitmapBuffer& OwnDecode() const { return m_sender->GetOwnDecode(); }
    uint32_t OwnDecodeCrc() const { return rdshared::FrameCrc32(m_sender->GetOwnDecode()); }
    // "Decoded frame N: WxH crc32=…", as both ends log a frame.
    std::string OwnDecodedFrameLine(uint32_t frame) const
    {
        const std::wstring text = rdshared::DecodedFrameText(frame, m_sender->GetOwnDecode());
        const auto at = text.find(L"Decoded frame");
        return Narrow(at == std::wstring::npos ? text : text.substr(at));
    }

    // Cache control: the announcement of the partner's cache version (which asks for an answer),
    // or any command `edit` makes of an empty one.
    bool SendCacheVersion(uint32_t version = 1, uint32_t minEntrySize = 64)
    {
        return SendCacheControl([&](BCommand& command) {
            command.SetParamU32(rdshared::CacheControl::ParamVersion, version);
            command.SetParamU32(rdshared::CacheControl::ParamMinEntrySize, minEntrySize);
        });
    }
    bool SendCacheControl(const Edit& edit)
    {
        BCommand command(kTypeCacheControl, BCommand::ClassSession);
        command.SetParamU32(BCommand::ParamStreamId, kUpdateStream);
        if (edit)
            edit(command);
        return Send(std::move(command));
    }

    // A cursor at (x, y); with a shape, a monochrome arrow-like one with its hot spot at (1, 1).
    static BCommand Cursor(int32_t x, int32_t y, bool withShape = true)
    {
        BCommand command(kTypeCursor, BCommand::ClassSession);
        command.SetParamInt32(kParamCursorX, x);
        command.SetParamInt32(kParamCursorY, y);
        if (!withShape)
            return command;
        // The header as the partner's platform writes it: size 40, width, height of both masks,
        // one plane of 1 bit, the image's bytes; then two palette entries.
        std::vector<uint8_t> header(kCursorMaskHeaderBytes, 0);
        const uint32_t stride = kCursorSide / 8, height = 2 * kCursorSide;
        PutU32(header, 0, 40);
        PutU32(header, 4, kCursorSide);
        PutU32(header, 8, height);
        header[12] = 1;
        header[14] = 1;
        PutU32(header, 20, stride * height);
        PutU32(header, 44, 0x00FFFFFF);
        std::vector<uint8_t> bits(stride * height, 0xFF);
        // AND mask: a triangle stays opaque; XOR mask (second half): white inside it.
        for (uint32_t row = 0; row < kCursorSide; ++row)
            for (uint32_t column = 0; column <= row / 2 && column < kCursorSide; ++column) {
                bits[row * stride + column / 8] &= uint8_t(~(0x80u >> (column % 8)));
                bits[(kCursorSide + row) * stride + column / 8] &= uint8_t(~(0x80u >> (column % 8)));
            }
        command.SetParam(kParamCursorMaskHeader, header.data(), int32_t(header.size()));
        command.SetParam(kParamCursorMaskBits, bits.data(), int32_t(bits.size()));
        command.SetParamInt32(kParamCursorHotX, 1);
        command.SetParamInt32(kParamCursorHotY, 1);
        return command;
    }
    bool SendCursor(int32_t x, int32_t y, bool withShape = true) { return Send(Cursor(x, y, withShape)); }

    // A key of the partner's keyboard: pressed or released by its virtual key.
    static BCommand Key(uint32_t virtualKey, bool down, bool extended = false)
    {
        BCommand command(kTypeKey, BCommand::ClassSession);
        command.SetParamU32(kParamKeyVirtual, virtualKey);
        command.SetParamU8(kParamKeyUp, down ? 0 : 1);
        command.SetParamU8(kParamKeyExtended, extended ? 1 : 0);
        return command;
    }
    static BCommand KeyReset()
    {
        BCommand command(kTypeKey, BCommand::ClassSession);
        command.SetParamU32(kParamKeyReset, 1);
        return command;
    }
    bool SendKey(uint32_t virtualKey, bool down, bool extended = false) { return Send(Key(virtualKey, down, extended)); }

    // The parts in one combined command; `depth` further combined commands wrap it, each holding
    // the one inside as its only part.
    static BCommand Combined(const std::vector<BCommand>& parts, int depth = 0)
    {
        BCommand combined(kTypeCombined, BCommand::ClassSession);
        combined.AddParamVector(kParamCombinedParts, parts,
                                [](const BCommand& part) { return rdhelper::BCommandToByteArrayTuple(part); });
        for (int level = 0; level < depth; ++level)
            combined = Combined({combined});
        return combined;
    }
    bool SendCombined(const std::vector<BCommand>& parts, int depth = 0) { return Send(Combined(parts, depth)); }

    // The end of the session from this side: a command of type 0.
    bool SendEnd() { return Send(BCommand(kTypeEnd, BCommand::ClassSession)); }

    // What came back, in order (the first kMaxKept), and how many of each type of class 4.
    std::vector<std::shared_ptr<BCommand>> Received() const
    {
        std::lock_guard lock(m_state->lock);
        return m_state->kept;
    }
    int Count(uint8_t type) const
    {
        std::lock_guard lock(m_state->lock);
        const auto found = m_state->counts.find(type);
        return found == m_state->counts.end() ? 0 : found->second;
    }
    // The type of the first command that came back; none before one came.
    std::optional<uint8_t> FirstType() const
    {
        std::lock_guard lock(m_state->lock);
        if (m_state->kept.empty())
            return std::nullopt;
        return m_state->kept.front()->GetType();
    }

    // The first command of the type (class 4) that satisfies `match`, among those that came and
    // those that come within the wait limit; null when none did.
    std::shared_ptr<BCommand> WaitFor(uint8_t type, const std::function<bool(const BCommand&)>& match = {}) const
    {
        std::shared_ptr<BCommand> found;
        std::unique_lock lock(m_state->lock);
        m_state->arrived.wait_for(lock, m_waitLimit, [&] {
            for (const auto& command : m_state->kept)
                if (command->GetType() == type && IsSession(*command) && (!match || match(*command))) {
                    found = command;
                    return true;
                }
            return false;
        });
        return found;
    }
    // Until `count` commands of the type came; false when they did not within the wait limit.
    bool WaitForCount(uint8_t type, int count) const
    {
        std::unique_lock lock(m_state->lock);
        return m_state->arrived.wait_for(lock, m_waitLimit, [&] {
            const auto found = m_state->counts.find(type);
            return found != m_state->counts.end() && found->second >= count;
        });
    }

private:
    struct State {
        std::mutex lock;
        std::condition_variable arrived;
        std::vector<std::shared_ptr<BCommand>> kept;
        std::map<uint8_t, int> counts;

        void Record(const std::shared_ptr<BCommand>& command)
        {
            if (!command)
                return;
            {
                std::lock_guard held(lock);
                if (IsSession(*command))
                    ++counts[command->GetType()];
                if (kept.size() < kMaxKept)
                    kept.push_back(command);
            }
            arrived.notify_all();
        }
    };

    static bool IsSession(const BCommand& command)
    {
        return command.GetParamU8(BCommand::ParamCommandClass).value == BCommand::ClassSession;
    }
    static void PutU32(std::vector<uint8_t>& bytes, std::size_t at, uint32_t value)
    {
        for (int b = 0; b < 4; ++b)
            bytes[at + b] = uint8_t(value >> (8 * b));
    }
    static std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

    // The picture in the sender's pixels: B, G, R, 0xFF.
    void DrawPicture(rdshared::CBitmapBuffer& screen) const
    {
        for (uint32_t y = 0; y < ScreenPicture::kHeight; ++y) {
            auto* row = reinterpret_cast<uint32_t*>(screen.GetData() + std::size_t(y) * screen.GetStride());
            for (uint32_t x = 0; x < ScreenPicture::kWidth; ++x)
                row[x] = 0xFF000000u | ScreenPicture::Pixel(x, y, m_changed);
        }
    }

    const rdhelper::ParticipantIdentifier m_participant;
    const std::chrono::milliseconds m_waitLimit;
    std::shared_ptr<State> m_state;
    std::shared_ptr<rdshared::CPseudoSocket> m_client;
    std::shared_ptr<rdshared::CPseudoSocket> m_own;
    boost::signals2::connection m_receiving;
    std::unique_ptr<rdshared::DesktopScreenSender> m_sender;
    bool m_changed = false;
};

} // namespace rdtest
