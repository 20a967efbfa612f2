// The file transfer's questions as window-modal boxes, offscreen: the overwrite question shows its
// four buttons in order with the default one at the right, each press answers its index, a box
// closed without a press answers none, a partner's name stays plain text, and the progress
// dialog's questions block the progress dialog.
#include "ui/qt/files/QtFileTransferSheet.h"

#include "ui/files/CFileTransferProcessDialog.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/qt/files/QtFileTransferProgressDialog.h"

#include "ui/qt/TestApplication.h"

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace qtfiletransfersheettest {
namespace {

using rdshared::IMessageBox;

class QtFileTransferSheetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        rdtest::EnsureApplication();
        rdgui::CMainThreadCall::SetLoop(loop);
        window.resize(600, 400);
        window.show();
    }
    void TearDown() override
    {
        loop->RunPending();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        rdgui::CMainThreadCall::SetLoop(nullptr);
    }

    // The overwrite question: skip, cancel, overwrite and overwrite all.
    std::shared_ptr<IMessageBox> OverwriteQuestion(QWidget* parent)
    {
        auto sheet = std::make_shared<rdgui::QtFileTransferSheet>(parent);
        sheet->SetTitle(rdshared::TextKey(L"IDS_CONFIRMATION"));
        sheet->SetMessage(L"%1% exists already.");
        sheet->SetReplacements({L"<b>a.bin</b> %2%"});
        sheet->SetDefaultButton(rdshared::TextKey(L"IDS_FT_BUTTON_SKIP"), {});
        sheet->SetAlternateButton(rdshared::TextKey(L"IDS_CANCEL"), {});
        sheet->SetOtherButton(rdshared::TextKey(L"IDS_FT_BUTTON_OVERWRITE"), {});
        sheet->SetMiscellaneousButton(rdshared::TextKey(L"IDS_FT_BUTTON_OVERWRITEALL"), {});
        return sheet;
    }
    // Runs the sheet's wait; the action sees the shown box on the way.
    static IMessageBox::MessageBoxButton Answer(IMessageBox& sheet, QWidget* parent,
                                                const std::function<void(QMessageBox&)>& action)
    {
        QTimer::singleShot(0, parent, [parent, action] {
            auto* box = parent->findChild<QMessageBox*>(QStringLiteral("FileTransferSheet"));
            ASSERT_NE(box, nullptr);
            action(*box);
        });
        return sheet.ShowModal();
    }
    static std::vector<QString> ButtonsLeftToRight(const QMessageBox& box)
    {
        std::vector<QPushButton*> buttons;
        for (QAbstractButton* button : box.buttons())
            buttons.push_back(static_cast<QPushButton*>(button));
        std::sort(buttons.begin(), buttons.end(), [](QPushButton* a, QPushButton* b) { return a->x() < b->x(); });
        std::vector<QString> names;
        for (QPushButton* button : buttons)
            names.push_back(button->text());
        return names;
    }

    const std::shared_ptr<rdgui::MainThreadLoop> loop = std::make_shared<rdgui::MainThreadLoop>();
    QWidget window;
};

TEST_F(QtFileTransferSheetTest, TheOverwriteQuestionBlocksItsWindowAndEachButtonGivesItsAnswer)
{
    for (const int index : {IMessageBox::DefaultButton, IMessageBox::AlternateButton, IMessageBox::OtherButton,
                            IMessageBox::MiscellaneousButton}) {
        SCOPED_TRACE(index);
        const auto sheet = OverwriteQuestion(&window);
        const auto answer = Answer(*sheet, &window, [this, index](QMessageBox& box) {
            EXPECT_TRUE(box.isVisible());
            EXPECT_EQ(box.parentWidget(), &window);
            EXPECT_EQ(box.windowModality(), Qt::WindowModal);
            EXPECT_EQ(box.windowTitle(), QStringLiteral("Confirmation"));
            EXPECT_EQ(box.textFormat(), Qt::PlainText);
            EXPECT_EQ(box.text(), QStringLiteral("<b>a.bin</b> %2% exists already."));
            EXPECT_EQ(ButtonsLeftToRight(box),
                      (std::vector<QString>{QStringLiteral("Overwrite all"), QStringLiteral("Overwrite"),
                                            QStringLiteral("Cancel"), QStringLiteral("Skip")}));
            EXPECT_EQ(box.defaultButton()->text(), QStringLiteral("Skip"));
            for (QAbstractButton* button : box.buttons()) {
                EXPECT_FALSE(button->icon().isNull()) << button->text().toStdString();
                EXPECT_FALSE(button->toolTip().isEmpty()) << button->text().toStdString();
            }
            box.findChild<QPushButton*>(QStringLiteral("button%1").arg(index))->click();
        });
        EXPECT_EQ(answer, index);
        EXPECT_FALSE(sheet->IsShown());
    }
}

TEST_F(QtFileTransferSheetTest, ABoxClosedWithoutAPressAnswersNone)
{
    const auto sheet = OverwriteQuestion(&window);
    EXPECT_EQ(Answer(*sheet, &window, [&sheet](QMessageBox&) { sheet->Close(); }), IMessageBox::NoButton);

    // Escape presses the cancel button where there is one.
    const auto cancellable = OverwriteQuestion(&window);
    cancellable->SetCancelButton(IMessageBox::AlternateButton);
    EXPECT_EQ(Answer(*cancellable, &window,
                     [](QMessageBox& box) {
                         QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                         QApplication::sendEvent(&box, &escape);
                     }),
              IMessageBox::AlternateButton);
}

TEST_F(QtFileTransferSheetTest, TheProgressDialogsQuestionsBlockTheProgressDialog)
{
    rdgui::IFileTransferProcessDialogViewFactory::Set(
        std::make_shared<rdgui::QtFileTransferProgressDialogFactory>());
    const auto dialog = rdgui::CFileTransferProcessDialog::factory(
        L"Anna", rdgui::CFileTransferProcessDialog::DirectionDownload, 0, {});
    dialog->ShowDialog();
    const auto parent = dialog->GetSheetParent();
    ASSERT_NE(parent, nullptr);
    // Without a file transfer window it stands alone.
    QWidget* progress = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == QStringLiteral("FileTransferProgressDialog") && widget->isVisible())
            progress = widget;
    ASSERT_NE(progress, nullptr);

    const auto sheet = parent->NewSheet();
    sheet->SetMessage(L"Abort the running file operation?");
    sheet->SetDefaultButton(rdshared::TextKey(L"IDS_ABORT"), {});
    sheet->SetAlternateButton(rdshared::TextKey(L"IDS_CONTINUE"), {});
    EXPECT_EQ(Answer(*sheet, progress,
                     [progress](QMessageBox& box) {
                         EXPECT_EQ(box.parentWidget(), progress);
                         EXPECT_EQ(box.windowModality(), Qt::WindowModal);
                         box.findChild<QPushButton*>(QStringLiteral("button1"))->click();
                     }),
              IMessageBox::AlternateButton);

    dialog->CloseDialog();
    loop->RunPending();
    rdgui::IFileTransferProcessDialogViewFactory::Set(nullptr);
}

} // namespace
} // namespace qtfiletransfersheettest
