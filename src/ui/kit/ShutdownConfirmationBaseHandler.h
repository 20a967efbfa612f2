// The step every shut-down confirmation handler shares: a modal yes/no question made of
// string-table keys. The handling itself (whether to ask, and asking) is the subclass's.
#pragma once

#include "gui/shell/ShutdownControl.h"

#include <string>

namespace rdgui {

class ShutdownConfirmationBaseHandler : public ShutdownConfirmationHandling {
public:
    // Button title types as the message boxes take them (1 "IDS_OK", 2 "IDS_CANCEL", ...). The
    // alternate button is the cancel button, so Escape answers like it. True only when the
    // default button was pressed; any other end of the box (alternate, Escape, closed, timed
    // out, no box to show) is false.
    static bool showConfirmationMessageBox(const std::wstring& titleId, const std::wstring& messageId,
                                           int defaultButtonTitleType, int alternateButtonTitleType);
};

} // namespace rdgui
