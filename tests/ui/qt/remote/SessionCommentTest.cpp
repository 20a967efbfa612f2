// The session comment popover (the console address for the session, closing on "about:close"
// only, the mediator told while it is shown) and the button whose disabled title keeps its
// colours.
#include "ui/qt/remote/SessionCommentViewController.h"

#include "core/PercentEncoding.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"
#include "support/TestUserSettings.h"
#include "ui/qt/kit/IHostedWebView.h"
#include "ui/qt/kit/RDDisabledButtonCell.h"
#include "ui/remote/ClientViewMediator.h"

#include "ui/qt/TestApplication.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPushButton>
#include <QWidget>

#include <memory>
#include <vector>

namespace sessioncommenttest {
namespace {

using rdgui::IHostedWebView;
using rdgui::SessionCommentViewController;

// A web view that keeps its callbacks, so that a test can play the page's requests.
class ScriptedWebView : public IHostedWebView {
public:
    explicit ScriptedWebView(Callbacks callbacks) : callbacks(std::move(callbacks)) {}
    QWidget* widget() const override { return page.get(); }
    void load(const QUrl& url) override { loads.push_back(url); }
    void disableScrollElasticity() override { ++elasticityOff; }

    Callbacks callbacks;
    std::unique_ptr<QWidget> page = std::make_unique<QWidget>();
    std::vector<QUrl> loads;
    int elasticityOff = 0;
};

class SessionCommentTest : public testing::Test {
protected:
    SessionCommentTest()
    {
        rdtest::QtTestApplication::Ensure();
        rdshared::UserSettingsInstance.Set(settings);
        settings->SetProperty(L"Version", rdhelper::PropertyValue(std::wstring(L"15.3 beta")), false,
                              rdhelper::ChangedByUser);
        IHostedWebView::registerFactory([this](IHostedWebView::Callbacks callbacks) {
            auto view = std::make_unique<ScriptedWebView>(std::move(callbacks));
            web = view.get();
            return view;
        });
    }
    ~SessionCommentTest() override
    {
        IHostedWebView::registerFactory(nullptr);
        rdshared::UserSettingsInstance.Reset();
    }
    void SetConsole(int32_t row)
    {
        settings->SetProperty(rdshared::UserSettingsKeys::ConsoleUrlPrefix, rdhelper::PropertyValue(row), false,
                              rdhelper::ChangedByUser);
    }

    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    ScriptedWebView* web = nullptr;
};

TEST_F(SessionCommentTest, TheAddressIsTheConsolesCommentPageWithEachValueEncoded)
{
    const QString language = QString::fromStdWString(rdhelper::PercentEncodeWide(rdshared::GetUILanguage()));
    const auto address = [](const QString& guid) {
        return SessionCommentViewController::consoleUrlWithClientGUID(guid).toString(QUrl::FullyEncoded);
    };
    EXPECT_EQ(address("1a2b-3c4d.e_f~"), "https://console.rondelmark.invalid/sessioncomment?guid=1a2b-3c4d.e_f~&lng=" +
                                             language + "&version=15.3%20beta&platform=4096&viewtype=Windows");
    EXPECT_TRUE(address("{a&b=c d/é}").contains("guid=%7Ba%26b%3Dc%20d%2F%C3%A9%7D&"))
        << address("{a&b=c d/é}").toStdString();

    struct Case {
        int32_t setting;
        const char* host;
    };
    for (const Case& c : {Case{0, "console"}, Case{2, "console-test02"}, Case{12, "console-test12"},
                          Case{13, "console"}, Case{-1, "console"}}) {
        SetConsole(c.setting);
        EXPECT_EQ(SessionCommentViewController::consoleUrlWithClientGUID("g").host(),
                  QString(c.host) + ".rondelmark.invalid")
            << c.setting;
    }
}

TEST_F(SessionCommentTest, OnlyTheExactCloseAddressClosesThePopoverAndTheMediatorKnowsWhileItIsShown)
{
    const auto mediator = rdgui::ClientViewMediator::Create({}, nullptr, false);
    SessionCommentViewController comment("guid-1", mediator);
    QWidget* const page = comment.view();
    ASSERT_TRUE(web);
    EXPECT_EQ(page->size(), QSize(500, 400));
    ASSERT_EQ(web->loads.size(), 1u);
    EXPECT_EQ(web->loads[0], comment.targetURL());

    QWidget popover(nullptr, Qt::Popup);
    comment.setPopover(&popover);
    popover.show();
    EXPECT_TRUE(mediator->IsPopoverShown());

    web->callbacks.didFinishLoad(comment.targetURL());
    EXPECT_EQ(web->elasticityOff, 1);
    EXPECT_EQ(comment.selectedTabIdentifier(), "HostedBrowserTabBrowser");
    for (const char* other : {"about:closed", "about:close?now", "https://console.rondelmark.invalid/about:close",
                              "about:blank"})
        web->callbacks.willSendRequest(QUrl(other));
    EXPECT_TRUE(popover.isVisible());

    web->callbacks.willSendRequest(QUrl("about:close"));
    EXPECT_FALSE(popover.isVisible());
    EXPECT_FALSE(mediator->IsPopoverShown());
    EXPECT_EQ(comment.popover(), nullptr) << "a closed popover is let go";

    // The page closing its window closes a new popover as well.
    QWidget again(nullptr, Qt::Popup);
    again.show();
    comment.setPopover(&again);
    EXPECT_TRUE(mediator->IsPopoverShown());
    web->callbacks.windowCloseRequested();
    EXPECT_FALSE(again.isVisible());
    EXPECT_FALSE(mediator->IsPopoverShown());
}

TEST_F(SessionCommentTest, WithoutAWebEngineTheLeastViewStandsInAndReportsItsLoad)
{
    IHostedWebView::registerFactory(nullptr);
    SessionCommentViewController comment("guid-2", {});
    QWidget* const page = comment.view();
    ASSERT_TRUE(page);
    EXPECT_EQ(comment.selectedTabIdentifier(), "HostedBrowserTabBrowser");
    EXPECT_EQ(page->size(), QSize(500, 400));
}

TEST(DisabledButtonCellTest, ADisabledButtonDrawsItsColouredTitleUnchanged)
{
    rdtest::QtTestApplication::Ensure();
    const auto redPixels = [](QPushButton& button) {
        QPalette palette = button.palette();
        palette.setColor(QPalette::Active, QPalette::ButtonText, Qt::red);
        palette.setColor(QPalette::Inactive, QPalette::ButtonText, Qt::red);
        button.setPalette(palette);
        button.setEnabled(false);
        button.resize(160, 40);
        const QImage image = button.grab().toImage();
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                count += image.pixelColor(x, y) == QColor(Qt::red);
        return count;
    };
    rdgui::RDDisabledButtonCell cell("WWWW");
    QPushButton plain("WWWW");
    EXPECT_GT(redPixels(cell), 0);
    EXPECT_EQ(redPixels(plain), 0);
}

} // namespace
} // namespace sessioncommenttest
