// The whole-frame path of the screen benchmarks: an Xvfb showing a desktop-like picture at
// 1920 x 1080, the fake router with a spliced session between the desktop side A and the
// controlling side B, A's legacy data sender writing on its session link as the TCP connection
// does, and B reading its link, receiving the data and decoding the screen with its remote
// desktop. One frame: every pixel read through XShm, every tile encoded by the desktop process's
// tile encoder (acknowledgement request last), sent in the screen class, waited for until B has
// decoded it.
#pragma once

#include "support/LegacyTraffic.h"
#include "support/RouterSessionLink.h"
#include "../tests/support/ClientRemoteDesktop.h"
#include "../tests/support/CommandReading.h"
#include "../tests/support/FakeRouter.h"
#include "../tests/support/FakeRouterPeer.h"
#include "../tests/support/RawLoopback.h"
#include "../tests/support/XvfbScreen.h"
#include "../tests/support/XvfbServer.h"

#include "core/BCommand.h"
#include "core/CCommand.h"
#include "gui/client/CRemoteDesktop.h"
#include "network/CCommandReceiver.h"
#include "network/DataCmdSender.h"
#include "network/PacketTracer.h"
#include "network/RDCommandReceiver.h"
#include "network/RDSessionInformation.h"
#include "network/RDSessionInformationManager.h"
#include "platform/ScreenCapture.h"
#include "session/CPseudoSocket.h"
#include "screen/CScreenUpdateDecompressor.h"
#include "screen/CTileArray.h"
#include "desktop/DesktopScreenSender.h"
#include "desktop/DesktopTileEncoder.h"
#include "transport/CommandStreamParser.h"

#include <zlib.h>

#include <poll.h>
#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace rdbench::screen {

using rdhelper::BCommand;
using rdhelper::CCommand;
using rdshared::DesktopScreenSender;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kWidth = 1920, kHeight = 1080;
constexpr int32_t kTile = DesktopScreenSender::kTileSize;
constexpr int32_t kColumns = (kWidth - 1) / kTile + 1, kRows = (kHeight - 1) / kTile + 1;
constexpr uint32_t kUpdateStream = 5;
constexpr uint32_t kIdA = 111000111, kIdB = 222000222, kAction = 5;
constexpr uint8_t kEncodingTileList = 16;
constexpr uint8_t kEncodingJpeg = 13;
constexpr uint8_t kGreeting[rdnetwork::LegacyDataAccumulator::kGreetingSize] = {'R', 'D', 'V', ' ', '1', '5',
                                                                               '.', '0', '.', '9', 0,   1};

// A desktop: a solid background; a window whose toolbar is a gradient of a few shades (palette
// tiles) above rows of dark text-like marks on white (two-colour tiles); and a photo of smooth
// shading with noise (JPEG tiles) over about a fifth of the screen. 0x00RRGGBB.
inline std::vector<uint32_t> Desktop()
{
    std::vector<uint32_t> pixels(size_t(kWidth) * kHeight, 0x3A6EA5u);
    std::mt19937 random(7);
    for (uint32_t y = 128; y < 1024; ++y)
        for (uint32_t x = 64; x < 1088; ++x) {
            uint32_t& p = pixels[size_t(y) * kWidth + x];
            if (y < 192)
                p = 0x404040u + 0x0A0A0Au * ((x - 64) / 96);
            else
                p = (y - 192) % 20 < 14 && (x - 64) % 8 < 6 && random() % 3 == 0 ? 0x101010u : 0xFFFFFFu;
        }
    for (uint32_t y = 128; y < 704; ++y)
        for (uint32_t x = 1152; x < 1856; ++x) {
            const uint32_t u = x - 1152, v = y - 128, n = random() % 24;
            const uint32_t b = uint32_t(128 + 90 * std::sin(u / 37.0)) + n / 2;
            const uint32_t g = v * 200 / 576 + n;
            const uint32_t r = ((u + v) % 300 < 150 ? 200 - u % 64 : 60 + v % 64) + n / 3;
            pixels[size_t(y) * kWidth + x] = std::min(r, 255u) << 16 | std::min(g, 255u) << 8 | std::min(b, 255u);
        }
    return pixels;
}

// This thread's processor time, which other work on a busy machine disturbs less than the clock.
inline double ThreadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Whether the session's legacy data receiver takes the command.
inline bool IsDataCommand(uint16_t type)
{
    return (type >= rdhelper::CMD_DATA3 && type <= rdhelper::CMD_DATA3_ACKPACKET) || type == rdhelper::CMD_DATA4;
}

// The controlling side: its own thread reads the session link, hands the data commands to the
// receiving record and the rebuilt screen commands to the remote desktop.
class Controlling {
public:
    struct Frame {
        uint32_t number = 0;
        uint32_t tiles = 0;
        uint32_t jpegTiles = 0;
        // The link thread's processor seconds since the frame before ended: reading, decrypting,
        // parsing and decoding the frame, without the tile threads.
        double processor = 0;
    };

    Controlling(rdtest::RawSocket link, const std::vector<uint8_t>& key)
        : m_Link(std::move(link)), m_Session(rdbench::EncryptedSession(m_Registry, key, false)),
          m_Screen(nullptr, {kIdA, 1}), m_Desktop(m_Screen.desktop)
    {
        m_Session->RDCommandReceiverMember->FilterSignal.connect([this](BCommand& command) {
            Take(command);
            return true;
        });
        m_Thread = std::thread([this] { Run(); });
    }
    ~Controlling()
    {
        m_Stop = true;
        m_Thread.join();
        m_Session->LegacyDataCmdReceiverMember->Shutdown();
        m_Session->LegacyDataCmdSenderMember->Shutdown();
    }

    // The frame of that number once decoded; none when it did not come in time.
    std::optional<Frame> WaitFor(uint32_t number, std::chrono::milliseconds limit = std::chrono::seconds(20))
    {
        std::unique_lock held(m_Lock);
        if (!m_Changed.wait_for(held, limit, [&] { return m_Done.number >= number; }))
            return std::nullopt;
        return m_Done;
    }
    // Until this many frames have ended since the start, whatever their numbers.
    bool WaitForFrames(uint64_t count)
    {
        std::unique_lock held(m_Lock);
        return m_Changed.wait_for(held, std::chrono::seconds(20), [&] { return m_Frames >= count; });
    }
    uint64_t Frames()
    {
        std::lock_guard held(m_Lock);
        return m_Frames;
    }
    bool WaitForScreen()
    {
        std::unique_lock held(m_Lock);
        return m_Changed.wait_for(held, std::chrono::seconds(20), [&] { return m_HasScreen; });
    }
    // Only between frames.
    const rdshared::CBitmapBuffer& Decoded() const { return *m_Screen.Bitmap(); }
    // A data command that came over another carrier of the session.
    void TakeData(const CCommand& command)
    {
        if (IsDataCommand(command.GetType()))
            m_Session->LegacyDataCmdReceiverMember->HandleCCommand(command);
    }
    // Every command the link brings is offered there first, on the link's thread; those it takes
    // go no further.
    void Divert(std::function<bool(const CCommand&)> handler)
    {
        std::lock_guard held(m_DivertLock);
        m_Divert = std::move(handler);
    }
    // After TalkBack: the transport that writes on the link.
    rdbench::LinkTransport& Back() { return *m_Back; }
    // From then on the session's own commands (acknowledgements, resend requests) go back over
    // its link, as they must where data packets can be lost.
    void TalkBack()
    {
        m_Back = std::make_shared<rdbench::LinkTransport>(m_Link.Get());
        m_Session->RemoteSession = m_Back;
    }
    // After TalkBack: the transport session the record reports its carriers from and sends through
    // (one whose active carrier is a UDP link, say); none goes back to the link's.
    void UseTransport(const std::shared_ptr<rdasiolib::RemoteSession>& transport)
    {
        m_Session->RemoteSession = transport ? transport : std::shared_ptr<rdasiolib::RemoteSession>(m_Back);
    }

private:
    void Run()
    {
        std::vector<uint8_t> buffer(1 << 18);
        while (!m_Stop) {
            pollfd wait{m_Link.Get(), POLLIN, 0};
            if (poll(&wait, 1, 50) <= 0)
                continue;
            const ssize_t n = recv(m_Link.Get(), buffer.data(), buffer.size(), 0);
            if (n <= 0)
                return;
            m_Parser.Append(buffer.data(), size_t(n));
            CCommand command;
            rdhelper::CCommandHeader header;
            while (!m_Parser.Parse(command, header))
                if (!Diverted(command) && IsDataCommand(command.GetType()))
                    m_Session->LegacyDataCmdReceiverMember->HandleCCommand(command);
        }
    }
    bool Diverted(const CCommand& command)
    {
        std::lock_guard held(m_DivertLock);
        return m_Divert && m_Divert(command);
    }
    void Take(BCommand& received)
    {
        const auto command = std::make_shared<BCommand>(std::move(received));
        m_Desktop->ProcessCommand(command);
        if (command->GetType() == rdgui::CRemoteDesktop::kTypeDisplayParams) {
            std::lock_guard held(m_Lock);
            m_HasScreen = m_Screen.Bitmap() != nullptr;
            m_Changed.notify_all();
            return;
        }
        const auto acknowledge = command->GetParamU32(rdshared::CScreenUpdateDecompressor::kParamAcknowledge);
        if (acknowledge.length == 4 && acknowledge.value != 0) {
            std::lock_guard held(m_Lock);
            const double now = ThreadSeconds();
            m_Done = {acknowledge.value, m_Tiles, m_JpegTiles, now - m_FrameStart};
            m_FrameStart = now;
            m_Tiles = m_JpegTiles = 0;
            ++m_Frames;
            m_Changed.notify_all();
            return;
        }
        // The encoder codes one tile a command.
        if (command->GetType() != rdshared::CScreenUpdateDecompressor::kTypeScreenUpdate)
            return;
        ++m_Tiles;
        if (command->GetParamU8(rdshared::CScreenUpdateDecompressor::kParamEncoding).value == kEncodingJpeg)
            ++m_JpegTiles;
    }

    rdtest::RawSocket m_Link;
    rdasiolib::CommandStreamParser m_Parser;
    std::mutex m_DivertLock;
    std::function<bool(const CCommand&)> m_Divert;
    rdnetwork::RDSessionInformationManager m_Registry;
    std::shared_ptr<rdnetwork::RDSessionInformation> m_Session;
    // The session holds its transport weakly.
    std::shared_ptr<rdbench::LinkTransport> m_Back;
    rdtest::ClientRemoteDesktop m_Screen;
    std::shared_ptr<rdgui::CRemoteDesktop> m_Desktop;
    std::atomic<bool> m_Stop{false};
    uint32_t m_Tiles = 0, m_JpegTiles = 0;
    double m_FrameStart = 0;
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    bool m_HasScreen = false;
    Frame m_Done;
    uint64_t m_Frames = 0;
    std::thread m_Thread;
};

inline double Since(Clock::time_point& start)
{
    const Clock::time_point now = Clock::now();
    const double seconds = std::chrono::duration<double>(now - start).count();
    start = now;
    return seconds;
}

inline uint32_t CommandsCrc(const std::vector<BCommand>& commands)
{
    uint32_t crc = 0;
    for (const BCommand& command : commands) {
        const rdhelper::ByteArrayTuple bytes = command.Serialize();
        crc = uint32_t(crc32(crc, bytes.data.get(), uInt(bytes.length)));
    }
    return crc;
}

// The CRC-32 of a bitmap's pixels, row by row without the padding.
inline uint32_t PixelsCrc(const rdshared::CBitmapBuffer& bitmap)
{
    uint32_t crc = 0;
    const size_t row = size_t(bitmap.GetWidth()) * size_t(bitmap.GetBitsPerPixel() / 8);
    for (uint32_t y = 0; y < bitmap.GetHeight(); ++y)
        crc = uint32_t(crc32(crc, bitmap.GetData() + size_t(y) * bitmap.GetStride(), uInt(row)));
    return crc;
}

// Seconds of one frame's stages.
struct FrameTimes {
    double capture = 0, encode = 0, encodeProcessor = 0, send = 0, wait = 0;
    // The controlling side's link thread's processor time for the frame.
    double decodeProcessor = 0;
    uint64_t bytes = 0;
};

// One session through the router, spliced between the desktop side A (its session record, the
// transport that writes on its link, its screen sender) and the controlling side B.
struct RoutedPair {
    RoutedPair(uint32_t idA, uint32_t idB) : idA(idA), idB(idB) {}
    ~RoutedPair() { Close(); }

    // The router's `splices`th spliced session; false with the reason when it did not come about.
    bool Connect(rdtest::FakeRouter& router, std::size_t splices, std::string& problem)
    {
        // B is online before A asks for it; B's session link connects once the request has reached
        // B's keep-alive link, as the network side does.
        keepAliveB.emplace(router.Port(), idB);
        keepAliveB->Send(CCommand(rdhelper::CMD_KEEPALIVEBEEP));
        keepAliveB->Next(rdhelper::CMD_KEEPALIVEBEEP);
        rdtest::RawSocket a = rdbench::SessionLink(router.Port(), idA);
        rdtest::SendCommand(a, rdtest::FakeRouter::RequestConnectCommand(idA, idB, "", kAction));
        if (!keepAliveB->Next(rdhelper::CMD_REQUESTCONNECT)) {
            problem = "the router did not deliver the session request";
            return false;
        }
        rdtest::RawSocket b = rdbench::SessionLink(router.Port(), idB);
        const CCommand request = rdtest::FakeRouter::RequestConnectCommand(idB, idA, "", kAction);
        rdtest::SendCommand(b, CCommand(rdhelper::CMD_CONNECTTOWAITINGTHREAD, request.GetData(), request.GetLength()));
        if (!router.WaitForSplices(splices)) {
            problem = "the router did not splice the session";
            return false;
        }
        controlling.emplace(std::move(b), rdbench::KeyMaterial());
        linkA = std::move(a);
        session = rdbench::EncryptedSession(registry, rdbench::KeyMaterial(), true);
        transport = std::make_shared<rdbench::LinkTransport>(linkA.Get());
        session->RemoteSession = transport;
        session->LegacyDataCmdSenderMember->SendRawData(kGreeting, sizeof kGreeting);

        sender = DesktopScreenSender::Create(kWidth, kHeight, kUpdateStream, {});
        BCommand parameters = sender->MakeDisplayParams();
        Send(parameters);
        if (!controlling->WaitForScreen()) {
            problem = "the display parameters did not arrive";
            return false;
        }
        return true;
    }
    void Close()
    {
        stopReading = true;
        if (reader.joinable())
            reader.join();
        controlling.reset();
        if (session) {
            session->LegacyDataCmdSenderMember->Shutdown();
            session->LegacyDataCmdReceiverMember->Shutdown();
            session->RemoteSession.reset();
            session.reset();
        }
    }

    // Both sides' data layers talk to each other from then on: B's acknowledgements and resend
    // requests go back over its link, and what the router relays to A reaches A's receiver.
    void TalkBack()
    {
        controlling->TalkBack();
        reader = std::thread([this] { ReadPartner(); });
    }

    void Send(BCommand& command)
    {
        command.SetParamU32(BCommand::ParamSendClass, rdshared::CPseudoSocket::SendClassScreen);
        session->LegacyDataCmdSenderMember->SendBCommand(command);
    }

    const uint32_t idA, idB;
    std::optional<rdtest::FakeRouterPeer> keepAliveB;
    rdtest::RawSocket linkA;
    rdnetwork::RDSessionInformationManager registry;
    std::shared_ptr<rdnetwork::RDSessionInformation> session;
    // The session holds its transport weakly.
    std::shared_ptr<rdbench::LinkTransport> transport;
    std::optional<Controlling> controlling;
    std::unique_ptr<DesktopScreenSender> sender;
    // How long a frame may take to arrive.
    std::chrono::milliseconds frameLimit{std::chrono::seconds(20)};
    // The acknowledgement number of the last frame sent, and what B saw of it.
    uint32_t frame = 0;
    Controlling::Frame last;

private:
    void ReadPartner()
    {
        rdasiolib::CommandStreamParser parser;
        std::vector<uint8_t> buffer(1 << 16);
        while (!stopReading) {
            pollfd wait{linkA.Get(), POLLIN, 0};
            if (poll(&wait, 1, 50) <= 0)
                continue;
            const ssize_t n = recv(linkA.Get(), buffer.data(), buffer.size(), 0);
            if (n <= 0)
                return;
            parser.Append(buffer.data(), size_t(n));
            CCommand command;
            rdhelper::CCommandHeader header;
            while (!parser.Parse(command, header))
                if (IsDataCommand(command.GetType()))
                    session->LegacyDataCmdReceiverMember->HandleCCommand(command);
        }
    }

    std::atomic<bool> stopReading{false};
    std::thread reader;
};

// The X server with the picture, the router, the encoder, and one spliced session (the pair this
// derives from) that the frames go over unless another is named.
struct ScreenSession : RoutedPair {
    ScreenSession() : RoutedPair(kIdA, kIdB)
    {
        if (!xvfb.Available()) {
            problem = xvfb.Problem();
            return;
        }
        {
            rdtest::XvfbScreen drawing(xvfb.Name());
            if (!drawing.Connected()) {
                problem = "no connection to the X server";
                return;
            }
            drawing.PutPixels(0, 0, kWidth, kHeight, Desktop());
        }
        // The whole-frame rows read every pixel of every frame, as a change of the whole screen
        // makes the desktop process do.
        wholeCapture = rdplatform::ScreenCapture::Open(xvfb.Name());
        if (!wholeCapture || !wholeCapture->UsesSharedMemory()) {
            problem = "the X screen cannot be captured at 1920 x 1080";
            return;
        }
        router.ServeSessions();
        router.ForgetPayloads();
        if (!Connect(router, 1, problem))
            return;
        std::vector<unsigned short> all;
        for (int32_t index = 0; index < kColumns * kRows; ++index)
            all.push_back(static_cast<unsigned short>(index));
        trigger.SetParamU8(rdshared::CScreenUpdateDecompressor::kParamEncoding, kEncodingTileList);
        trigger.SetParamU32(rdshared::CScreenUpdateDecompressor::kParamGeneration, kUpdateStream);
        rdshared::CTileArray::WriteTileList(trigger, all);
        ready = true;
    }
    // The sessions end before the router.
    ~ScreenSession() { Close(); }

    bool PassFrame(FrameTimes& times, const std::function<void(const std::vector<BCommand>&)>& encoded,
                   std::string& failure)
    {
        return PassFrame(*this, times, encoded, failure);
    }
    // One whole frame from the X server to the controlling side's bitmap over that session, the
    // commands shown to `encoded` before they go; false with the reason when it did not arrive
    // whole.
    bool PassFrame(RoutedPair& pair, FrameTimes& times,
                   const std::function<void(const std::vector<BCommand>&)>& encoded, std::string& failure)
    {
        Clock::time_point at = Clock::now();
        if (!wholeCapture->CaptureScreen(screen->GetData(), screen->GetStride())) {
            failure = "capture failed";
            return false;
        }
        times.capture = Since(at);
        std::vector<BCommand> commands;
        const double encodeStart = ThreadSeconds();
        encoder->EncodeTiles(trigger, screen, commands);
        times.encodeProcessor = ThreadSeconds() - encodeStart;
        BCommand request(rdshared::CScreenUpdateDecompressor::kTypeScreenUpdate, BCommand::ClassSession);
        request.SetParamU32(rdshared::CScreenUpdateDecompressor::kParamAcknowledge, ++pair.frame);
        request.SetParamU32(rdshared::CScreenUpdateDecompressor::kParamGeneration, kUpdateStream);
        commands.push_back(std::move(request));
        times.encode = Since(at);
        if (encoded)
            encoded(commands);
        times.bytes = 0;
        for (BCommand& command : commands) {
            times.bytes += command.GetSerializedSize();
            pair.Send(command);
        }
        times.send = Since(at);
        const std::optional<Controlling::Frame> done = pair.controlling->WaitFor(pair.frame, pair.frameLimit);
        times.wait = Since(at);
        rdnetwork::LegacyDataCmdSender& data = *pair.session->LegacyDataCmdSenderMember;
        data.RemoveAcknowledged(pair.session->PacketTracerInstance->LastPacketSent());
        if (!done || done->number != pair.frame || done->tiles != uint32_t(kColumns * kRows)) {
            failure = "the frame did not arrive whole";
            return false;
        }
        pair.last = *done;
        times.decodeProcessor = done->processor;
        return true;
    }

    rdtest::XvfbServer xvfb{std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24"};
    std::string problem;
    bool ready = false;
    std::unique_ptr<rdplatform::ScreenCapture> wholeCapture;
    std::shared_ptr<rdshared::CBitmapBuffer> screen = std::make_shared<rdshared::CBitmapBuffer>(kWidth, kHeight, 32);
    rdtest::FakeRouter router;
    // The encoder as the desktop process's screen sender makes it.
    std::unique_ptr<rdshared::DesktopTileEncoder> encoder =
        rdshared::DesktopTileEncoder::Create(kTile, int32_t(kWidth), int32_t(kHeight));
    BCommand trigger{rdshared::CScreenUpdateDecompressor::kTypeScreenUpdate, BCommand::ClassSession};
};

} // namespace rdbench::screen
