// Feeds an incoming session's recorder, not recording, one serialised local screen image (session
// control type 25) with whatever rectangle, pixels and size the desktop process claims. The first
// input byte picks the session's screen. An image is taken only when its size is the session's and
// its pixels fill the image exactly; then the recorder's copy holds those bytes. Whatever comes,
// the copy, when there is one, has the session's size and never another.
#include "core/BCommand.h"
#include "core/CLogging.h"
#include "core/Logging.h"
#include "gui/host/CServerSessionRecorder.h"
#include "screen/CBitmapBuffer.h"
#include "session/CConnectParam.h"
#include "session/CServerClientBase.h"
#include "../support/QuietLogging.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace localscreenimagefuzz {

using rdgui::CServerSessionRecorder;

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

class Session : public rdshared::CServerClientBase {
public:
    using CServerClientBase::CServerClientBase;
    int GetSessionSide() override { return 1; }
};

constexpr CServerSessionRecorder::ScreenGeometry kScreens[] = {{16, 8, 32}, {7, 3, 16}, {5, 5, 8}};

} // namespace localscreenimagefuzz

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    rdhelper::CLogging::Instance().SetLogLevel(rdhelper::LogLevel::Critical + 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace localscreenimagefuzz;
    if (size < 1 || size > 1 << 16)
        return 0;
    const CServerSessionRecorder::ScreenGeometry screen = kScreens[data[0] % 3];
    rdhelper::BCommand command;
    if (command.TryDeserialize(data + 1, int32_t(size - 1)) <= 0)
        return 0;
    command.SetType(CServerSessionRecorder::kTypeLocalScreenImage);

    auto params = std::make_shared<rdshared::CConnectParam>();
    params->SessionID = 77;
    params->SetConnectionMode(rdshared::CConnectParam::ModeRemoteControl);
    const auto session = std::make_shared<Session>(params);
    CServerSessionRecorder::Services services;
    services.sessionScreen = [screen](const CServerSessionRecorder::Session&) { return screen; };
    services.findBackMonitor = [](const CServerSessionRecorder::Session&) { return nullptr; };
    services.sendToDesktop = [](rdhelper::BCommand&) {};
    const auto recorder = CServerSessionRecorder::Create(services);
    recorder->SetSession(session);

    recorder->ReceivedLocalScreenImage(command);

    const auto working = recorder->GetWorkingImage();
    if (working) {
        Check(int32_t(working->GetWidth()) == screen.width && int32_t(working->GetHeight()) == screen.height &&
              int32_t(working->GetBitsPerPixel()) == screen.bitsPerPixel);
        const auto display = recorder->GetDesktopImage();
        Check(display && display->GetDimensions() == working->GetDimensions());
        recorder->UpdateRegion(CRect(-3, -3, screen.width + 3, screen.height + 3));
        Check(std::memcmp(display->GetData(), working->GetData(), working->GetByteSize()) == 0);
    }
    const rdhelper::ByteArrayTuple pixels = command.GetParam(CServerSessionRecorder::kParamImagePixels);
    const bool fits = command.GetParam(CServerSessionRecorder::kParamImageRect).length == 16 &&
                      command.HasParam(CServerSessionRecorder::kParamImagePixels) &&
                      command.GetParamU32(CServerSessionRecorder::kParamImageWidth).value == uint32_t(screen.width) &&
                      command.GetParamU32(CServerSessionRecorder::kParamImageHeight).value == uint32_t(screen.height) &&
                      command.GetParamU32(CServerSessionRecorder::kParamImageBitsPerPixel).value ==
                          uint32_t(screen.bitsPerPixel);
    const uint32_t bytes = uint32_t(screen.width) * uint32_t(screen.bitsPerPixel) / 8 * uint32_t(screen.height);
    if (fits && pixels.length == bytes) {
        Check(working != nullptr);
        Check(std::memcmp(working->GetData(), pixels.data.get(), bytes) == 0);
    }
    return 0;
}
