/*
 * Packs a dragged widget view into mime data and takes it out again on a drop. The view travels as
 * a weak pointer in the object itself, while the encoded bytes serve only to check the process and
 * frame.
 */
#include "ui/qt/sessionwidgets/QtWidgetDragData.h"

#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "ui/qt/widgets/QtWidgetFrame.h"
#include "ui/widgets/WidgetDragPayload.h"

#include <boost/format.hpp>

#include <unistd.h>

namespace rdgui {

namespace {

QString DragType()
{
    return QString::fromLatin1(QtWidgetDragData::kWidgetDragPasteboardType);
}

void Refuse(const char* why)
{
    // Another program can offer such drops again and again.
    static rdhelper::LogRepeatLimiter limiter([] { return std::wstring(L"Widget drops"); });
    RD_LOG_LIMITED(limiter, L"widget drop refused", rdhelper::LogLevel::Warning,
                   boost::wformat(L"A dropped widget was refused: its data is %1%.") % why);
}

} // namespace

QtWidgetDragData::QtWidgetDragData(std::weak_ptr<IRDWidgetView> view, uint64_t frameNumber)
    : m_view(std::move(view)), m_frameNumber(frameNumber)
{
    QByteArray bytes;
    if (frameNumber != 0) {
        const auto payload = WidgetDragPayload::Encode(uint32_t(getpid()), frameNumber);
        bytes = QByteArray(reinterpret_cast<const char*>(payload.data()), int(payload.size()));
    }
    // Set even with empty bytes, because AcceptedView looks for the type first.
    setData(DragType(), bytes);
}

std::shared_ptr<IRDWidgetView> QtWidgetDragData::AcceptedView(const QMimeData* data)
{
    if (!data || !data->hasFormat(DragType()))
        return nullptr;
    // Data from another process arrives as a different QMimeData class, so the cast fails and the
    // bytes are not decoded.
    const auto* own = dynamic_cast<const QtWidgetDragData*>(data);
    if (!own) {
        Refuse("of another process");
        return nullptr;
    }
    if (own->m_frameNumber == 0)
        return own->View();
    const QByteArray bytes = data->data(DragType());
    std::string reason;
    const auto number = WidgetDragPayload::Decode(reinterpret_cast<const uint8_t*>(bytes.constData()),
                                                  size_t(bytes.size()), uint32_t(getpid()), &reason);
    if (!number) {
        Refuse(reason.c_str());
        return nullptr;
    }
    // The number must match the one given at construction, and its frame must still exist, as it
    // may have gone during the drag.
    if (*number != own->m_frameNumber || !QtWidgetFrame::FromNumber(*number)) {
        Refuse("naming no widget of this program");
        return nullptr;
    }
    // Still null if the view itself has gone.
    return own->View();
}

} // namespace rdgui
