/*
 * Asks a two-button question in a modal box and reduces its result to whether the default button
 * was pressed.
 */
#include "ui/kit/ShutdownConfirmationBaseHandler.h"

#include "ui/kit/CMessageBoxImpl.h"

namespace rdgui {

bool ShutdownConfirmationBaseHandler::showConfirmationMessageBox(const std::wstring& titleId,
                                                                 const std::wstring& messageId,
                                                                 int defaultButtonTitleType,
                                                                 int alternateButtonTitleType)
{
    CMessageBoxImpl box(rdshared::TextKey(titleId), rdshared::TextKey(messageId),
                        {defaultButtonTitleType, alternateButtonTitleType, 0, 0});
    if (!box.HasBox())
        return false;
    // Set before ShowModal, so that a cancelled box ends as the alternate button and the
    // comparison below gives false.
    box.GetBox()->SetCancelButton(rdshared::IMessageBox::AlternateButton);
    return box.ShowModal() == rdshared::IMessageBox::DefaultButton;
}

} // namespace rdgui
