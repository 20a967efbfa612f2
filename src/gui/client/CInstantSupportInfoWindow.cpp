/*
 * Shows a waiting window for a login and turns the user's closing of it into an abort of the
 * connection. The room may be used from another thread than the window: making and closing go
 * through CMainThreadCall, and both sides share one Content block under its lock. The closing flag
 * in that block tells the owner's close from the user's, so the abort runs only for a close that
 * finds it unset.
 */
#include "gui/client/CInstantSupportInfoWindow.h"

#include "core/Logging.h"
#include "gui/client/SessionManagerClient.h"
#include "session/CConnectParam.h"
#include "session/HelperFuncs.h"
#include "session/IMessageBox.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/kit/IDialogViews.h"
#include "gui/shell/LocalizedStrings.h"

#include <boost/format.hpp>

#include <utility>

namespace rdgui {

namespace LogLevel = rdhelper::LogLevel;

namespace {

std::mutex g_abortLock;
std::function<void()> g_abort;

void AbortConnection()
{
    // Copied under the lock and called after it is released: a callback that itself calls
    // SetAbortConnection would otherwise lock g_abortLock twice.
    std::function<void()> abort;
    {
        std::lock_guard lock(g_abortLock);
        abort = g_abort;
    }
    if (abort)
        abort();
    else
        SessionManagerClient::AbortConnections();
}

} // namespace

std::shared_ptr<CInstantSupportInfoWindow> CInstantSupportInfoWindow::Create(const Record& record)
{
    auto room = std::make_shared<InstantSupportWaitingRoom>();
    room->SetCloseCode(1);
    room->m_text = record.text;
    room->m_useStandardText = record.useStandardText;
    return room;
}

void InstantSupportWaitingRoom::SetAbortConnection(std::function<void()> abort)
{
    std::lock_guard lock(g_abortLock);
    g_abort = std::move(abort);
}

InstantSupportWaitingRoom::InstantSupportWaitingRoom() = default;

InstantSupportWaitingRoom::~InstantSupportWaitingRoom()
{
    // The login has ended: closing the window now is the owner's doing and aborts nothing.
    CMainThreadCall::RunOrPost([content = m_content] {
        std::shared_ptr<rdshared::IMessageBox> window;
        {
            std::lock_guard lock(content->lock);
            // Set before Close, whose callback may run SessionDidClose: that finds the flag and
            // returns without aborting. Close itself comes after the lock is released, as
            // SessionDidClose takes the same one.
            content->closing = true;
            window = std::move(content->window);
        }
        if (window)
            window->Close();
    });
}

std::wstring InstantSupportWaitingRoom::StatusText() const
{
    if (!m_text.empty() && !m_useStandardText)
        return m_text;
    return GetLocalizedWString(L"IDS_INSTANT_SUPPORT_WAITING_ROOM_MESSAGE");
}

void InstantSupportWaitingRoom::Show()
{
    const std::wstring status = StatusText();
    // The network side's text: one bounded log line.
    RD_LOG(LogLevel::Info, boost::wformat(L"InstantSupportWaitingRoom: waiting room: %1%") %
                               rdclientbase::HelperFuncs::LogField(status, rdshared::CConnectParam::kMaxLogFieldLength));
    // The login client shows it from an I/O timer: the window is made on the main thread, and
    // nothing here waits for it.
    CMainThreadCall::RunOrPost([content = m_content, status] {
        {
            std::lock_guard lock(content->lock);
            content->statusText = status;
            // A room already closed, or one already showing, gets no second window; in the latter
            // case only statusText changes.
            if (content->closing || content->window)
                return;
        }
        const auto views = IDialogViews::Registered();
        const auto window = views ? views->CreateMessageBox() : nullptr;
        if (!window)
            return;
        window->SetTitle(GetLocalizedWString(L"IDS_WAITING_FOR_PARTNER"));
        window->SetMessage(status);
        {
            std::lock_guard lock(content->lock);
            content->window = window;
        }
        // A weak pointer, because Content owns the window and a strong one in the window's
        // callback would form a cycle.
        window->Show([weak = std::weak_ptr<Content>(content)](rdshared::IMessageBox::MessageBoxButton, bool) {
            if (const auto alive = weak.lock())
                alive->SessionDidClose();
        });
    });
}

void InstantSupportWaitingRoom::Content::SessionDidClose()
{
    {
        std::lock_guard guard(lock);
        if (closing)
            return;
        // Stays set, so a later Show makes no window and a second close aborts nothing.
        closing = true;
    }
    RD_LOG(LogLevel::Info, L"InstantSupportWaitingRoom: closed by the user, the connection is aborted");
    AbortConnection();
}

} // namespace rdgui
