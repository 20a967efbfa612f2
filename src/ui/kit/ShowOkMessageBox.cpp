/*
 * Gets a box from the registered dialog views, fills it in, shows it, and then gives the same box
 * to the handler and the caller.
 */
#include "ui/kit/ShowOkMessageBox.h"

#include "core/Logging.h"
#include "session/CRDMessageBoxHandler.h"
#include "session/IMessageBox.h"
#include "ui/kit/IDialogViews.h"

namespace rdgui {

std::shared_ptr<rdshared::IMessageBox> ShowOkMessageBox(const std::shared_ptr<rdshared::CRDMessageBoxHandler>& handler,
                                                        const std::wstring& message, const std::wstring& title,
                                                        int sound, int icon)
{
    const std::shared_ptr<IDialogViews> views = IDialogViews::Registered();
    // Missing views and views that make no box both end as a null box, so one check covers the
    // two.
    const std::shared_ptr<rdshared::IMessageBox> box = views ? views->CreateMessageBox() : nullptr;
    if (!box) {
        RD_LOG(rdhelper::LogLevel::Warning, L"ShowOkMessageBox: no dialog views registered, box '" + title + L"' not shown");
        return nullptr;
    }
    box->SetTitle(title);
    box->SetMessage(message);
    box->SetDefaultButton(rdshared::TextKey(L"IDS_OK"), {});
    if (sound != 0)
        box->SetSound(sound);
    if (icon != 0)
        box->SetIcon(icon);
    // Shown first: the handler forgets boxes that are neither shown nor waiting.
    box->Show();
    // The handler is optional: without one the box is still shown, and the returned pointer is the
    // only reference passed on.
    if (handler)
        handler->AddMessageBox(box);
    return box;
}

} // namespace rdgui
