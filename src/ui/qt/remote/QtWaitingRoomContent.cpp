#include "ui/qt/remote/QtWaitingRoomContent.h"

#include "gui/client/CClient.h"
#include "gui/client/ClientTabTitleGenerator.h"
#include "ui/qt/kit/QtStringConversion.h"
#include "ui/qt/meetings/MeetingWaitingRoomHeaderView.h"
#include "ui/qt/remote/QtWaitingRoomView.h"
#include "ui/remote/ClientWindowContentViewTypes.h"
#include "ui/remote/RemoteControlWaitingRoom.h"

namespace rdgui {

QtWaitingRoomContent::QtWaitingRoomContent(QtWaitingRoomView* frame) : m_frame(frame) {}

QtWaitingRoomContent::~QtWaitingRoomContent()
{
    // The window gives the page's widget back before it lets the content go.
    delete m_frame.data();
}

WindowSize QtWaitingRoomContent::ContentSizeForAvailableSize(const WindowSize&) const
{
    if (!m_frame)
        return {};
    return {double(m_frame->width()), double(m_frame->height())};
}

WindowSize QtWaitingRoomContent::MinimumSize() const
{
    return {double(QtWaitingRoomView::kMinimumWidth), double(QtWaitingRoomView::kMinimumHeight)};
}

QtWaitingRoomView* QtWaitingRoomContent::Frame() const
{
    return m_frame.data();
}

void* QtWaitingRoomContent::NativeWidget()
{
    return static_cast<QWidget*>(m_frame.data());
}

bool QtWaitingRoomContentFactory::CanCreateContentViewForContentType(unsigned contentType) const
{
    return contentType == ClientWindowContentViewTypes::kRemoteControlWaitingRoom ||
           contentType == ClientWindowContentViewTypes::kRemoteSupportWaitingRoom ||
           contentType == ClientWindowContentViewTypes::kMeetingWaitingRoom;
}

std::shared_ptr<ClientWindowContentViewController> QtWaitingRoomContentFactory::NewControllerWithData(
    const ClientWindowContentViewControllerFactoryData& data, bool)
{
    const int tabType = ClientWindowContentViewTypes::TabTypeForContentViewType(data.contentType);
    const std::wstring title = ClientTabTitleGenerator::Generate(uint32_t(tabType), data.client, nullptr);
    auto* frame = new QtWaitingRoomView(stringWithWString(title));
    if (data.contentType == ClientWindowContentViewTypes::kMeetingWaitingRoom) {
        frame->SetContent(new MeetingWaitingRoomHeaderView(QRect(0, 0, QtWaitingRoomView::kMinimumWidth,
                                                                 MeetingWaitingRoomHeaderView::kMinHeight)));
    } else if (const auto room = RemoteControlWaitingRoom::ForClient(data.client)) {
        // Without a client the frame stays empty.
        frame->SetContent(new QtRemoteControlWaitingRoomView(room));
    }
    return std::make_shared<QtWaitingRoomContent>(frame);
}

void QtWaitingRoomContentFactory::Register()
{
    ClientWindowContentViewControllerAbstractFactory::RegisterClass(std::make_shared<QtWaitingRoomContentFactory>());
}

} // namespace rdgui
