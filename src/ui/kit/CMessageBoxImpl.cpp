#include "ui/kit/CMessageBoxImpl.h"

#include "core/Logging.h"
#include "session/CIPCMessageBox.h"
#include "gui/shell/LocalizedStrings.h"
#include "ui/kit/IDialogViews.h"

#include <utility>

namespace rdgui {

CMessageBoxImpl::CMessageBoxImpl()
{
    const std::shared_ptr<IDialogViews> views = IDialogViews::Registered();
    m_box = views ? views->CreateMessageBox() : nullptr;
}

CMessageBoxImpl::CMessageBoxImpl(const rdshared::TextKey& title, const rdshared::TextKey& text,
                                 const ButtonKinds& buttons, uint32_t timerSeconds,
                                 rdshared::IMessageBox::MessageBoxButton timerButton)
{
    const std::shared_ptr<IDialogViews> views = IDialogViews::Registered();
    m_box = views ? views->CreateMessageBox() : nullptr;
    if (!m_box) {
        RD_LOG(rdhelper::LogLevel::Warning, L"CMessageBoxImpl: no dialog views registered, box '" + text.name + L"' not shown");
        return;
    }
    m_box->SetTitle(title);
    m_box->SetMessage(text);
    using Setter = void (rdshared::IMessageBox::*)(const rdshared::TextKey&, rdshared::IMessageBox::ButtonCallback);
    static constexpr Setter kSetters[rdshared::IMessageBox::kButtonCount] = {
        &rdshared::IMessageBox::SetDefaultButton, &rdshared::IMessageBox::SetAlternateButton,
        &rdshared::IMessageBox::SetOtherButton, &rdshared::IMessageBox::SetMiscellaneousButton};
    for (int index = 0; index < rdshared::IMessageBox::kButtonCount; ++index)
        if (const auto key = rdshared::CIPCMessageBox::StandardButtonKey(buttons[index]))
            (m_box.get()->*kSetters[index])(rdshared::TextKey(*key), {});
    if (timerSeconds != 0)
        m_box->SetTimer(timerSeconds, timerButton);
}

CMessageBoxImpl::CMessageBoxImpl(const std::wstring& title, const std::wstring& text,
                                 const std::wstring& dontShowAgainKey)
{
    const std::shared_ptr<IDialogViews> views = IDialogViews::Registered();
    m_box = views ? views->CreateMessageBox() : nullptr;
    if (!m_box) {
        RD_LOG(rdhelper::LogLevel::Warning, L"CMessageBoxImpl: no dialog views registered, box '" + title + L"' not shown");
        return;
    }
    m_box->SetTitle(title);
    m_box->SetMessage(text);
    if (!dontShowAgainKey.empty()) {
        m_box->SetSuppressionSettingsKey(dontShowAgainKey);
        m_box->SetSuppressionButton(GetLocalizedWString(kDontShowAgainText), false);
    }
}

void CMessageBoxImpl::SetButton(int index, const std::wstring& title, rdshared::IMessageBox::ButtonCallback callback,
                                int flags)
{
    if (m_box)
        m_box->SetButton(index, title, std::move(callback), flags);
}

void CMessageBoxImpl::SetTimer(uint32_t seconds, int index)
{
    if (m_box)
        m_box->SetTimer(seconds, rdshared::IMessageBox::MessageBoxButton(index));
}

bool CMessageBoxImpl::Show(rdshared::IMessageBox::ResultCallback result)
{
    if (!m_box)
        return false;
    // At once on the caller's thread, so that the box counts as shown before anyone lists it; the
    // box moves its window work to the main thread itself.
    m_box->Show(std::move(result));
    return true;
}

void CMessageBoxImpl::SetReplacements(const std::vector<std::wstring>& replacements)
{
    if (m_box)
        m_box->SetReplacements(replacements);
}

void CMessageBoxImpl::SetDefaultButton(const rdshared::TextKey& title, rdshared::IMessageBox::ButtonCallback callback)
{
    if (m_box)
        m_box->SetDefaultButton(title, std::move(callback));
}

void CMessageBoxImpl::SetFocusButton(int index)
{
    if (m_box)
        m_box->SetFocusButton(index);
}

int CMessageBoxImpl::ShowModal()
{
    return m_box ? m_box->ShowModal() : rdshared::IMessageBox::NoButton;
}

} // namespace rdgui
