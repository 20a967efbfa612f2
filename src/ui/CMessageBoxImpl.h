// A message box that the interface process shows itself and waits for: title, text, up to four
// buttons of the standard kinds and an optional count-down, made through the registered dialog
// views. Used on the main thread, for example when a finished recording cannot be stored.
#pragma once

#include "session/IMessageBox.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace rdgui {

class CMessageBoxImpl {
public:
    // Button kinds in the order default, alternate, other, miscellaneous: 1 "IDS_OK", 2
    // "IDS_CANCEL", ... (CIPCMessageBox::StandardButtonKey); 0 leaves the button out.
    using ButtonKinds = std::array<int, rdshared::IMessageBox::kButtonCount>;

    CMessageBoxImpl(const rdshared::TextKey& title, const rdshared::TextKey& text, const ButtonKinds& buttons,
                    uint32_t timerSeconds = 0,
                    rdshared::IMessageBox::MessageBoxButton timerButton = rdshared::IMessageBox::NoButton);

    // The texts that stand for %1%, %2%, ... of the text.
    void SetReplacements(const std::vector<std::wstring>& replacements);
    // Retitles the first button.
    void SetDefaultButton(const rdshared::TextKey& title, rdshared::IMessageBox::ButtonCallback callback = {});
    void SetFocusButton(int index);
    // The index of the pressed button; NoButton when there is no box to show.
    int ShowModal();

private:
    std::shared_ptr<rdshared::IMessageBox> m_box;
};

} // namespace rdgui
