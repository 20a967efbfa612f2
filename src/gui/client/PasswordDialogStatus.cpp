#include "gui/client/PasswordDialogStatus.h"

#include <cstddef>
#include <utility>

namespace rdgui {

void WipePassword(std::wstring& text)
{
    // Through a volatile pointer, so that the stores to a buffer that is emptied next stay.
    volatile wchar_t* characters = text.data();
    for (std::size_t i = 0; i < text.size(); ++i)
        characters[i] = L'\0';
    text.clear();
}

void PasswordDialogStatus::WipeSecrets()
{
    WipePassword(Password);
    WipePassword(WindowsPassword);
}

std::shared_ptr<PasswordDialogStatus> PasswordDialogStatus::Copy() const
{
    return std::shared_ptr<PasswordDialogStatus>(new PasswordDialogStatus(*this));
}

void PasswordDialogStatus::SetPassword(std::wstring next)
{
    WipePassword(Password);
    Password = std::move(next);
}

} // namespace rdgui
