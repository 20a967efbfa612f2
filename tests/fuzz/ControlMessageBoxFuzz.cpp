// The described message box (control type 4) and the server message by ID (type 67) as the GUI
// reads them from another process: any wire form of a request is read, shown through a box that
// answers at once or stays open, closed on request, or refused; nothing may escape or crash, a box
// read from a request always has its default button, and open boxes stay within their bounds. The
// first byte picks the type and the sender, the second how the boxes answer; the rest is the
// serialised request.
#include "core/BCommand.h"
#include "core/CLogging.h"
#include "gui/shell/CMessageLayer.h"
#include "gui/shell/CRDMessageBoxHandlerGUI.h"
#include "gui/shell/GuiSingletons.h"
#include "gui/shell/IpcMessageBoxCommandHandler.h"
#include "gui/shell/MessageBoxRequest.h"
#include "ipc/InterProcessBase.h"
#include "../support/QuietLogging.h"
#include "../support/RecordingMessageBox.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace controlmessageboxfuzz {
namespace {

using rdgui::IpcMessageBoxCommandHandler;
using rdhelper::BCommand;
using rdshared::IMessageBox;

constexpr uint8_t kTypes[] = {IpcMessageBoxCommandHandler::kControlMessageBox,
                              IpcMessageBoxCommandHandler::kControlMessageLayerMessage,
                              IpcMessageBoxCommandHandler::kControlClaimed9, 10};
constexpr uint32_t kSenders[] = {0, 1, 2, 4, 16, 512};

// A box that answers as soon as it is shown, with a button from the input, or never.
class AnsweringBox : public rdtest::RecordingMessageBox {
public:
    explicit AnsweringBox(int answer) : RecordingMessageBox(0, 0), m_answer(answer) {}

    using RecordingMessageBox::Show;
    void Show(ResultCallback result) override { Report(std::move(result)); }
    void ShowModalAsync(ResultCallback result) override { Report(std::move(result)); }

private:
    void Report(ResultCallback result)
    {
        RecordingMessageBox::Show();
        if (m_answer < 0)
            return; // stays open
        SetState(false, true);
        result(MessageBoxButton(m_answer - 1), m_answer % 2 == 0);
    }

    int m_answer;
};

} // namespace
} // namespace controlmessageboxfuzz

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    rdhelper::CLogging::Instance().SetState(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    namespace f = controlmessageboxfuzz;
    using rdgui::IpcMessageBoxCommandHandler;
    using rdhelper::BCommand;
    if (size < 2 || size > 1 << 16)
        return 0;
    BCommand request;
    if (request.TryDeserialize(data + 2, int32_t(size - 2)) == 0 && size > 2)
        return 0;
    request.SetType(f::kTypes[data[0] % std::size(f::kTypes)]);
    request.SetParamU8(BCommand::ParamCommandClass, BCommand::ClassIpcControl);
    if (const uint32_t sender = f::kSenders[(data[0] >> 2) % std::size(f::kSenders)]; sender != 0)
        request.SetParamU32(rdinterprocessbase::InterProcessBase::ParamSenderType, sender);
    const int answer = int(data[1] % 7) - 2; // -2 and -1 stay open, 0 to 4 answer NoButton to 3

    std::wstring whyNot;
    if (const auto read = rdgui::MessageBoxRequest::Read(request, whyNot)) {
        if (!read->buttons[0] || !whyNot.empty())
            std::abort();
    } else if (whyNot.empty()) {
        std::abort();
    }

    const auto listed = std::make_shared<rdgui::CRDMessageBoxHandlerGUI>();
    rdgui::MessageBoxHandlerInstance.Set(listed);
    const auto handler = IpcMessageBoxCommandHandler::Create(
        std::shared_ptr<rdinterprocessbase::InterProcessBase>(), [](const BCommand&) { return true; },
        [answer] { return std::make_shared<f::AnsweringBox>(answer); });
    // The same request several times, so that the bounds and the close requests come into play.
    const auto command = std::make_shared<BCommand>(request);
    for (int i = 0; i < 20; ++i)
        handler->HandleIpcCommand(command);
    if (handler->OpenBoxes() > IpcMessageBoxCommandHandler::kMaxOpenBoxesPerRequester)
        std::abort();
    rdgui::MessageBoxHandlerInstance.Reset();
    rdgui::CMessageLayer::ResetForTesting();
    return 0;
}
