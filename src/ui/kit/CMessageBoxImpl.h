// A message box that the interface process shows itself: title, text, up to four buttons and an
// optional count-down, made through the registered dialog views. Either one of standard buttons
// that the main thread waits for (a finished recording that cannot be stored), or a box of a
// server message with texts of its own that is shown without waiting, from any thread.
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
    // The caption of the do-not-show-again check box.
    static constexpr const wchar_t* kDontShowAgainText = L"IDS_MSGBOX_DONTSHOWAGAIN";

    // An empty box: no title, no message; shown so, it has the one button "IDS_OK".
    CMessageBoxImpl();
    CMessageBoxImpl(const rdshared::TextKey& title, const rdshared::TextKey& text, const ButtonKinds& buttons,
                    uint32_t timerSeconds = 0,
                    rdshared::IMessageBox::MessageBoxButton timerButton = rdshared::IMessageBox::NoButton);

    // A box of texts as they are, with a do-not-show-again check box stored under the key when it
    // is not empty; buttons are set one by one.
    CMessageBoxImpl(const std::wstring& title, const std::wstring& text, const std::wstring& dontShowAgainKey);

    // False when no dialog views were registered: nothing will be shown.
    bool HasBox() const { return m_box != nullptr; }
    const std::shared_ptr<rdshared::IMessageBox>& GetBox() const { return m_box; }

    // Index 0 to 3 as in IMessageBox::MessageBoxButton.
    void SetButton(int index, const std::wstring& title, rdshared::IMessageBox::ButtonCallback callback, int flags);
    // The box presses the button by itself after so many seconds.
    void SetTimer(uint32_t seconds, int index);
    // Shows the box without waiting, from any thread; the result gets the pressed button and
    // whether the timer pressed it, on the main thread. False when there is no box.
    bool Show(rdshared::IMessageBox::ResultCallback result);

    // The texts for the placeholders of the text: "%s" in order, two for each
    // "@@CUSTOM_DISPLAY_NAME@@" (an account ID and a fallback name), and "%1%", "%2%", ...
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
