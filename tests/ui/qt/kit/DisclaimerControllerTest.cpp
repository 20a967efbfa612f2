/*
 * Drives the modal disclaimer dialog from inside its own event loop and checks which ways of
 * closing it count as consent. Show registers the dialog, queues an answer, blocks until the
 * dialog ends and then removes the registration.
 */
#include "ui/qt/kit/DisclaimerController.h"

#include "ui/shell/DisclaimerDialog.h"

#include "ui/qt/TestApplication.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <functional>

namespace disclaimercontrollertest {
namespace {

using rdgui::DisclaimerController;

// Runs the registered disclaimer dialog with the text; once it shows, `answer` acts on it.
bool Show(const std::function<void(QDialog&)>& answer, QString* shownText = nullptr)
{
    rdtest::EnsureApplication();
    DisclaimerController::Register();
    // Queued before the dialog opens because the call below blocks; the timer fires in the
    // dialog's own event loop, where the dialog is the active modal widget.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        if (shownText)
            *shownText = dialog->findChild<QPlainTextEdit*>()->toPlainText();
        answer(*dialog);
    });
    const bool accepted = rdgui::ShowDisclaimerWithText(L"You accept the terms.");
    // The registration is global, so it is cleared each time; the final check of the test needs
    // that state.
    rdgui::RegisterDisclaimerDialog({});
    return accepted;
}

QPushButton* Button(QDialog& dialog, const QString& title)
{
    for (auto* button : dialog.findChildren<QPushButton*>())
        if (button->text() == title)
            return button;
    return nullptr;
}

TEST(DisclaimerControllerTest, OnlyAcceptingTheTextLetsTheStartGoOn)
{
    QString text;
    EXPECT_TRUE(Show([](QDialog& dialog) { Button(dialog, QStringLiteral("Accept"))->click(); }, &text));
    EXPECT_EQ(text, QStringLiteral("You accept the terms."));
    EXPECT_FALSE(Show([](QDialog& dialog) { Button(dialog, QStringLiteral("Decline"))->click(); }));
    EXPECT_FALSE(Show([](QDialog& dialog) { dialog.reject(); }));
    // The result 2 is neither QDialog::Accepted (1) nor Rejected (0), so a test for any nonzero
    // result would wrongly let it pass.
    EXPECT_FALSE(Show([](QDialog& dialog) { dialog.done(2); }));
    // With no dialog to show it in, the disclaimer counts as declined.
    EXPECT_FALSE(rdgui::ShowDisclaimerWithText(L"text"));
}

} // namespace
} // namespace disclaimercontrollertest
