#include "ui/kit/MessageBoxMediator.h"

#include "core/BCommand.h"
#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "gui/buddy/CBListRoot.h"
#include "gui/shell/GuiSingletons.h"
#include "gui/shell/InterProcessGUI.h"
#include "gui/shell/LocalizedStrings.h"
#include "session/CIPCMessageBox.h"
#include "session/HelperFuncs.h"

#include <cwctype>
#include <mutex>
#include <string_view>
#include <utility>

namespace rdgui {

namespace messageboxmediator {
namespace {

// Texts come from partners and the master: a log line holds this much of one.
constexpr std::size_t kMaxLoggedText = 256;

// One run of the text: its own characters, searched for placeholders, or an inserted replacement.
struct Piece {
    std::wstring text;
    bool inserted = false;
};

// An account ID in decimal digits; anything else reads as 0.
uint32_t AccountId(const std::wstring& text)
{
    if (text.empty() || text.size() > 10)
        return 0;
    uint64_t value = 0;
    for (const wchar_t c : text) {
        if (c < L'0' || c > L'9')
            return 0;
        value = value * 10 + uint64_t(c - L'0');
    }
    return value > UINT32_MAX ? 0 : uint32_t(value);
}

std::wstring ListDisplayName(uint32_t accountId, const std::wstring& fallback)
{
    if (const std::shared_ptr<CBListRoot> root = ListRootInstance.Get())
        return root->GetBuddyDisplayName(accountId, fallback);
    return fallback.empty() ? std::wstring(MessageBoxMediator::kUnknownUser) : fallback;
}

std::wstring Joined(const std::vector<Piece>& pieces)
{
    std::wstring text;
    for (const Piece& piece : pieces)
        text += piece.text;
    return text;
}

// Splits the own piece at `at`, putting `replacement` in place of `length` characters; the index
// of the piece after the inserted one.
std::size_t Insert(std::vector<Piece>& pieces, std::size_t index, std::size_t at, std::size_t length,
                   std::wstring replacement)
{
    Piece after{pieces[index].text.substr(at + length), false};
    pieces[index].text.resize(at);
    pieces.insert(pieces.begin() + std::ptrdiff_t(index) + 1, {Piece{std::move(replacement), true}, std::move(after)});
    return index + 2;
}

rdhelper::LogRepeatLimiter& UnknownKeywordLog()
{
    static rdhelper::LogRepeatLimiter limiter([] { return std::wstring(L"MessageBoxMediator"); });
    return limiter;
}

std::mutex senderLock;
MessageBoxMediator::Sender& TestSender()
{
    static MessageBoxMediator::Sender sender;
    return sender;
}

} // namespace
} // namespace messageboxmediator

namespace mbm = messageboxmediator;

std::wstring MessageBoxMediator::ReplacePlaceholders(const std::vector<std::wstring>& replacements,
                                                     const std::wstring& text, const DisplayName& displayName)
{
    std::vector<mbm::Piece> pieces{{text, false}};
    std::size_t next = 0;
    const std::wstring_view nextText(kNextText);

    // "%s" places, first to last, one replacement each.
    for (std::size_t index = 0; index < pieces.size() && next < replacements.size();) {
        if (pieces[index].inserted) {
            ++index;
            continue;
        }
        const std::size_t at = pieces[index].text.find(nextText);
        if (at == std::wstring::npos) {
            ++index;
            continue;
        }
        index = mbm::Insert(pieces, index, at, nextText.size(), replacements[next++]);
    }

    // Keywords, each taking an account ID and a fallback name.
    const std::wstring_view keyword(kDisplayNameKeyword);
    bool stopped = false;
    for (std::size_t index = 0; index < pieces.size() && !stopped;) {
        if (pieces[index].inserted) {
            ++index;
            continue;
        }
        const std::size_t at = pieces[index].text.find(kKeywordStart);
        if (at == std::wstring::npos) {
            ++index;
            continue;
        }
        if (std::wstring_view(pieces[index].text).substr(at, keyword.size()) != keyword) {
            RD_LOG_LIMITED(mbm::UnknownKeywordLog(), L"unknown key word", rdhelper::LogLevel::Error,
                           L"CMessageBoxImpl::CheckTextForPlaceHolders(): Unknown key word in string \"" +
                               rdclientbase::HelperFuncs::LogField(mbm::Joined(pieces), mbm::kMaxLoggedText) + L"\"");
            stopped = true;
            break;
        }
        if (replacements.size() - next < 2)
            break;
        const uint32_t accountId = mbm::AccountId(replacements[next]);
        const std::wstring& fallback = replacements[next + 1];
        next += 2;
        std::wstring name = displayName ? displayName(accountId, fallback) : mbm::ListDisplayName(accountId, fallback);
        index = mbm::Insert(pieces, index, at, keyword.size(), std::move(name));
    }

    // "%1%", "%2%", ...: the replacement of that number, in the text's own characters only.
    if (!stopped && !replacements.empty())
        for (std::size_t index = 0; index < pieces.size();) {
            if (pieces[index].inserted) {
                ++index;
                continue;
            }
            const std::wstring& own = pieces[index].text;
            std::size_t found = std::wstring::npos;
            std::size_t length = 0;
            std::size_t number = 0;
            for (std::size_t at = own.find(L'%'); at != std::wstring::npos; at = own.find(L'%', at + 1)) {
                std::size_t end = at + 1;
                std::size_t value = 0;
                while (end < own.size() && end - at <= 3 && std::iswdigit(own[end]))
                    value = value * 10 + std::size_t(own[end++] - L'0');
                if (end > at + 1 && end < own.size() && own[end] == L'%' && value >= 1 && value <= replacements.size()) {
                    found = at;
                    length = end + 1 - at;
                    number = value;
                    break;
                }
            }
            if (found == std::wstring::npos) {
                ++index;
                continue;
            }
            index = mbm::Insert(pieces, index, found, length, replacements[number - 1]);
        }
    return mbm::Joined(pieces);
}

std::wstring MessageBoxMediator::TitleForButtonType(int buttonType)
{
    const std::optional<std::wstring> key = rdshared::CIPCMessageBox::StandardButtonKey(buttonType);
    return key ? GetLocalizedWString(*key) : std::wstring(L"Undefined");
}

rdhelper::BCommand MessageBoxMediator::BlockCommand(uint32_t window, bool block)
{
    rdhelper::BCommand command(kTypeRemoteInputBlock, rdhelper::BCommand::ClassIpcControl);
    command.SetParamU8(kParamBlock, block ? 1 : 0);
    command.SetParamU32(kParamWindow, window);
    return command;
}

std::optional<MessageBoxMediator::RemoteInputBlock> MessageBoxMediator::ReadBlockCommand(const rdhelper::BCommand& command,
                                                                                         const char** reason)
{
    const auto refuse = [reason](const char* why) -> std::optional<RemoteInputBlock> {
        if (reason)
            *reason = why;
        return std::nullopt;
    };
    const auto flag = command.GetParamU8(kParamBlock);
    if (!flag.length)
        return refuse("the flag is not one byte long");
    if (flag.value > 1)
        return refuse("the flag is neither 0 nor 1");
    const auto window = command.GetParamU32(kParamWindow);
    if (!window.length)
        return refuse("the window is not 4 bytes long");
    if (window.value == 0)
        return refuse("the window is 0");
    return RemoteInputBlock{window.value, flag.value == 1};
}

void MessageBoxMediator::SendBlockCommand(int64_t window, bool block)
{
    // An X window ID fits in 4 bytes; anything larger is no window of ours.
    if (window <= 0 || window > int64_t(UINT32_MAX)) {
        RD_LOG(rdhelper::LogLevel::Warning, L"MessageBoxMediator::blockRemoteInput() window not visible.");
        return;
    }
    rdhelper::BCommand command = BlockCommand(uint32_t(window), block);
    {
        std::lock_guard lock(mbm::senderLock);
        if (const Sender& sender = mbm::TestSender()) {
            sender(command);
            return;
        }
    }
    const std::shared_ptr<InterProcessGUI> link = InterProcessGUIInstance.Get();
    if (!link)
        return;
    link->SendCommand(command, kDestinationDesktop, {}, 0, false);
}

void MessageBoxMediator::SetSenderForTesting(Sender sender)
{
    std::lock_guard lock(mbm::senderLock);
    mbm::TestSender() = std::move(sender);
}

} // namespace rdgui
