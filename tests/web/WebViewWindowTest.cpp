// The browser window on the real engine, offscreen: the service page's internal requests answered
// in-process over the web channel and never sent; 403 for another origin's page, for a sub-frame
// of one and for a caller without the window's token; the main frame kept on its origins; cookies
// per window and no third-party ones; JavaScript calls by dotted name; the filtered context menu;
// and the hosted web view's reports.
#include "ui/browser/HttpRequestDispatcher.h"
#include "ui/browser/JSONResponse.h"
#include "ui/qt/browser/JavaScriptCaller.h"
#include "ui/qt/browser/WebViewPage.h"
#include "ui/qt/browser/WebViewSession.h"
#include "ui/qt/browser/WebViewWindowController.h"
#include "ui/qt/kit/WebEngineHostedWebView.h"
#include "ui/qt/remote/SessionCommentViewController.h"

#include "core/TextConversion.h"
#include "settings/RDUserDefaults.h"
#include "settings/RDUserDefaultsResolver.h"
#include "settings/UserSettingsKeys.h"
#include "support/TestUserSettings.h"
#include "ui/qt/browser/CertificateTrust.h"
#include "support/FakeHttpServer.h"
#include "support/TestTlsAuthority.h"
#include "web/WebTestApplication.h"

#include <gtest/gtest.h>

#include <QMenu>
#include <QMouseEvent>
#include <QWebEngineView>
#include <QWebEngineProfile>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace rdgui::BrowserUI {
namespace {

::testing::Environment* const kApplication = ::testing::AddGlobalTestEnvironment(new rdtest::WebTestApplication);

using rdtest::HttpAnswer;
using rdtest::HttpRequestRecord;

// Names the charset and adds a doctype, so that a bare fragment is parsed as a whole document in
// standards mode.
HttpAnswer Html(const std::string& body)
{
    HttpAnswer answer;
    answer.headers = {{"Content-Type", "text/html; charset=utf-8"}};
    answer.body = "<!doctype html><html><head><title>t</title></head><body>" + body + "</body></html>";
    return answer;
}

// Two HTTPS origins of the test authority: the service and another one.
struct Servers {
    // A sub-frame of the other origin: it tries an internal command, sets a cookie and tells its
    // parent what it got.
    static HttpAnswer Serve(const HttpRequestRecord& request, const std::string& otherOrigin)
    {
        // Has to come before the prefix test below: "/framed" begins with "/frame" as well and
        // would otherwise be served as the frame itself.
        if (request.target == "/framed")
            return Html("<iframe src='" + otherOrigin + "/frame'></iframe>");
        // A prefix test, not equality, because a test reloads the frame as "/frame?again".
        if (request.target.rfind("/frame", 0) == 0)
            return Html("<script>document.cookie = 'third=1; SameSite=None; Secure';"
                        "fetch('/rondelmark_internal/cloudstorage/GetAuthentications.cmd').then(function (r) {"
                        " parent.postMessage({status: r.status, cookie: document.cookie}, '*'); },"
                        " function (e) { parent.postMessage({status: 'failed ' + e, cookie: document.cookie}, '*'); });"
                        "</script>");
        // The answer for any other path, "/picker", "/page" and "/Rondelmark_internal/x" among
        // them, so such a request ends in status 200. The right-click test looks up the paragraph
        // by its id.
        return Html("<p id='text'>Some text to select.</p><a id='link' href='/other'>A link</a>");
    }

    // Declared before the service, whose handler asks this server for its port. Members are built
    // in this order and destroyed in reverse, so the port can be read for as long as the service
    // answers.
    rdtest::FakeHttpServer other{[](const HttpRequestRecord& r) { return Serve(r, ""); },
                                 rdtest::TestTlsAuthority::Shared().Server()};
    // The handler keeps a pointer to this Servers object, so the object must stay where it was
    // built. The other origin is worked out at each request, not when the server is made.
    rdtest::FakeHttpServer service{[this](const HttpRequestRecord& r) { return Serve(r, OtherOrigin()); },
                                   rdtest::TestTlsAuthority::Shared().Server()};

    // Different ports are enough for two origins, but the port plays no part in what counts as one
    // site for cookies. That is why the host names differ too, although both lead to this machine.
    std::string ServiceOrigin() const { return "https://127.0.0.1:" + std::to_string(service.Port()); }
    // Another site as well, so that its cookies in a frame of the service are third-party ones.
    std::string OtherOrigin() const { return "https://localhost:" + std::to_string(other.Port()); }

    // Looks at both servers, since a relative address fetched by a page or frame of the other
    // origin would go to that one. The search is case-sensitive, so the deliberately unclaimed
    // "/Rondelmark_internal/x" does not count.
    bool AnyInternalRequestSent() const
    {
        for (const auto* server : {&service, &other})
            for (const auto& request : server->Requests())
                if (request.target.find("rondelmark_internal") != std::string::npos)
                    return true;
        return false;
    }
};

// Records the commands that reach it and answers them as the cloud-storage commands do.
class CommandFactory : public IHttpRequestHandlerFactory {
public:
    // Holds its factory by reference, so the factory must outlive the handler; TestController
    // keeps it in a shared pointer for its own lifetime.
    class Selected : public JSONResponsePostRequestHandler {
    public:
        Selected(const SRequestInfo& request, CommandFactory& owner) : JSONResponsePostRequestHandler(request), m_owner(owner) {}

    protected:
        int CreateJSONResponse(const SRequestInfo& request, JSONResponse& response) override
        {
            m_owner.bodies.push_back(rdhelper::ByteArrayTupleToString(request.body));
            m_owner.contentTypes.push_back(rdhelper::WStringToUtf8(request.contentType));
            // Only the result is set, which is why the page receives {"result":"Success"} with no
            // "content" member.
            response.result = ModuleConnectorOperationResult::Success;
            return 200;
        }

    private:
        CommandFactory& m_owner;
    };

    // The path arrives without the two segments above it but with its leading slash.
    // "/Unknown.cmd" is registered for this factory as well and still gets an empty pointer, which
    // gives the tests a command that is routed but has no handler.
    std::shared_ptr<IHttpRequestHandler> CreateHandler(const wchar_t* path, const SRequestInfo& request) override
    {
        const std::wstring command = path;
        if (command == L"/FilesSelected.cmd")
            return std::make_shared<Selected>(request, *this);
        if (command == L"/GetAuthentications.cmd")
            return std::make_shared<AuthDataResponseHandler>(request, L"[{\"provider\":\"box\"}]");
        return {};
    }

    // Doubles as a count of the FilesSelected commands that got through: the tests read its size
    // to show that a refused request never reached the handler.
    std::vector<std::string> bodies;
    std::vector<std::string> contentTypes;
};

// Routes in three steps, as the program's commands are addressed: the root takes
// "/rondelmark_internal", the next level "/cloudstorage", and the last one picks the factory by
// command. Every window of a test shares this controller, so their commands end up in the same
// factory.
class TestController : public IBrowserUIController {
public:
    TestController()
    {
        // The factory and the root are declared further down but have their own initialisers, so
        // both exist by the time this body runs.
        auto internal = std::make_shared<CHttpRequestDispatcher>();
        auto commands = std::make_shared<CHttpRequestToHandlerDispatcher>();
        for (const wchar_t* path : {L"/FilesSelected.cmd", L"/GetAuthentications.cmd", L"/Unknown.cmd"})
            commands->AddHandlerFactory(path, factory);
        internal->AddSubDispatcher(L"/cloudstorage", commands);
        root->AddSubDispatcher(L"/rondelmark_internal", internal);
    }

    // Returns a reference, so the string has to be a member. It stays empty: the windows here load
    // the rootURL of their session.
    const std::wstring& GetStartPath() override { return m_startPath; }
    std::shared_ptr<IJavaScriptBridge> GetJavaScriptBridge() override { return {}; }
    std::shared_ptr<CHttpRequestDispatcher> GetRequestDispatcher() override { return root; }
    void Init() override {}

    std::shared_ptr<CommandFactory> factory = std::make_shared<CommandFactory>();
    std::shared_ptr<CHttpRequestDispatcher> root = std::make_shared<CHttpRequestDispatcher>();

private:
    std::wstring m_startPath;
};

// Gives each test its own servers, settings and controller, so request logs and recorded commands
// start empty. The members are built in the order they are declared. At the end TearDown releases
// the windows first, then the destructor resets the process-wide settings, and the servers go last
// of these.
class WebViewWindowTest : public ::testing::Test {
protected:
    // A window of the service, shown, that loads the path of the given origin.
    std::shared_ptr<WebViewWindowController> Open(const std::string& origin, const std::string& path,
                                                  QStringList allowed = {})
    {
        auto session = std::make_shared<WebViewSession>(controller);
        // Stays the service's origin even when the page comes from the other server; that
        // difference is what the 403 test relies on.
        session->serviceOrigin = QString::fromStdString(servers.ServiceOrigin());
        session->claimedSegment = QStringLiteral("rondelmark_internal");
        // Further origins the main frame may load. Left empty, the window stays on the service, as
        // the navigation test shows.
        session->allowedOrigins = std::move(allowed);
        session->trustedAuthorityFile = QString::fromStdString(rdtest::TestTlsAuthority::Shared().AuthorityFile().string());
        session->rootURL = QUrl(QString::fromStdString(origin + path));
        session->windowWillCloseHandler = [this] { ++closeHandlerRuns; };
        auto window = std::make_shared<WebViewWindowController>(session);
        // Gives the window a reference to itself, which keeps it alive after a test drops its own
        // pointer. Closing the window or passing null in TearDown ends that.
        window->setInstance(window);
        // Kept weakly, so that this list does not hold up the release that the closing test waits
        // for.
        m_windows.push_back(window);
        window->showBrowserWindow();
        QWebEnginePage& page = Page(*window);
        // Both conditions are needed: the blank document a view starts with may report "complete"
        // too, so the address has to match first.
        EXPECT_TRUE(rdtest::ProcessEventsUntil([&] {
            return page.url().toString().toStdString() == origin + path &&
                   rdtest::RunScript(page, "document.readyState").toString() == "complete";
        })) << page.url().toString().toStdString();
        return window;
    }

    static QWebEnginePage& Page(WebViewWindowController& window) { return *window.webView()->page(); }

    // Runs the script, which must set window.rdResult, and waits for that value.
    static QVariant Result(WebViewWindowController& window, const QString& script)
    {
        // Clears the value in the same run, so an answer left by an earlier call cannot be taken
        // for this one. Null means "not yet" to the wait, so a script must set something else; if
        // it does not, the wait ends after 30 seconds and the caller's comparison gets an empty
        // value.
        rdtest::RunScript(Page(window), QStringLiteral("window.rdResult = null; ") + script);
        return rdtest::WaitForScriptValue(Page(window), QStringLiteral("window.rdResult"));
    }

    WebViewWindowTest()
    {
        // The process-wide settings are replaced before any window is opened, and the defaults are
        // resolved from the same object, so both views of the settings agree during a test.
        rdshared::UserSettingsInstance.Set(settings);
        defaults->addSettingsResolver(rdhelper::RDUserDefaultsResolver::userDefaultsResolverWithSettings(settings));
    }
    ~WebViewWindowTest() override
    {
        rdhelper::RDUserDefaults::resetRDUserDefaults();
        rdshared::UserSettingsInstance.Reset();
    }

    // Windows the test left open go with it, before the engine does.
    void TearDown() override
    {
        // Locking gives null for a window that has already gone. For the others the local pointer
        // holds the window through the call, so it is destroyed after setInstance has returned and
        // not in the middle of it.
        for (const auto& kept : m_windows)
            if (const auto window = kept.lock())
                window->setInstance(nullptr);
    }

    const std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    // The user defaults live while something holds them.
    const std::shared_ptr<rdhelper::RDUserDefaults> defaults = rdhelper::RDUserDefaults::rdUserDefaults();
    // Declared before the controller and the window list, so the servers are still running while
    // those are destroyed.
    Servers servers;
    std::shared_ptr<TestController> controller = std::make_shared<TestController>();
    int closeHandlerRuns = 0;

private:
    std::vector<std::weak_ptr<WebViewWindowController>> m_windows;
};

TEST_F(WebViewWindowTest, TheServicePagesCommandsAreAnsweredInProcessAndNeverSent)
{
    const auto window = Open(servers.ServiceOrigin(), "/picker");
    // fetch with a JSON body, and XMLHttpRequest.
    EXPECT_EQ(Result(*window, "fetch('/rondelmark_internal/cloudstorage/FilesSelected.cmd', {method: 'POST',"
                              " headers: {'Content-Type': 'application/json'}, body: '[{\"name\":\"a\"}]'})"
                              ".then(r => r.text().then(t => window.rdResult = r.status + ' ' +"
                              " r.headers.get('Content-Type') + ' ' + t))")
                  .toString()
                  .toStdString(),
              "200 application/json {\"result\":\"Success\"}");
    // Stops the test here on a wrong count, as the next two lines read element 0.
    ASSERT_EQ(controller->factory->bodies.size(), 1u);
    EXPECT_EQ(controller->factory->bodies[0], "[{\"name\":\"a\"}]");
    EXPECT_EQ(controller->factory->contentTypes[0], "application/json");
    EXPECT_EQ(Result(*window, "const x = new XMLHttpRequest(); x.onload = () => window.rdResult = x.status + ' ' +"
                              " x.responseText; x.open('GET', '/rondelmark_internal/cloudstorage/GetAuthentications.cmd');"
                              " x.send();")
                  .toString()
                  .toStdString(),
              "200 {\"result\":\"Success\",\"content\":[{\"provider\":\"box\"}]}");
    // A command without a handler fails as a network error would; a segment in another case is not
    // claimed and goes to the server.
    EXPECT_EQ(Result(*window, "fetch('/rondelmark_internal/cloudstorage/Unknown.cmd').then(r => window.rdResult ="
                              " 'answered', e => window.rdResult = 'failed')")
                  .toString(),
              "failed");
    // A body of the bound arrives whole; one past it is refused before anything dispatches it.
    for (const int extra : {0, 1}) {
        // Each "x" is one byte, so the two rounds send 1048576 bytes, answered with 200, and
        // 1048577 bytes, answered with 413.
        EXPECT_EQ(Result(*window, QStringLiteral("fetch('/rondelmark_internal/cloudstorage/FilesSelected.cmd', {method:"
                                                 " 'POST', body: 'x'.repeat(1024 * 1024 + %1)}).then(r => window.rdResult"
                                                 " = r.status)")
                                      .arg(extra))
                      .toInt(),
                  extra ? 413 : 200);
    }
    // One body from the first fetch and one from the round at the bound: the round past it left
    // nothing behind.
    ASSERT_EQ(controller->factory->bodies.size(), 2u);
    EXPECT_EQ(controller->factory->bodies[1], std::string(1024 * 1024, 'x'));
    // The 200 is the service's ordinary page, which it gives for any path it does not know.
    EXPECT_EQ(Result(*window, "fetch('/Rondelmark_internal/x').then(r => window.rdResult = r.status)").toInt(), 200);
    EXPECT_FALSE(servers.AnyInternalRequestSent());
    // Reaching the bridge past the routing, without the window's token, gets 403.
    EXPECT_EQ(Result(*window, "new QWebChannel(qt.webChannelTransport, c => c.objects.rondelmarkInternal.request("
                              "'', 'GET', location.origin + '/rondelmark_internal/cloudstorage/GetAuthentications.cmd',"
                              " '', '', a => window.rdResult = a.status))")
                  .toInt(),
              403);
}

TEST_F(WebViewWindowTest, AnotherOriginsPageAndASubFrameOfOneGet403AndSetNoCookie)
{
    const auto framed = Open(servers.ServiceOrigin(), "/framed");
    // The frame has posted its first message while the page was loading, perhaps before anyone
    // listened. Changing its address once the listener is in place makes it run again. "403 []"
    // means the command was refused and the cookie, though marked SameSite=None and Secure, was
    // not kept.
    EXPECT_EQ(Result(*framed, "window.addEventListener('message', e => window.rdResult = e.data.status + ' [' +"
                              " e.data.cookie + ']'); document.querySelector('iframe').src += '?again';")
                  .toString()
                  .toStdString(),
              "403 []")
        << servers.other.Requests().size();

    // The other origin is allowed for the main frame, so its page does load; being allowed to load
    // still gives no right to the commands.
    const auto other = Open(servers.OtherOrigin(), "/page", {QString::fromStdString(servers.OtherOrigin())});
    for (const char* command : {"FilesSelected.cmd", "GetAuthentications.cmd"}) {
        EXPECT_EQ(Result(*other, QStringLiteral("fetch('/rondelmark_internal/cloudstorage/%1', {method: 'POST', body: '[]'})"
                                                ".then(r => window.rdResult = r.status)")
                                     .arg(QLatin1String(command)))
                      .toInt(),
                  403)
            << command;
    }
    // Refused before a handler saw them, and not passed on to the network either, where the
    // relative address would have led to the other server.
    EXPECT_TRUE(controller->factory->bodies.empty());
    EXPECT_FALSE(servers.AnyInternalRequestSent());
}

TEST_F(WebViewWindowTest, TheMainFrameStaysOnItsOriginsAndEachWindowKeepsItsOwnCookies)
{
    // Both windows load the same address, so nothing but their profiles can keep the cookies
    // apart.
    const auto first = Open(servers.ServiceOrigin(), "/picker");
    const auto second = Open(servers.ServiceOrigin(), "/picker");
    EXPECT_NE(first->profile(), second->profile());
    EXPECT_TRUE(first->profile()->isOffTheRecord());
    EXPECT_EQ(Result(*first, "document.cookie = 'mine=1; Secure'; window.rdResult = document.cookie").toString(), "mine=1");
    // The brackets tell an empty cookie from a script that gave no result: without them both would
    // read as an empty string.
    EXPECT_EQ(Result(*second, "window.rdResult = '[' + document.cookie + ']'").toString(), "[]");

    // Taken before the attempt, so that the comparison at the end shows whether the navigation
    // produced a request, even one the page never displayed.
    const std::size_t before = servers.other.Requests().size();
    rdtest::RunScript(Page(*first), QString::fromStdString("location.href = '" + servers.OtherOrigin() + "/away'"));
    // The same page keeps answering, and the other origin never heard of it.
    EXPECT_EQ(Result(*first, "fetch('/picker').then(() => window.rdResult = location.pathname)").toString(), "/picker");
    EXPECT_EQ(servers.other.Requests().size(), before);
}

TEST_F(WebViewWindowTest, JavaScriptCallsTakeTheirArgumentsAsStringsAndFailWithoutAValue)
{
    const auto window = Open(servers.ServiceOrigin(), "/picker");
    // Three kinds of function: echo returns true, nothing returns undefined and top1 returns a
    // number. They show that a call succeeds by giving a value, not merely by running without an
    // error.
    rdtest::RunScript(Page(*window), "window.app = {inner: {echo: function (a, b) { window.rdEcho = a + '|' + b;"
                                     " return true; }}, nothing: function () {}}; window.top1 = () => 1;");
    // Turns the asynchronous call into a plain one by running the event loop until the callback
    // has stored its result.
    const auto call = [&](std::wstring name, std::vector<std::wstring> arguments) {
        std::optional<JavaScriptResult> result;
        window->webViewDataSource()->javaScriptCaller()->CallJavaScript({std::move(name), std::move(arguments)},
                                                                      [&](const JavaScriptResult& r) { result = r; });
        rdtest::ProcessEventsUntil([&] { return result.has_value(); });
        // 99 is a code that no check below expects, so a callback that never came fails the test
        // and does not pass as success or as an ordinary error.
        return result.value_or(JavaScriptResult{{}, 99, L"none"});
    };
    // The arguments hold quotes, a bracket, a comment sign and a backslash, which would break out
    // of a call pasted together as text. The echo read back next has to match them character for
    // character.
    EXPECT_EQ(call(L"app.inner.echo", {L"');alert(1);//", L"\"b\\"}).errorCode, 0);
    EXPECT_EQ(rdtest::RunScript(Page(*window), "window.rdEcho").toString().toStdString(), "');alert(1);//|\"b\\");
    EXPECT_EQ(call(L"top1", {}).errorCode, 0);
    const JavaScriptResult nothing = call(L"app.nothing", {L"x"});
    EXPECT_EQ(nothing.errorCode, -1);
    // The text names the function as it was asked for and shows the arguments as a JSON array.
    EXPECT_EQ(nothing.errorText, L"WebViewWindowController::callJavaScript 'app.nothing' failed with arguments [\"x\"]");
    EXPECT_EQ(call(L"missing.fn", {}).errorCode, -1);
    EXPECT_EQ(call(L"", {}).errorCode, -1);
}

TEST_F(WebViewWindowTest, AShownWindowStaysOutOfTheCaptureUntilItHasClosed)
{
    auto window = Open(servers.ServiceOrigin(), "/picker");
    const int32_t id = window->dontGrabThisWindow().GetWindowID();
    EXPECT_NE(id, 0);
    // Reads the stored list afresh at each call, so it can be asked before and after the close. A
    // missing list counts as not listed.
    const auto listed = [&] {
        const auto list = defaults->arrayForKey(DontGrabThisWindow::kListKey);
        return list && std::any_of(list->begin(), list->end(), [&](const auto& v) { return v.IsNumber() && v.IntValue() == id; });
    };
    EXPECT_TRUE(listed());
    const std::weak_ptr<WebViewWindowController> kept = window;
    // Held apart from the window, so that it can still be called once the window is gone.
    const std::shared_ptr<JavaScriptCaller> caller = window->webViewDataSource()->javaScriptCaller();
    window.reset();
    // The test's own pointer has just been dropped; the lock succeeds because the window still
    // holds itself.
    kept.lock()->window()->close();
    // The handler and the release come after the close, on the main thread.
    EXPECT_EQ(closeHandlerRuns, 0);
    EXPECT_FALSE(kept.expired());
    EXPECT_TRUE(rdtest::ProcessEventsUntil([&] { return kept.expired(); }));
    EXPECT_EQ(closeHandlerRuns, 1);
    EXPECT_FALSE(listed());
    // Calls after the window has gone fail quietly.
    std::optional<JavaScriptResult> result;
    // No event loop runs between the call and the check, so the callback has to come before
    // CallJavaScript returns. The code is 0, unlike the -1 of a call that fails on a live page.
    caller->CallJavaScript({L"top1", {}}, [&](const JavaScriptResult& r) { result = r; });
    ASSERT_TRUE(result);
    EXPECT_EQ(result->errorCode, 0);
}

// A right click on selected text, as a person makes it: the menu that opens keeps copying and
// offers none of the refused entries.
TEST_F(WebViewWindowTest, ARightClickOnSelectedTextOpensTheFilteredMenu)
{
    const auto window = Open(servers.ServiceOrigin(), "/picker");
    QWebEnginePage& page = Page(*window);
    // Selects the paragraph and, as the value of its last expression, gives the paragraph's
    // centre. The numbers are CSS pixels of the viewport and serve as widget positions, which fits
    // a page that is not zoomed.
    const QVariantList centre = rdtest::RunScript(page, "const text = document.getElementById('text');"
                                                        " getSelection().selectAllChildren(text);"
                                                        " const box = text.getBoundingClientRect();"
                                                        " [box.left + box.width / 2, box.top + box.height / 2]")
                                    .toList();
    ASSERT_EQ(centre.size(), 2);
    // The engine takes mouse input in a child widget that the view names as its focus proxy;
    // events sent to the view itself would not reach the page.
    QWidget* const surface = window->webView()->focusProxy();
    ASSERT_TRUE(surface);
    const QPointF at(centre[0].toDouble(), centre[1].toDouble());
    // The press lists the right button among those held down and the release lists none, as Qt
    // reports a real click.
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent click(type, at, surface->mapToGlobal(at), Qt::RightButton,
                          type == QEvent::MouseButtonPress ? Qt::RightButton : Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(surface, &click);
    }
    // The engine first has to find out what lies under the pointer, so the menu appears some time
    // after the events were sent.
    ASSERT_TRUE(rdtest::ProcessEventsUntil([&] { return window->webView()->lastContextMenu() != nullptr; }));
    QMenu* const menu = window->webView()->lastContextMenu();
    const QList<QAction*> entries = menu->actions();
    // The page hands out one QAction for each web action, so looking for the pointer is enough to
    // recognise an entry.
    EXPECT_TRUE(entries.contains(page.action(QWebEnginePage::Copy)));
    for (const auto refused : {QWebEnginePage::Back, QWebEnginePage::Forward, QWebEnginePage::Reload,
                               QWebEnginePage::ViewSource, QWebEnginePage::SavePage, QWebEnginePage::InspectElement})
        EXPECT_FALSE(entries.contains(page.action(refused))) << refused;
    menu->close();
}

TEST(WebViewContextMenuTest, TheMenuKeepsOnlyEntriesThatNeitherOpenDownloadCopyLinksNavigateNorInspect)
{
    QWebEngineProfile profile;
    // Built after its profile and so destroyed before it, as Qt requires of a page.
    QWebEnginePage page(&profile);
    QMenu menu;
    // Offers the filter every action the page has, not just those of a typical menu; numbers
    // without an action are skipped.
    for (int action = 0; action < QWebEnginePage::WebActionCount; ++action) {
        if (QAction* entry = page.action(QWebEnginePage::WebAction(action)))
            menu.addAction(entry);
        // The separators stand between entries of which many will go, so the filter has leading,
        // trailing and doubled ones to clear up. Action 0 is Back, which is refused, and leaves
        // the separator after it at the top.
        if (action % 5 == 0)
            menu.addSeparator();
    }
    WebView::FilterContextMenu(menu, page);
    std::vector<QWebEnginePage::WebAction> kept;
    // Translates the surviving entries back into action numbers by comparing pointers; separators
    // match none and drop out.
    for (QAction* entry : menu.actions()) {
        for (int action = 0; action < QWebEnginePage::WebActionCount; ++action)
            if (entry == page.action(QWebEnginePage::WebAction(action)))
                kept.push_back(QWebEnginePage::WebAction(action));
    }
    for (const auto refused :
         {QWebEnginePage::OpenLinkInNewWindow, QWebEnginePage::OpenLinkInNewTab, QWebEnginePage::OpenLinkInThisWindow,
          QWebEnginePage::CopyLinkToClipboard, QWebEnginePage::DownloadLinkToDisk, QWebEnginePage::CopyImageToClipboard,
          QWebEnginePage::DownloadImageToDisk, QWebEnginePage::DownloadMediaToDisk, QWebEnginePage::Back,
          QWebEnginePage::Forward, QWebEnginePage::Stop, QWebEnginePage::Reload, QWebEnginePage::ViewSource,
          QWebEnginePage::SavePage, QWebEnginePage::InspectElement})
        EXPECT_EQ(std::count(kept.begin(), kept.end(), refused), 0) << refused;
    // Exactly one, so that an entry the filter lost and one it doubled both fail.
    for (const auto stays : {QWebEnginePage::Copy, QWebEnginePage::Cut, QWebEnginePage::Paste, QWebEnginePage::SelectAll})
        EXPECT_EQ(std::count(kept.begin(), kept.end(), stays), 1) << stays;
    // No separator at either end or twice in a row.
    const auto entries = menu.actions();
    // The calls to first and last below need a list that is not empty.
    ASSERT_FALSE(entries.isEmpty());
    EXPECT_FALSE(entries.first()->isSeparator());
    EXPECT_FALSE(entries.last()->isSeparator());
    for (qsizetype i = 1; i < entries.size(); ++i)
        EXPECT_FALSE(entries[i]->isSeparator() && entries[i - 1]->isSeparator());
}

// The session comment popover on the engine: its console page loads (the browser content is then
// shown), and it closes on exactly "about:close", which the page's own navigation names.
TEST(WebEngineHostedWebViewTest, TheCommentPopoverShowsItsPageAndClosesOnExactlyTheCloseAddress)
{
    rdtest::FakeHttpServer server(
        [](const HttpRequestRecord& request) {
            // The picture makes the page request something besides itself, and the link carries
            // the close address as a navigation of the page's own.
            if (request.target == "/console")
                return Html("<img src='/picture.png'><a id='close' href='about:close'>Close</a>");
            // The picture gets an empty page as well; the test looks only at its address being
            // reported, not at an image.
            return Html("");
        },
        rdtest::TestTlsAuthority::Shared().Server());
    const auto settings = std::make_shared<rdtest::TestUserSettings>();
    // This view is not opened with a WebViewSession that could name the authority's file, so the
    // user setting supplies it, and is in place before the view is made.
    settings->SetValue(kWebAuthoritySetting,
                       rdhelper::Utf8ToWString(rdtest::TestTlsAuthority::Shared().AuthorityFile().string()), true,
                       rdhelper::ChangedByUser);
    rdshared::UserSettingsInstance.Set(settings);
    // Installs the process-wide factory for hosted web views, so it comes before the controller
    // that needs such a view.
    WebEngineHostedWebView::Register();
    const std::string console = "https://127.0.0.1:" + std::to_string(server.Port()) + "/console";

    SessionCommentViewController controller(QStringLiteral("guid"), {});
    std::vector<std::string> requests;
    // The controller's own callback does the closing, so the wrapper below keeps it and calls it
    // after recording the address. Replacing it outright would leave the popover open. The wrapper
    // is in place before the target address is set, so that the first load is recorded too.
    const auto closing = controller.willLoadCallback;
    controller.willLoadCallback = [&](const QUrl& url) {
        requests.push_back(url.toString(QUrl::FullyEncoded).toStdString());
        closing(url);
    };
    controller.setTargetURL(QUrl(QString::fromStdString(console)));
    QWidget popover(nullptr, Qt::Popup);
    popover.resize(SessionCommentViewController::kViewWidth, SessionCommentViewController::kViewHeight);
    controller.view()->setParent(&popover);
    controller.setPopover(&popover);
    popover.show();
    // Shows that the registered factory supplied the engine's view; the scripts below need its
    // page.
    auto* const view = qobject_cast<QWebEngineView*>(controller.view());
    ASSERT_TRUE(view);
    EXPECT_TRUE(rdtest::ProcessEventsUntil([&] {
        return controller.selectedTabIdentifier() == QLatin1String(SessionCommentViewController::kTabBrowser);
    }));
    ASSERT_FALSE(requests.empty());
    // The page itself is reported first, and the picture it pulls in is reported through the same
    // callback.
    EXPECT_EQ(requests.front(), console);
    EXPECT_NE(std::find(requests.begin(), requests.end(), "https://127.0.0.1:" + std::to_string(server.Port()) + "/picture.png"),
              requests.end());

    // Another "about:" address is told but closes nothing; the close address closes the popover.
    rdtest::RunScript(*view->page(), "location.href = 'about:closed'");
    // "about:closed" begins with "about:close", so a comparison by prefix would close the popover
    // here. The callback records the address and decides in one call, so once the address is in
    // the list the popover would already have been told to close.
    EXPECT_TRUE(rdtest::ProcessEventsUntil([&] { return std::count(requests.begin(), requests.end(), "about:closed") > 0; }));
    EXPECT_TRUE(popover.isVisible());
    rdtest::RunScript(*view->page(), "document.getElementById('close').click()");
    EXPECT_TRUE(rdtest::ProcessEventsUntil([&] { return !popover.isVisible(); }));
    // One click is reported once, and the earlier "about:closed" is not mistaken for it.
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "about:close"), 1);
    // The popover is a local object declared after the controller and so destroyed first; the
    // controller must let go of it before that.
    controller.setPopover(nullptr);
    // The factory and the settings belong to the whole process. This test has no fixture to put
    // them back, so it does so itself before the next one runs.
    IHostedWebView::registerFactory({});
    rdshared::UserSettingsInstance.Reset();
}

} // namespace
} // namespace rdgui::BrowserUI
