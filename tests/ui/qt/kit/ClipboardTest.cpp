/*
 * Checks that text handed over from a worker thread reaches the clipboard only once the main
 * thread processes its events.
 */
#include "ui/qt/TestApplication.h"
#include "ui/qt/kit/Clipboard.h"

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QMimeData>

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace clipboardtest {
namespace {

using rdtest::EnsureApplication;

// The marker "<no text>" tells a clipboard without text from one holding an empty text, which the
// last check depends on.
QString ClipboardText()
{
    const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    return data && data->hasText() ? data->text() : QStringLiteral("<no text>");
}

} // namespace
} // namespace clipboardtest

using namespace clipboardtest;

TEST(Clipboard, TheCopyHappensOnTheMainThreadLaterAndKeepsAnEmptyText)
{
    EnsureApplication();
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));

    std::thread([] { rdgui::copyToClipboard(L"Passwörd 1"); }).join();
    // Nothing is copied until the main thread's event loop runs the queued copy.
    EXPECT_EQ(ClipboardText(), QStringLiteral("before"));
    QCoreApplication::processEvents();
    EXPECT_EQ(ClipboardText(), QString::fromStdWString(L"Passwörd 1"));

    // Copying an empty text replaces the previous one instead of being ignored.
    rdgui::copyToClipboard(L"");
    QCoreApplication::processEvents();
    EXPECT_EQ(ClipboardText(), QString());
}
