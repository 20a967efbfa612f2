// A box with a message, a title and one "IDS_OK" button, shown without waiting and handed to a
// message-box handler (a session's, or the application's for boxes that outlive a session).
#pragma once

#include <memory>
#include <string>

namespace rdshared {
class CRDMessageBoxHandler;
class IMessageBox;
}

namespace rdgui {

// The texts are shown as they are; a sound or icon of 0 means none. The box, or null when no
// dialog views are registered (nothing is shown then).
std::shared_ptr<rdshared::IMessageBox> ShowOkMessageBox(const std::shared_ptr<rdshared::CRDMessageBoxHandler>& handler,
                                                        const std::wstring& message, const std::wstring& title,
                                                        int sound = 0, int icon = 0);

} // namespace rdgui
