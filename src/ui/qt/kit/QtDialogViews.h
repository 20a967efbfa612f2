// The dialogs of the running interface: message boxes as windows of their own (QtMessageBox) and
// the save panel as Qt's file dialog. The program registers it at start-up (IDialogViews).
#pragma once

#include "ui/kit/IDialogViews.h"

namespace rdgui {

class QtDialogViews : public IDialogViews {
public:
    std::shared_ptr<rdshared::IMessageBox> CreateMessageBox() override;
    // On the main thread.
    std::optional<std::wstring> RunSavePanel(const std::wstring& defaultName, const std::wstring& directory,
                                             const std::vector<std::wstring>& fileTypes) override;
};

} // namespace rdgui
