// The whiteboard's command generator fed any sequence of tool choices, pointer presses, drags and
// releases, typed text and held modifiers: every command it makes must read back from its wire
// form as the same command (written again, the same bytes).
#include "core/BCommand.h"
#include "ui/sessionwidgets/RenderCommandGenerator.h"
#include "../support/QuietLogging.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace rendercommandgeneratorfuzz {

using namespace rdgui;

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

class RoundTripRenderer : public ICommandRenderer {
public:
    void Render(const std::shared_ptr<const IWhiteboardCommand>& command) override
    {
        Check(command && command->IsValid());
        const rdhelper::ParticipantIdentifier target{7, 9};
        const auto wire = command->CreateBCommand(target);
        const rdhelper::ByteArrayTuple bytes = wire->Serialize();
        const auto received = std::make_shared<rdhelper::BCommand>(rdhelper::BCommand::FromBuffer(bytes));
        const auto reread = IWhiteboardCommand::FromBCommand(received);
        Check(reread && reread->IsValid() && reread->GetCommandType() == command->GetCommandType());
        const rdhelper::ByteArrayTuple again = reread->CreateBCommand(target)->Serialize();
        Check(again.length == bytes.length && std::memcmp(again.data.get(), bytes.data.get(), bytes.length) == 0);
    }
    void OnTextStarted() override {}
};

// Reads the input front to back; zeros once it is used up.
class Input {
public:
    Input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool Empty() const { return m_pos >= m_size; }
    uint8_t Byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    int32_t Int()
    {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i)
            value = value << 8 | Byte();
        return int32_t(value);
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

// What a keyboard can type: letters, a Return, a backspace, and characters beyond the 16-bit plane.
const wchar_t* const kKeys[] = {L"a", L"Z", L"\n", L"\b", L"\u00e9", L"\u20ac", L"\U0001F600", L" ", L"xy"};

} // namespace rendercommandgeneratorfuzz

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace rendercommandgeneratorfuzz;
    if (size > 1 << 14)
        return 0;
    auto renderer = std::make_shared<RoundTripRenderer>();
    CRenderCommandGenerator generator{renderer};
    uint32_t modifiers = 0;
    generator.SetModifierReader([&modifiers] { return modifiers; });
    Input in(data, size);
    while (!in.Empty()) {
        switch (in.Byte() % 6) {
        case 0: {
            ToolProperties properties;
            properties.tool = int32_t(in.Byte() % 12) - 1;
            properties.thickness = int32_t(in.Byte()) - 1;
            properties.font = int32_t(in.Byte()) - 1;
            properties.fontSize = int32_t(in.Byte()) - 1;
            properties.primaryColor = in.Int();
            properties.secondaryColor = int32_t(in.Byte()) - 1;
            generator.SetTool(Whiteboard::Tool(properties.tool), &properties);
            break;
        }
        case 1: generator.MouseDown({in.Int(), in.Int()}); break;
        case 2: generator.MouseDragged({in.Int(), in.Int()}); break;
        case 3: generator.MouseUp({in.Int(), in.Int()}); break;
        case 4: generator.AddText(kKeys[in.Byte() % (sizeof(kKeys) / sizeof(kKeys[0]))]); break;
        default: modifiers = uint32_t(in.Int()); break;
        }
    }
    return 0;
}
