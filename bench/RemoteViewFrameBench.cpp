// 1920 × 1080 frames that change every frame, from A's X screen to B's remote screen view, in
// frames per second. Each frame a client draws the next picture on A's Xvfb P (the desktop panned
// by a few pixels, its background another shade, so that every tile differs from the frame before;
// not timed); then, timed: on a thread of its own, as the desktop process's session thread, the
// screen sender over the damage-driven X screen source sees the change, captures it through XShm,
// encodes every changed tile and asks for the acknowledgement, handing each command to the
// session's legacy data sender as soon as it is coded, which writes them (AES, CMD_DATA4) over
// loopback TCP through the fake router, which relays the spliced session; then that thread
// completes the frame (logs it and decodes what it sent again for its own frame line) while B
// decodes it, and takes B's reply. On B's side the legacy data receiver and the remote desktop
// decode the commands into the panel, its mediator hands the rectangles to the remote screen view,
// a ClientView shown at its full size on B's Xvfb S, and the frame counts once the view has painted
// after the request that ends the frame (where B's decoder flushes the frame to the view and
// answers it; B's sum for its frame line follows) and that paint has reached S. One frame at a
// time: the next is drawn once B has drawn this one and A has taken the reply. Both ends log their
// frame lines (with the frame's CRC-32) as the programs do; a smaller share of frames with logging
// off, in turns with the others, is shown for information.
// The yardstick, in the same run over the same frames: an XShm capture of P's whole screen by
// another connection, TurboJPEG's tjCompress2 of it at the JPEG tiles' library quality (baseline,
// 4:4:4) and tjDecompress2 of its output. Target: 30 frames/s, and ours at 0.5 × the yardstick's
// rate or better. At the end B's panel must hold the last frame as captured (JPEG tiles within
// their loss) and S must show it. Without an X server the benchmark says so and ends with 0.
#include "support/LegacyTraffic.h"
#include "support/RoundRates.h"
#include "support/RouterSessionLink.h"
#include "../tests/support/ClientRemoteDesktop.h"
#include "../tests/support/CommandReading.h"
#include "../tests/support/FakeRouter.h"
#include "../tests/support/FakeRouterPeer.h"
#include "../tests/support/PixelBitmaps.h"
#include "../tests/support/RawLoopback.h"
#include "../tests/support/ScratchFolder.h"
#include "../tests/support/ScreenPicture.h"
#include "../tests/support/XvfbScreen.h"
#include "../tests/support/XvfbServer.h"

#include "core/BCommand.h"
#include "core/CCommand.h"
#include "core/CLogging.h"
#include "crypto/CAESEncryption.h"
#include "gui/client/CRemoteDesktop.h"
#include "network/DataCmdSender.h"
#include "network/PacketTracer.h"
#include "network/RDCommandReceiver.h"
#include "network/RDSessionInformation.h"
#include "network/RDSessionInformationManager.h"
#include "platform/ScreenCapture.h"
#include "screen/CJPEGCompressor.h"
#include "session/CPseudoSocket.h"
#include "screen/CScreenUpdateDecompressor.h"
#include "desktop/DesktopScreenSender.h"
#include "desktop/DesktopSessionHost.h"
#include "desktop/DesktopTileEncoder.h"
#include "screen/FrameChecksum.h"
#include "transport/CommandStreamParser.h"
#include "transport/RemoteSession.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/qt/remote/ClientView.h"
#include "ui/qt/kit/QtMainThreadLoop.h"
#include "ui/remote/ClientViewMediator.h"

#include <QApplication>
#include <QGuiApplication>
#include <QEvent>
#include <QWidget>

#include <boost/asio/error.hpp>
#include <turbojpeg.h>
#include <xcb/xcb.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace remoteviewframebench {
namespace {

using rdhelper::BCommand;
using rdhelper::CCommand;
using rdshared::DesktopScreenSender;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kWidth = 1920, kHeight = 1080;
constexpr int32_t kTile = DesktopScreenSender::kTileSize;
constexpr int32_t kTiles = ((kWidth - 1) / kTile + 1) * ((kHeight - 1) / kTile + 1);
constexpr uint32_t kUpdateStream = 5;
constexpr uint32_t kIdA = 111000111, kIdB = 222000222, kAction = 5;
constexpr uint8_t kGreeting[rdnetwork::LegacyDataAccumulator::kGreetingSize] = {'R', 'D', 'V', ' ', '1', '5',
                                                                               '.', '0', '.', '9', 0,   1};
constexpr int kWarmFrames = 5;
constexpr int kFrames = 150;
constexpr int kQuietFrames = 60;
constexpr int kRounds = 5;
constexpr auto kLimit = std::chrono::seconds(20);
// The background of the base picture, recoloured each frame.
constexpr uint32_t kBackground = 0x3A6EA5u;

// A desktop: a solid background; a window whose toolbar is a gradient of a few shades (palette
// tiles) above rows of dark text-like marks on white (two-colour tiles); and a photo of smooth
// shading with noise (JPEG tiles) over about a fifth of the screen. 0x00RRGGBB.
std::vector<uint32_t> Desktop()
{
    std::vector<uint32_t> pixels(size_t(kWidth) * kHeight, kBackground);
    std::mt19937 random(7);
    for (uint32_t y = 128; y < 1024; ++y)
        for (uint32_t x = 64; x < 1088; ++x) {
            uint32_t& p = pixels[size_t(y) * kWidth + x];
            if (y < 192)
                p = 0x404040u + 0x010101u * ((x - 64) / 8 % 96);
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

// Frame `number`: the desktop panned left by 3 pixels a frame (wrapping round), its background a
// shade of its own. Every tile differs from the frame before.
void MakeFrame(const std::vector<uint32_t>& desktop, uint32_t number, std::vector<uint32_t>& frame)
{
    frame.resize(desktop.size());
    const uint32_t shift = number * 3 % kWidth;
    const uint32_t background = kBackground + (number % 48) * 0x000201u;
    for (uint32_t y = 0; y < kHeight; ++y) {
        const uint32_t* from = desktop.data() + size_t(y) * kWidth;
        uint32_t* to = frame.data() + size_t(y) * kWidth;
        std::memcpy(to, from + shift, size_t(kWidth - shift) * 4);
        std::memcpy(to + (kWidth - shift), from, size_t(shift) * 4);
        for (uint32_t x = 0; x < kWidth; ++x)
            if (to[x] == kBackground)
                to[x] = background;
    }
}

// Counts the view's paints; `marked` is the frame whose last rectangle the view has been given,
// `drawn` the one a paint after that mark has drawn. Main thread only.
class PaintCounter : public QObject {
public:
    bool eventFilter(QObject* object, QEvent* event) override
    {
        if (event->type() != QEvent::Paint || object != view)
            return false;
        // The view paints now, and the frame counts once it has.
        object->event(event);
        drawn = marked;
        return true;
    }
    QWidget* view = nullptr;
    uint32_t marked = 0;
    uint32_t drawn = 0;
};

// B: its own thread reads the session link and hands the data commands to the receiving record,
// whose screen commands the remote desktop decodes into the panel of the view's mediator. Made on
// the main thread.
class Controlling {
public:
    Controlling(rdtest::RawSocket link, const std::vector<uint8_t>& key, PaintCounter& counter)
        : m_Link(std::move(link)), m_Session(rdbench::EncryptedSession(m_Registry, key, false)),
          m_Screen(nullptr, {kIdA, 1}), m_Desktop(m_Screen.desktop), m_Counter(counter)
    {
        m_Mediator = rdgui::ClientViewMediator::Create(m_Screen.client, m_Screen.link, false);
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
        m_Mediator->ResetMediator();
    }

    QWidget* View() const { return static_cast<QWidget*>(m_Mediator->NativeWidget()); }
    uint32_t Decoded() const { return m_Decoded.load(); }
    uint32_t LastTiles() const { return m_LastTiles.load(); }
    bool HasScreen() const { return m_HasScreen.load(); }
    const rdshared::CBitmapBuffer* Bitmap() const { return m_Screen.Bitmap().get(); }
    // When the last frame was decoded whole.
    Clock::time_point DecodedAt()
    {
        std::lock_guard held(m_TimeLock);
        return m_DecodedAt;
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
                if (command.GetType() == rdhelper::CMD_DATA4)
                    m_Session->LegacyDataCmdReceiverMember->HandleCCommand(command);
        }
    }
    void Take(BCommand& received)
    {
        const auto command = std::make_shared<BCommand>(std::move(received));
        const bool update = command->GetType() == rdshared::CScreenUpdateDecompressor::kTypeScreenUpdate;
        const auto acknowledge = command->GetParamU32(rdshared::CScreenUpdateDecompressor::kParamAcknowledge);
        if (update && acknowledge.length == 4 && acknowledge.value != 0) {
            // Decoded whole: every rectangle of the frame is in the view's buffer, and the request
            // flushes them to the view and is answered before B sums the frame for its line. The
            // view paints after this mark, on the main thread.
            const uint32_t number = acknowledge.value;
            m_LastTiles = m_Tiles;
            m_Tiles = 0;
            {
                std::lock_guard held(m_TimeLock);
                m_DecodedAt = Clock::now();
            }
            m_Decoded = number;
            rdgui::CMainThreadCall::Post([counter = &m_Counter, number] {
                counter->marked = number;
                counter->view->update();
            });
        } else if (update) {
            ++m_Tiles;
        }
        m_Desktop->ProcessCommand(command);
        if (command->GetType() == rdgui::CRemoteDesktop::kTypeDisplayParams)
            m_HasScreen = m_Screen.Bitmap() != nullptr;
    }

    rdtest::RawSocket m_Link;
    rdasiolib::CommandStreamParser m_Parser;
    rdnetwork::RDSessionInformationManager m_Registry;
    std::shared_ptr<rdnetwork::RDSessionInformation> m_Session;
    rdtest::ClientRemoteDesktop m_Screen;
    std::shared_ptr<rdgui::CRemoteDesktop> m_Desktop;
    std::shared_ptr<rdgui::ClientViewMediator> m_Mediator;
    PaintCounter& m_Counter;
    std::atomic<bool> m_Stop{false};
    uint32_t m_Tiles = 0;
    std::atomic<uint32_t> m_LastTiles{0};
    std::atomic<uint32_t> m_Decoded{0};
    std::atomic<bool> m_HasScreen{false};
    std::mutex m_TimeLock;
    Clock::time_point m_DecodedAt;
    std::thread m_Thread;
};

// A's session thread: runs the jobs it is given one after another.
class SessionThread {
public:
    SessionThread() : m_Thread([this] { Run(); }) {}
    ~SessionThread()
    {
        {
            std::lock_guard held(m_Lock);
            m_Stop = true;
        }
        m_Changed.notify_all();
        m_Thread.join();
    }
    std::future<bool> Post(std::function<bool()> job)
    {
        std::packaged_task<bool()> task(std::move(job));
        std::future<bool> done = task.get_future();
        {
            std::lock_guard held(m_Lock);
            m_Jobs.push_back(std::move(task));
        }
        m_Changed.notify_all();
        return done;
    }

private:
    void Run()
    {
        for (;;) {
            std::packaged_task<bool()> job;
            {
                std::unique_lock held(m_Lock);
                m_Changed.wait(held, [this] { return m_Stop || !m_Jobs.empty(); });
                if (m_Jobs.empty())
                    return;
                job = std::move(m_Jobs.front());
                m_Jobs.pop_front();
            }
            job();
        }
    }

    std::mutex m_Lock;
    std::condition_variable m_Changed;
    std::deque<std::packaged_task<bool()>> m_Jobs;
    bool m_Stop = false;
    std::thread m_Thread;
};

// Runs the main thread's events until the condition holds; false past the limit.
template <class Condition>
bool PumpUntil(const Condition& condition)
{
    const Clock::time_point end = Clock::now() + kLimit;
    while (!condition()) {
        if (Clock::now() > end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

// TurboJPEG over a frame captured from P: compressed, then its output decompressed.
struct Turbo {
    ~Turbo()
    {
        tjDestroy(compressor);
        tjDestroy(decompressor);
    }
    tjhandle compressor = tjInitCompress();
    tjhandle decompressor = tjInitDecompress();
    std::vector<uint8_t> jpeg = std::vector<uint8_t>(tjBufSize(kWidth, kHeight, TJSAMP_444));
    std::vector<uint8_t> pixels = std::vector<uint8_t>(size_t(kWidth) * kHeight * 4);
    rdshared::CBitmapBuffer screen{kWidth, kHeight, 32};

    bool Frame(rdplatform::ScreenCapture& capture)
    {
        const int quality = rdshared::CJPEGCompressor::LibraryQuality(rdshared::DesktopTileEncoder::kJpegQuality);
        unsigned char* out = jpeg.data();
        unsigned long size = (unsigned long)jpeg.size();
        return capture.CaptureScreen(screen.GetData(), screen.GetStride()) &&
               tjCompress2(compressor, screen.GetData(), int(kWidth), int(screen.GetStride()), int(kHeight), TJPF_BGRX,
                           &out, &size, TJSAMP_444, quality, TJFLAG_NOREALLOC) == 0 &&
               tjDecompress2(decompressor, jpeg.data(), size, pixels.data(), int(kWidth), int(kWidth * 4),
                             int(kHeight), TJPF_BGRX, 0) == 0;
    }
};

double Seconds(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

// Per timed frame, in seconds.
struct Stats {
    std::vector<double> ours, yardstick, drawing, sender, untilDecoded, untilDrawn, completing;
};

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

int Run(const rdtest::XvfbServer& p, const rdtest::XvfbServer& s)
{
    PaintCounter counter;
    // A's side: the picture's client, the desktop process's screen source and sender, the
    // yardstick's capture.
    rdtest::XvfbScreen pen(p.Name());
    std::unique_ptr<rdshared::IScreenSource> source = rdshared::DesktopSessionHost::OpenXScreen(p.Name());
    std::unique_ptr<rdplatform::ScreenCapture> yardstickCapture = rdplatform::ScreenCapture::Open(p.Name());
    if (!pen.Connected() || !source || source->Width() != kWidth || source->Height() != kHeight ||
        !yardstickCapture || !yardstickCapture->UsesSharedMemory()) {
        std::printf("RemoteViewFrameBench: not run, P cannot be drawn on or captured at 1920 x 1080 through XShm\n");
        return 0;
    }
    rdshared::IScreenSource* screenSource = source.get();
    std::unique_ptr<DesktopScreenSender> sender = DesktopScreenSender::Create(
        kWidth, kHeight, kUpdateStream,
        [screenSource](rdshared::CBitmapBuffer& bitmap, rdshared::ScreenRefresh& refreshed) {
            return screenSource->Capture(bitmap, refreshed);
        });

    // The router splices A's and B's session links, as for a session the master sent.
    rdtest::FakeRouter router;
    router.ServeSessions();
    router.ForgetPayloads();
    rdtest::FakeRouterPeer keepAliveB(router.Port(), kIdB);
    keepAliveB.Send(CCommand(rdhelper::CMD_KEEPALIVEBEEP));
    keepAliveB.Next(rdhelper::CMD_KEEPALIVEBEEP);
    rdtest::RawSocket linkA = rdbench::SessionLink(router.Port(), kIdA);
    rdtest::SendCommand(linkA, rdtest::FakeRouter::RequestConnectCommand(kIdA, kIdB, "", kAction));
    if (!keepAliveB.Next(rdhelper::CMD_REQUESTCONNECT)) {
        std::printf("RemoteViewFrameBench: the router did not deliver the session request\n");
        return 1;
    }
    rdtest::RawSocket linkB = rdbench::SessionLink(router.Port(), kIdB);
    const CCommand request = rdtest::FakeRouter::RequestConnectCommand(kIdB, kIdA, "", kAction);
    rdtest::SendCommand(linkB, CCommand(rdhelper::CMD_CONNECTTOWAITINGTHREAD, request.GetData(), request.GetLength()));
    if (!router.WaitForSplices(1)) {
        std::printf("RemoteViewFrameBench: the router did not splice the session\n");
        return 1;
    }

    // B's side: the view on S at the screen's full size.
    std::optional<Controlling> controlling;
    controlling.emplace(std::move(linkB), rdbench::KeyMaterial(), counter);
    QWidget* view = controlling->View();
    if (!view) {
        std::printf("RemoteViewFrameBench: no remote screen view\n");
        return 1;
    }
    counter.view = view;
    view->installEventFilter(&counter);
    view->setGeometry(0, 0, int(kWidth), int(kHeight));
    view->show();

    rdnetwork::RDSessionInformationManager registry;
    const auto session = rdbench::EncryptedSession(registry, rdbench::KeyMaterial(), true);
    const auto transport = std::make_shared<rdbench::LinkTransport>(linkA.Get());
    session->RemoteSession = transport;
    session->LegacyDataCmdSenderMember->SendRawData(kGreeting, sizeof kGreeting);
    auto send = [&](BCommand& command) {
        command.SetParamU32(BCommand::ParamSendClass, rdshared::CPseudoSocket::SendClassScreen);
        session->LegacyDataCmdSenderMember->SendBCommand(command);
    };
    BCommand parameters = sender->MakeDisplayParams();
    send(parameters);
    if (!PumpUntil([&] { return controlling->HasScreen(); })) {
        std::printf("RemoteViewFrameBench: the display parameters did not arrive\n");
        return 1;
    }

    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* viewConnection = x11 ? x11->connection() : nullptr;
    if (!viewConnection) {
        std::printf("RemoteViewFrameBench: the view has no X connection\n");
        return 1;
    }
    const std::vector<uint32_t> desktop = Desktop();
    std::vector<uint32_t> picture;
    Turbo turbo;
    SessionThread hosting;
    uint32_t pictures = 0, frameTiles = 0, lastNumber = 0;
    uint64_t frameBytes = 0;
    // `count` frames, each with the yardstick over it; with `logged`, both ends form and log their
    // frame lines (and take the frame's CRC-32 for them) as the programs do. False, said, when a
    // frame did not come through whole.
    auto frames = [&](int count, bool logged, Stats* stats) {
        rdhelper::CLogging::Instance().SetLogLevel(logged ? int32_t(rdhelper::LogLevel::Info) : 1000);
        for (int i = 0; i < count; ++i) {
            MakeFrame(desktop, ++pictures, picture);
            const Clock::time_point drawStart = Clock::now();
            pen.PutPixels(0, 0, kWidth, kHeight, picture);
            const Clock::time_point start = Clock::now();
            const uint32_t number = sender->GetFrameNumber() + 1;
            Clock::time_point handed, completed, replied;
            // A sees, sends and completes the frame; the sender is A's thread's from here on.
            const std::shared_future<bool> sent = hosting.Post([&] {
                frameBytes = 0;
                for (int wait = 0; sender->GetFrameNumber() < number && wait < 50; ++wait) {
                    source->WaitForChange(std::chrono::milliseconds(100));
                    sender->SendNextUpdate([&](BCommand& command) {
                        frameBytes += command.GetSerializedSize();
                        send(command);
                        return true;
                    });
                }
                if (sender->GetFrameNumber() < number)
                    return false;
                handed = Clock::now();
                sender->CompleteFrame();
                completed = Clock::now();
                return true;
            }).share();
            const auto failed = [&] {
                return sent.wait_for(std::chrono::seconds(0)) == std::future_status::ready && !sent.get();
            };
            if (!PumpUntil([&] { return counter.drawn >= number || failed(); }) || counter.drawn < number) {
                sent.wait();
                std::printf("RemoteViewFrameBench: frame %u was not seen or not drawn in the view (decoded %u)\n",
                            number, controlling->Decoded());
                return false;
            }
            // The paint's flush has gone out on the view's X connection: once a round trip on that
            // connection is back, S holds the picture.
            free(xcb_get_input_focus_reply(viewConnection, xcb_get_input_focus(viewConnection), nullptr));
            const Clock::time_point drawn = Clock::now();
            // The acknowledgement's reply lets the sender's next frame go, as B's reply does, once A
            // has completed the frame.
            std::future<bool> taken = hosting.Post([&] {
                session->LegacyDataCmdSenderMember->RemoveAcknowledged(
                    session->PacketTracerInstance->LastPacketSent());
                BCommand reply(rdshared::CScreenUpdateDecompressor::kTypeUpdateReply, BCommand::ClassSession);
                reply.SetParamU32(rdshared::CScreenUpdateDecompressor::kReplyAcknowledge, number);
                replied = Clock::now();
                return sender->TakeReply(reply);
            });
            if (!sent.get() || !taken.get()) {
                std::printf("RemoteViewFrameBench: the reply to frame %u was not taken\n", number);
                return false;
            }
            if (sender->GetLastTiles().size() != size_t(kTiles) || controlling->LastTiles() == 0) {
                std::printf("RemoteViewFrameBench: frame %u carried %zu tiles, not every one of %d\n", number,
                            sender->GetLastTiles().size(), kTiles);
                return false;
            }
            frameTiles = controlling->LastTiles();
            lastNumber = number;
            // The yardstick over the same frame on P.
            const Clock::time_point turboStart = Clock::now();
            if (!turbo.Frame(*yardstickCapture)) {
                std::printf("RemoteViewFrameBench: the yardstick's capture or TurboJPEG failed\n");
                return false;
            }
            const Clock::time_point turboEnd = Clock::now();
            if (stats) {
                const Clock::time_point decodedAt = controlling->DecodedAt();
                stats->ours.push_back(Seconds(start, replied));
                stats->yardstick.push_back(Seconds(turboStart, turboEnd));
                stats->drawing.push_back(Seconds(drawStart, start));
                stats->sender.push_back(Seconds(start, handed));
                stats->untilDecoded.push_back(Seconds(handed, decodedAt));
                stats->untilDrawn.push_back(Seconds(decodedAt, drawn));
                stats->completing.push_back(Seconds(handed, completed));
            }
        }
        rdhelper::CLogging::Instance().SetLogLevel(1000);
        return true;
    };
    Stats logged, quiet;
    // In turns, so that a change in the machine's load meets both alike.
    if (!frames(kWarmFrames, true, nullptr))
        return 1;
    for (int round = 0; round < kRounds; ++round)
        if (!frames(kFrames / kRounds, true, &logged) || !frames(kQuietFrames / kRounds, false, &quiet))
            return 1;
    // What a whole frame's CRC-32 costs, which each end takes of every frame for its frame line.
    std::vector<double> sums;
    uint32_t crc = 0;
    for (int i = 0; i < 15; ++i) {
        const Clock::time_point before = Clock::now();
        crc ^= rdshared::FrameCrc32(sender->GetScreen());
        sums.push_back(Seconds(before, Clock::now()));
    }
    benchmark::DoNotOptimize(crc);

    // What B decoded is what A captured last, the JPEG tiles within their loss, and the view on S
    // shows what B decoded.
    const rdshared::CBitmapBuffer* decoded = controlling->Bitmap();
    const rdshared::CBitmapBuffer& captured = sender->GetScreen();
    int exactTiles = 0;
    double lowest = 99;
    for (int32_t top = 0; decoded && top < int32_t(kHeight); top += kTile)
        for (int32_t left = 0; left < int32_t(kWidth); left += kTile) {
            const CRect tile(left, top, std::min<int32_t>(left + kTile, kWidth), std::min<int32_t>(top + kTile, kHeight));
            const double psnr = rdtest::RectPsnr32(*decoded, captured, tile);
            exactTiles += psnr == 99.0;
            lowest = std::min(lowest, psnr);
        }
    std::unique_ptr<rdplatform::ScreenCapture> viewCapture = rdplatform::ScreenCapture::Open(s.Name());
    rdshared::CBitmapBuffer shown(kWidth, kHeight, 32);
    uint32_t shownRows = 0;
    if (decoded && viewCapture && viewCapture->CaptureScreen(shown.GetData(), shown.GetStride()))
        for (uint32_t y = 0; y < kHeight; ++y) {
            bool same = true;
            for (uint32_t x = 0; x < kWidth && same; ++x) {
                uint32_t a, b;
                std::memcpy(&a, decoded->GetData() + size_t(y) * decoded->GetStride() + x * 4, 4);
                std::memcpy(&b, shown.GetData() + size_t(y) * shown.GetStride() + x * 4, 4);
                same = (a & 0xFFFFFFu) == (b & 0xFFFFFFu);
            }
            shownRows += same;
        }
    // A's own decode, completed after the frame went, holds what B decoded.
    const bool sameDecodes = decoded && rdshared::FrameCrc32(sender->GetOwnDecode()) == rdshared::FrameCrc32(*decoded);
    if (!decoded || lowest < rdtest::ScreenPicture::kMinJpegPsnr || exactTiles == 0 || shownRows != kHeight ||
        !sameDecodes) {
        std::printf("RemoteViewFrameBench: B's view does not show the frame as captured (%d of %d tiles exact, lowest "
                    "tile PSNR %.1f dB, %u of %u rows of S as decoded, A's own decode %s B's)\n",
                    exactTiles, kTiles, lowest, shownRows, kHeight, sameDecodes ? "equal to" : "not");
        return 1;
    }

    const double o = Median(logged.ours), y = Median(logged.yardstick), q = Median(quiet.ours);
    const double oursRate = o > 0 ? 1 / o : 0, yardstickRate = y > 0 ? 1 / y : 0;
    std::printf("1920 x 1080 frames that change every frame, drawn on P, seen, captured and encoded by the desktop "
                "process's screen sender (%d tiles, %u commands to B, %.2f MB), sent through the fake router, decoded and "
                "painted in B's remote screen view on S, median of %d frames: ours %.1f frames/s (target 30), XShm "
                "capture + tjCompress2 + tjDecompress2 (baseline 4:4:4, the JPEG tiles' quality) of the same frames "
                "%.1f frames/s, ours at %.2f x the yardstick's rate (target 0.5)\n",
                kTiles, frameTiles, double(frameBytes) / 1e6, kFrames, oursRate, yardstickRate, rdbench::Ratio(oursRate, yardstickRate));
    std::printf("  ours per frame (medians): seen, captured, encoded and handed to the session by the sender (B "
                "decoding the first tiles meanwhile) %.2f ms, from the last command handed on to decoded by B %.2f ms, "
                "decoded to painted in the view %.2f ms; beside B, A completes the frame (its lines and its decode "
                "again) in %.2f ms; drawing each picture on P (not counted) %.2f ms\n",
                1e3 * Median(logged.sender), 1e3 * Median(logged.untilDecoded), 1e3 * Median(logged.untilDrawn),
                1e3 * Median(logged.completing), 1e3 * Median(logged.drawing));
    std::printf("  without the frame lines (logging off, %d frames, for information): ours %.1f frames/s (sender "
                "%.2f ms, to decoded %.2f ms), yardstick %.1f frames/s; a whole frame's CRC-32, which each end "
                "takes of every frame for its line: %.2f ms\n",
                kQuietFrames, q > 0 ? 1 / q : 0, 1e3 * Median(quiet.sender), 1e3 * Median(quiet.untilDecoded),
                Median(quiet.yardstick) > 0 ? 1 / Median(quiet.yardstick) : 0, 1e3 * Median(sums));
    std::printf("  last frame %u: %d of %d tiles exact, the others at %.1f dB or more; S shows it as B decoded it\n",
                lastNumber, exactTiles, kTiles, lowest);
    controlling.reset();
    session->LegacyDataCmdSenderMember->Shutdown();
    session->LegacyDataCmdReceiverMember->Shutdown();
    session->RemoteSession.reset();
    return 0;
}

} // namespace
} // namespace remoteviewframebench

int main(int argc, char** argv)
{
    using namespace remoteviewframebench;
    rdhelper::CLogging::Instance().SetLogLevel(1000);
    const rdtest::XvfbServer p(std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24");
    const rdtest::XvfbServer s(std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24");
    if (!p.Available() || !s.Available()) {
        std::printf("RemoteViewFrameBench: not run, no X server: %s\n", (p.Available() ? s : p).Problem().c_str());
        return 0;
    }
    // Qt wants a private runtime folder.
    const rdtest::ScratchFolder runtime;
    if (!std::getenv("XDG_RUNTIME_DIR"))
        ::setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
    ::setenv("DISPLAY", s.Name().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    int status = 0;
    {
        QApplication application(argc, argv);
        rdgui::CMainThreadCall::SetLoop(std::make_shared<rdgui::QtMainThreadLoop>());
        rdgui::ClientView::Register();
        status = Run(p, s);
        rdgui::CMainThreadCall::SetLoop(nullptr);
    }
    return status;
}
