#include "gui/client/PasswordDialogStatus.h"

#include <cstddef>
#include <utility>

namespace rdgui {

namespace passwordstatus {

void Wipe(std::wstring& text)
{
    // Through a volatile pointer, so that the stores to a buffer that is emptied next stay.
    volatile wchar_t* characters = text.data();
    for (std::size_t i = 0; i < text.size(); ++i)
        characters[i] = L'\0';
    text.clear();
}

} // namespace passwordstatus

void PasswordDialogStatus::WipeSecrets()
{
    passwordstatus::Wipe(Password);
    passwordstatus::Wipe(WindowsPassword);
}

std::shared_ptr<PasswordDialogStatus> PasswordDialogStatus::Copy() const
{
    return std::shared_ptr<PasswordDialogStatus>(new PasswordDialogStatus(*this));
}

void PasswordDialogStatus::SetPassword(std::wstring next)
{
    passwordstatus::Wipe(Password);
    Password = std::move(next);
}

} // namespace rdgui
