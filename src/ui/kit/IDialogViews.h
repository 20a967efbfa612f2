// The dialogs that back-end code runs on the main thread without drawing them itself: message
// boxes and the save panel. The interface registers its implementation at start-up; tests
// register fakes. Without a registration no dialog appears and each call answers as cancelled.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace rdshared {
class IMessageBox;
}

namespace rdgui {

class IDialogViews {
public:
    virtual ~IDialogViews() = default;

    // A new box, not yet shown.
    virtual std::shared_ptr<rdshared::IMessageBox> CreateMessageBox() = 0;
    // The system's save panel with the default file name, the folder it opens in (empty: its
    // own choice) and the file name extensions it allows; the chosen path when the user confirms.
    virtual std::optional<std::wstring> RunSavePanel(const std::wstring& defaultName, const std::wstring& directory,
                                                     const std::vector<std::wstring>& fileTypes) = 0;

    static void Register(std::shared_ptr<IDialogViews> views);
    static std::shared_ptr<IDialogViews> Registered();
};

// True with the chosen path when the user confirms the save panel, false otherwise.
bool RunSavePanel(const std::wstring& defaultName, const std::wstring& directory,
                  const std::vector<std::wstring>& fileTypes, std::wstring& chosenPath);

} // namespace rdgui
