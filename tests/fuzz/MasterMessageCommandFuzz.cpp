// Master message commands from arbitrary bytes: the parser and the store's intake. Nothing may
// throw out of them, and what the store keeps must meet its rules: a valid message of an ID in
// 1..44 whose texts stay within the bound.
#include "core/BCommand.h"
#include "gui/shell/CMessageLayer.h"
#include "../support/QuietLogging.h"

#include <cstdlib>
#include <limits>

using rdgui::CMessageLayer;
using rdgui::MessageParameters;

namespace {

bool WithinBound(const std::wstring& text) { return text.size() <= CMessageLayer::kMaxTextLength; }

void CheckKept(int32_t id)
{
    const std::optional<MessageParameters> kept = CMessageLayer::GetStoredMessage(id);
    if (!kept)
        return;
    if (!kept->Valid || kept->MessageId != id || id < CMessageLayer::kFirstMessageId ||
        id > CMessageLayer::kLastMessageId || !CMessageLayer::IsValidMessage(*kept))
        std::abort();
    for (const std::wstring* text : {&kept->Text, &kept->Title, &kept->BrowserUrl, &kept->Text22, &kept->Text27,
                                     &kept->Text31})
        if (!WithinBound(*text))
            std::abort();
    for (const auto& button : kept->Buttons)
        if (!WithinBound(button.Text) || !WithinBound(button.ActionParameter))
            std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > size_t(std::numeric_limits<int32_t>::max()))
        return 0;
    rdhelper::BCommand command;
    if (command.TryDeserialize(data, int32_t(size)) == 0)
        return 0;
    MessageParameters parsed;
    CMessageLayer::GetMessageParametersFromBCommand(command, parsed);
    if (parsed.Valid != CMessageLayer::IsValidMessage(parsed))
        std::abort();
    CMessageLayer::ReplacePlaceholders(parsed, {{L"@@id@@", L"1"}, {L"\\n", L"\n"}});

    CMessageLayer::ResetForTesting();
    CMessageLayer::SaveMessage(command);
    CheckKept(parsed.MessageId);
    for (int32_t id = CMessageLayer::kFirstMessageId; id <= CMessageLayer::kLastMessageId; ++id)
        if (id != parsed.MessageId && CMessageLayer::GetStoredMessage(id))
            std::abort();
    return 0;
}
