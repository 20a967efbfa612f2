/*
 * Passes reads and writes on to the wrapped support case; without a case, the getters give empty
 * text or 0 and the setters do nothing. Descriptions get Windows line ends on the way in and are
 * not converted back when read.
 */
#include "gui/shell/CMainWindow.h"

#include "gui/support/InstantSupportCase.h"

namespace rdgui {

std::shared_ptr<InstantSupportCaseWrapper> InstantSupportCaseWrapper::Make(std::shared_ptr<InstantSupportCase> supportCase)
{
    return supportCase ? std::make_shared<InstantSupportCaseWrapper>(std::move(supportCase)) : nullptr;
}

std::wstring InstantSupportCaseWrapper::sessionIdentifier() const
{
    if (!m_case)
        return {};
    const rdhelper::SupportSessionIdentifier identifier = m_case->GetSessionIdentifier();
    // Number 0 stands for no identifier and gives empty text instead of a formatted zero.
    return identifier.GetNumber() == 0 ? std::wstring() : identifier.ToString();
}

int64_t InstantSupportCaseWrapper::sessionIdentifierIntegerValue() const
{
    return m_case ? m_case->SessionIdentifier() : 0;
}

std::wstring InstantSupportCaseWrapper::name() const { return m_case ? m_case->GetName() : std::wstring(); }

void InstantSupportCaseWrapper::setName(const std::wstring& name)
{
    if (m_case)
        m_case->SetName(name);
}

std::wstring InstantSupportCaseWrapper::descriptionText() const
{
    return m_case ? m_case->GetDescriptionText() : std::wstring();
}

void InstantSupportCaseWrapper::setDescriptionText(const std::wstring& text)
{
    if (m_case)
        m_case->SetDescriptionText(WindowsLineEnds(text));
}

void InstantSupportCaseWrapper::setNameAndDescriptionText(const std::wstring& name, const std::wstring& text)
{
    if (m_case)
        m_case->SetNameAndDescriptionText(name, WindowsLineEnds(text));
}

std::wstring InstantSupportCaseWrapper::WindowsLineEnds(const std::wstring& text)
{
    std::wstring converted;
    converted.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Looks back in the source text, so an existing pair is not doubled: "a\nb\r\nc" becomes
        // "a\r\nb\r\nc", and converting that again changes nothing. A lone carriage return stays
        // as it is.
        if (text[i] == L'\n' && (i == 0 || text[i - 1] != L'\r'))
            converted += L'\r';
        converted += text[i];
    }
    return converted;
}

} // namespace rdgui
