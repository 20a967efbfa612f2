#include "ui/qt/kit/Clipboard.h"

#include "core/Logging.h"
#include "ui/qt/kit/QtStringConversion.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMetaObject>

namespace rdgui {

void copyToClipboard(const std::wstring& text)
{
    QCoreApplication* application = QCoreApplication::instance();
    if (!application) {
        RD_LOG(rdhelper::LogLevel::Warning, L"copyToClipboard: no application, nothing copied");
        return;
    }
    // Queued even on the main thread, so that the caller never waits on the clipboard's owner.
    QMetaObject::invokeMethod(
        application,
        [copy = stringWithWString(text)] {
            if (QClipboard* clipboard = QGuiApplication::clipboard())
                clipboard->setText(copy, QClipboard::Clipboard);
        },
        Qt::QueuedConnection);
}

} // namespace rdgui
