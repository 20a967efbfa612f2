#include "gui/host/SendFileNotificationRecord.h"

#include "gui/shell/CMainWindow.h"
#include "gui/shell/GuiSingletons.h"
#include "core/OpenURL.h"
#include "core/TextConversion.h"
#include "ui/CMainThreadCall.h"

#include <algorithm>
#include <mutex>

namespace rdgui {

namespace sendfilenotification {

std::mutex presenterLock;
SendFileNotificationRecord::Presenter presenter;

// The main window's notification pool, on the main thread: the record's notification ID carries
// the shown notification from one update to the next.
void ShowInMainWindow(const std::shared_ptr<SendFileNotificationRecord>& record)
{
    // The fields as they are now; only the notification ID is the main thread's.
    auto data = std::make_shared<TrayNotificationData>();
    data->message = record->text;
    data->title = record->title;
    data->timeoutMilliseconds = uint32_t(std::max(record->timeout, 0));
    data->state = record->kind == SendFileNotificationRecord::kKindRunning ? 1 : 0;
    data->flags = uint32_t(record->flags);
    if (const auto open = record->openAction)
        data->windowClickCallback = [open] {
            const std::wstring url = open();
            if (!url.empty())
                rdhelper::StartDesktopOpener(rdhelper::WStringToUtf8(url));
        };
    CMainThreadCall::RunOrPost([record, data] {
        const auto window = MainWindowInstance.Get();
        if (!window)
            return;
        data->notificationId = record->notificationId;
        window->ShowNotification(data);
        record->notificationId = data->notificationId;
    });
}

} // namespace sendfilenotification

void SendFileNotificationRecord::SetPresenter(Presenter presenter)
{
    const std::lock_guard<std::mutex> lock(sendfilenotification::presenterLock);
    sendfilenotification::presenter = std::move(presenter);
}

void SendFileNotificationRecord::Show(const std::shared_ptr<SendFileNotificationRecord>& record)
{
    Presenter presenter;
    {
        const std::lock_guard<std::mutex> lock(sendfilenotification::presenterLock);
        presenter = sendfilenotification::presenter;
    }
    if (presenter)
        presenter(record);
    else
        sendfilenotification::ShowInMainWindow(record);
}

} // namespace rdgui
