#include "gui/shell/MessageBoxRequest.h"

#include "core/BCommand.h"
#include "core/CException.h"
#include "core/TextConversion.h"
#include "gui/shell/LocalizedStrings.h"
#include "session/CIPCMessageBox.h"
#include "session/IMessageBox.h"

#include <utility>

namespace rdgui {

namespace messageboxrequest {
namespace {

using rdhelper::BCommand;

// Reads the texts of one request, remembering the first parameter that is not a text.
class TextReader {
public:
    explicit TextReader(const BCommand& request) : m_request(request) {}

    // Present when it holds at least its terminator; an empty parameter is absent.
    std::optional<std::wstring> Text(uint8_t id)
    {
        const rdhelper::ByteArrayTuple bytes = m_request.GetParam(id);
        if (bytes.length == 0)
            return std::nullopt;
        const uint8_t* data = bytes.begin();
        if (bytes.length % 2 != 0 || data[bytes.length - 1] != 0 || data[bytes.length - 2] != 0) {
            Fail(id);
            return std::nullopt;
        }
        return rdhelper::Utf16BufferToWString(data, bytes.length, true);
    }

    // A translated key when the key is there, else the literal text.
    std::optional<std::wstring> KeyOrText(uint8_t keyId, uint8_t textId)
    {
        const auto key = Text(keyId);
        const auto text = Text(textId);
        if (key)
            return GetLocalizedWString(*key);
        return text;
    }

    std::optional<std::vector<std::wstring>> List(uint8_t id)
    {
        if (!m_request.HasParam(id))
            return std::nullopt;
        try {
            auto list = m_request.GetParamVector(
                id, [](const rdhelper::ByteArrayTuple& bytes) { return rdhelper::Utf16BufferToWString(bytes, false); });
            return std::move(list.value);
        } catch (const rdhelper::CException&) {
            Fail(id);
            return std::nullopt;
        }
    }

    const std::wstring& WhyNot() const { return m_whyNot; }

private:
    void Fail(uint8_t id)
    {
        if (m_whyNot.empty())
            m_whyNot = L"parameter " + std::to_wstring(unsigned(id)) + L" is malformed";
    }

    const BCommand& m_request;
    std::wstring m_whyNot;
};

std::optional<uint32_t> U32(const BCommand& request, uint8_t id)
{
    const auto value = request.GetParamU32(id);
    return value.length ? std::optional<uint32_t>(value.value) : std::nullopt;
}

} // namespace
} // namespace messageboxrequest

using rdhelper::BCommand;
using rdshared::CIPCMessageBox;
using rdshared::IMessageBox;

std::optional<MessageBoxRequest> MessageBoxRequest::Read(const BCommand& request, std::wstring& whyNot)
{
    MessageBoxRequest read;
    messageboxrequest::TextReader texts(request);
    using messageboxrequest::U32;
    read.modal = request.GetParamBool(CIPCMessageBox::ParamModal).value;
    read.id = request.GetParamU32(CIPCMessageBox::ParamBoxId).value;

    read.title = texts.KeyOrText(CIPCMessageBox::ParamTitleKey, CIPCMessageBox::ParamTitle).value_or(L"");
    read.message = texts.KeyOrText(CIPCMessageBox::ParamMessageKey, CIPCMessageBox::ParamMessage).value_or(L"");
    read.replacements = texts.List(CIPCMessageBox::ParamReplacements);
    // A button's literal title wins over its key.
    for (int index = 0; index < IMessageBox::kButtonCount; ++index) {
        auto& button = read.buttons[size_t(index)];
        button = texts.Text(uint8_t(CIPCMessageBox::ParamButtonTitle0 + index));
        const auto key = texts.Text(uint8_t(CIPCMessageBox::ParamButtonKey0 + index));
        if (!button && key)
            button = GetLocalizedWString(*key);
    }
    if (!read.buttons[0])
        read.buttons[0] = GetLocalizedWString(L"IDS_OK");

    read.timerSeconds = request.GetParamU32(CIPCMessageBox::ParamTimerSeconds).value;
    read.timerButton = request.GetParamU32(CIPCMessageBox::ParamTimerButton).value;
    read.focusButton = U32(request, CIPCMessageBox::ParamFocusButton);
    read.cancelButton = U32(request, CIPCMessageBox::ParamCancelButton);
    read.icon = U32(request, CIPCMessageBox::ParamIcon);
    read.accountId = U32(request, CIPCMessageBox::ParamAccountId);
    if (const auto url = request.GetParamByteString(CIPCMessageBox::ParamImageURL); url.length) {
        // A narrow text may come with its terminator.
        std::string text = url.value;
        if (const auto end = text.find('\0'); end != std::string::npos)
            text.resize(end);
        read.imageURL = std::move(text);
    }
    read.suppressionKey = texts.Text(CIPCMessageBox::ParamSuppressionKey);
    read.suppressionTitle = texts.Text(CIPCMessageBox::ParamSuppressionTitle);
    read.suppressionState = request.GetParamBool(CIPCMessageBox::ParamSuppressionState).value;
    if (const auto blocked = request.GetParamBool(CIPCMessageBox::ParamBlockRemoteInput); blocked.length)
        read.blockedForRemoteInput = blocked.value;

    if (!texts.WhyNot().empty()) {
        whyNot = texts.WhyNot();
        return std::nullopt;
    }
    return read;
}

void MessageBoxRequest::ApplyTo(IMessageBox& box) const
{
    box.SetTitle(title);
    box.SetMessage(message);
    if (replacements)
        box.SetReplacements(*replacements);
    for (int index = 0; index < IMessageBox::kButtonCount; ++index)
        if (const auto& caption = buttons[size_t(index)])
            box.SetButton(index, *caption, {}, 0);
    if (timerSeconds != 0)
        box.SetTimer(timerSeconds, IMessageBox::MessageBoxButton(int32_t(timerButton)));
    if (focusButton)
        box.SetFocusButton(int(int32_t(*focusButton)));
    if (cancelButton)
        box.SetCancelButton(int(int32_t(*cancelButton)));
    if (icon)
        box.SetIcon(int(int32_t(*icon)));
    if (accountId)
        box.SetAccountId(*accountId);
    if (imageURL)
        box.SetImageURL(*imageURL);
    if (suppressionTitle)
        box.SetSuppressionButton(*suppressionTitle, suppressionState);
    if (blockedForRemoteInput)
        box.SetBlockedForRemoteInput(*blockedForRemoteInput);
}

} // namespace rdgui
