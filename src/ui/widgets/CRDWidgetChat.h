// The chat widget as the side panel shows it: the chat model joined with its view half. It keeps
// the recipient rows behind the pop-up, sends what the user types to the selected row, prints
// messages with a header that is left out while the same sender writes again within two minutes,
// and carries the organizer's switch that lets participants chat with everyone. Recipient rows,
// the header state and the view are touched on the main thread only; the model's calls from
// other threads are carried there.
#pragma once

#include "gui/widgets/RDWidgetViewBridge.h"
#include "ui/widgets/IRDWidgetChat.h"
#include "ui/widgets/IRDWidgetChatView.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace rdgui {

class IControl;

class CRDWidgetChat : public IRDWidgetChat, public RDWidgetViewBridge {
public:
    // The menu entry that lets meeting participants chat with everyone.
    static constexpr uint32_t kMenuAllowMultiChat = 1;
    // A header is printed again once this long has passed since the last message.
    static constexpr uint64_t kHeaderRepeatMilliseconds = 120000;
    // Activation flags of a printed message: expand, flash and show.
    static constexpr uint32_t kActivatePrinted = 25;
    // Messages from the session threads wait for the main thread in one queue, at most this many
    // and this many bytes of text; a partner's flood beyond them is dropped with a line.
    static constexpr std::size_t kMaxPendingPrints = 256;
    static constexpr std::size_t kMaxPendingTextBytes = 4 * 1024 * 1024;

    CRDWidgetChat(const std::shared_ptr<IControl>& control, bool collapsed);
    ~CRDWidgetChat() override;

    std::shared_ptr<IRDWidgetView> GetView() const override { return LockViewSelf(); }
    void ShowView() override { ShowControl(); }
    void Activate(uint32_t) override {}

    std::wstring GetTitle() const override;
    std::vector<RDWidgetMenuItem> GetWidgetMenuItems() override;
    void OnWidgetMenuItem(uint32_t identifier) override;
    void FocusWidget() override;

    void RefreshParticipantList() override;
    bool SelectParticipant(const ParticipantIdentifier& id) override;
    void PrintMessage(const std::wstring& text, const std::wstring& header, uint32_t colour) override;

    // Main thread: the view that shows the widget, or none; it is shown the current state at once.
    void SetChatView(IRDWidgetChatView* view);
    // Main thread: the user's send action; true when something was sent.
    bool SendChatMessage(const std::wstring& text);
    // Main thread: the user picked a pop-up entry.
    void SetSelectedIndex(int index);
    Recipients GetSelectedRecipients() const;
    ChatViewState GetViewState() const { return m_state; }
    const std::vector<Recipients>& GetRecipientRows() const { return m_rows; }

protected:
    // Asks whether everybody may see everybody, for the first switch-on of chat with everyone.
    virtual bool ConfirmEverybodyVisible();

private:
    std::shared_ptr<CRDWidgetChat> LockSelf() const;
    void Refresh();
    void Print(const std::wstring& text, const std::wstring& header, uint32_t colour);
    // Main thread: prints what waits, in order.
    void PrintPending();
    void SwitchMultiChat();
    void ShowState();

    struct PendingPrint {
        std::wstring text;
        std::wstring header;
        uint32_t colour;
    };
    std::mutex m_pendingLock; // guards the waiting messages
    std::deque<PendingPrint> m_pending;
    std::size_t m_pendingBytes = 0;
    bool m_printPosted = false;
    std::atomic<bool> m_refreshPosted{false};
    std::unique_ptr<rdhelper::LogRepeatLimiter> m_printLimiter;

    IRDWidgetChatView* m_view = nullptr;
    std::vector<Recipients> m_rows;
    ChatViewState m_state;
    std::wstring m_lastHeader;
    // Monotonic milliseconds of the last printed message; none before the first.
    std::optional<uint64_t> m_lastMessageTime;
};

} // namespace rdgui
