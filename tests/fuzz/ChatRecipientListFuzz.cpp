// Reads arbitrary bytes as one member element and as a member list. The element reader takes any
// bytes; the list reader may refuse with CException, nothing else. What they read, written again,
// reads back to the same fields.
#include "core/BCommand.h"
#include "core/CException.h"
#include "gui/buddy/LegacyChatCommand.h"
#include "../support/QuietLogging.h"

#include <cstdlib>
#include <memory>

using namespace ChatLogic;
using ChatManagerTypes::DeserializeChatRecipient;
using ChatManagerTypes::SerializeChatRecipient;

namespace {

bool SameFields(const ChatRecipient& a, const ChatRecipient& b)
{
    return a.accountId == b.accountId && a.halvornId == b.halvornId && a.auxiliaryId == b.auxiliaryId &&
           a.displayName == b.displayName && a.fallbackName == b.fallbackName && a.tailValue == b.tailValue;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    return 0;
}

// Input: the bytes of one element, and the same bytes as parameter 14 of a command.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    rdhelper::ByteArrayTuple bytes = rdhelper::ByteArrayTuple::Allocate(uint32_t(size));
    std::copy(data, data + size, bytes.data.get());
    const ChatRecipient element = DeserializeChatRecipient(bytes);
    if (!SameFields(DeserializeChatRecipient(SerializeChatRecipient(element)), element))
        std::abort();

    rdhelper::BCommand command = MakeLegacyChatCommand();
    command.SetParamBuffer(LegacyChatParams::Members, bytes);
    std::vector<ChatRecipient> members;
    try {
        members = GetParamRecipients(command);
    } catch (const rdhelper::CException&) {
        return 0;
    }
    rdhelper::BCommand rewritten = MakeLegacyChatCommand();
    SetParamRecipients(rewritten, members);
    const std::vector<ChatRecipient> again = GetParamRecipients(rewritten);
    if (again.size() != members.size())
        std::abort();
    for (size_t i = 0; i < members.size(); ++i)
        if (!SameFields(again[i], members[i]))
            std::abort();
    return 0;
}
