/*
 * Holds one replaceable function that asks the user and passes its answer on; it has to be
 * registered before the first question, or the answer is false.
 */
#include "ui/shell/DisclaimerDialog.h"

#include "core/Logging.h"

#include <utility>

namespace rdgui {

namespace {

ShowDisclaimerFunction& RegisteredDisclaimerDialog()
{
    static ShowDisclaimerFunction show;
    return show;
}

} // namespace

void RegisterDisclaimerDialog(ShowDisclaimerFunction show) { RegisteredDisclaimerDialog() = std::move(show); }

bool ShowDisclaimerWithText(const std::wstring& text)
{
    // A copy, so that registering another function during the dialog does not destroy the running
    // one.
    const ShowDisclaimerFunction show = RegisteredDisclaimerDialog();
    if (!show) {
        RD_LOG(rdhelper::LogLevel::Error, L"ShowDisclaimerWithText: no dialog to show the disclaimer in; declined");
        return false;
    }
    return show(text);
}

} // namespace rdgui
