// The one-line input box: OK gives the typed text from the modal run, Cancel gives none; its label
// is plain text, and the field keeps to its bound.
#include "ui/qt/kit/InputMessageBoxController.h"

#include "ui/qt/TestApplication.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>

namespace inputmessageboxtest {
namespace {

using rdgui::InputMessageBoxController;

// Answers the box that is up once the modal run has started.
void AnswerWhenShown(const QString& text, bool ok)
{
    QTimer::singleShot(0, [text, ok] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QDialog*>(widget);
                dialog && dialog->isVisible() && dialog->objectName() == QStringLiteral("InputMessageBox")) {
                dialog->findChild<QLineEdit*>()->setText(text);
                if (ok)
                    dialog->done(InputMessageBoxController::kResultOK);
                else
                    dialog->done(InputMessageBoxController::kResultCancel);
            }
    });
}

TEST(InputMessageBoxControllerTest, OnlyOkGivesTheEnteredText)
{
    rdtest::EnsureApplication();
    QWidget parent;
    parent.show();
    AnswerWhenShown(QStringLiteral("meeting room"), true);
    EXPECT_EQ(InputMessageBoxController::Ask(&parent, QStringLiteral("Name"), QStringLiteral("<b>Room</b>")),
              std::optional<QString>(QStringLiteral("meeting room")));
    AnswerWhenShown(QStringLiteral("ignored"), false);
    EXPECT_EQ(InputMessageBoxController::Ask(&parent, QStringLiteral("Name"), QStringLiteral("Room")), std::nullopt);

    InputMessageBoxController box(QStringLiteral("Title"), QStringLiteral("<b>Label</b>"));
    EXPECT_EQ(box.window()->windowTitle(), QStringLiteral("Title"));
    auto* label = box.window()->findChild<QLabel*>();
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    box.setResultText(QString(2000, QLatin1Char('x')));
    EXPECT_EQ(box.resultText().size(), InputMessageBoxController::kMaxLength);
}

} // namespace
} // namespace inputmessageboxtest
