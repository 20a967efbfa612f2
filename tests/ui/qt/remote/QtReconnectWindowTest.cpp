// The reconnect sheet as a window-modal dialog on the session window, ended only by its two codes.
#include "ui/qt/remote/QtReconnectWindow.h"

#include "ui/qt/TestApplication.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>

#include <memory>
#include <vector>

namespace {

TEST(ReconnectWindowTest, TheSheetIsWindowModalOnTheSessionWindowAndEndsOnlyWithItsTwoCodes)
{
    rdtest::QtTestApplication::Ensure();
    QMainWindow window;
    auto* content = new QWidget;
    window.setCentralWidget(content);
    window.show();
    int pressed = 0;
    rdgui::QtReconnectWindow sheet(content, [&] { ++pressed; });
    QDialog* const dialog = sheet.dialog();
    EXPECT_EQ(dialog->parentWidget(), &window);
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet.progressIndicator()->maximum(), 0) << "busy";

    sheet.Show();
    EXPECT_TRUE(dialog->isVisible());
    dialog->reject();
    EXPECT_TRUE(dialog->isVisible()) << "Escape does not end it";
    sheet.closeButton()->click();
    EXPECT_EQ(pressed, 1);
    sheet.Close(1);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), 1);

    sheet.Show();
    sheet.Close(-1000);
    EXPECT_EQ(dialog->result(), -1000);
}

TEST(ReconnectWindowTest, TheCloseButtonEndsTheSheetEvenWhenItsHandlerLetsTheControllerGo)
{
    rdtest::QtTestApplication::Ensure();
    rdgui::QtReconnectWindow::Register();
    QMainWindow window;
    auto* content = new QWidget;
    window.setCentralWidget(content);
    window.show();
    auto controller = std::make_shared<rdgui::ReconnectWindowController>(content);
    std::vector<int> codes;
    controller->BeginSheet([&](int code) {
        codes.push_back(code);
        controller.reset();
    });
    auto* const dialog = window.findChild<QDialog*>();
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->isVisible());
    dialog->findChild<QPushButton*>()->click();
    EXPECT_EQ(codes, std::vector<int>{1});
    EXPECT_FALSE(controller);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(window.findChild<QDialog*>(), nullptr) << "the dialog went with its view";
    rdgui::IReconnectWindowView::RegisterFactory(nullptr);
}

} // namespace
