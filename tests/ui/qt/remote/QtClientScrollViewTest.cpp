// The scroll view around the remote screen view: scaled, the view fills it; unscaled, the view
// keeps the image's size and scrolls; the view's widget is given back when the scroll view goes.
#include "ui/qt/remote/QtClientScrollView.h"

#include "ui/qt/TestApplication.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>
#include <QScrollArea>
#include <QWidget>

namespace {

TEST(QtClientScrollViewTest, ScaledFillsUnscaledScrollsAndTheDocumentIsGivenBack)
{
    rdtest::EnsureApplication();
    QWidget document;
    {
        rdgui::QtClientScrollView scrollView(&document);
        auto* area = static_cast<QScrollArea*>(scrollView.NativeWidget());
        area->resize(300, 200);
        area->show();
        QCoreApplication::processEvents();
        EXPECT_EQ(document.size(), QSize(300, 200));
        EXPECT_EQ(area->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);

        scrollView.ShowUnscaled({1280, 1024});
        QCoreApplication::processEvents();
        EXPECT_EQ(document.size(), QSize(1280, 1024));
        EXPECT_EQ(area->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
        EXPECT_EQ(scrollView.FrameSize().width, 300);

        scrollView.ShowScaled();
        QCoreApplication::processEvents();
        EXPECT_EQ(document.size(), QSize(300, 200));
    }
    EXPECT_EQ(document.parentWidget(), nullptr) << "the document outlives its scroll view";
}

} // namespace
