// The in-process request dispatch: which factory a path reaches and with what rest of the path, the
// handlers' bodies and JSON answers, and the URL layer's request record and answer.
#include "ui/browser/HttpRequestDispatcher.h"
#include "ui/browser/InternalRequest.h"
#include "ui/browser/JSONResponse.h"

#include "core/TextConversion.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <string>
#include <vector>

namespace rdgui::BrowserUI {
namespace {

// Answers "<name>:<path it was given>", so a test reads which factory served which rest.
class NamingFactory : public IHttpRequestHandlerFactory {
public:
    explicit NamingFactory(std::string name) : m_name(std::move(name)) {}

    std::shared_ptr<IHttpRequestHandler> CreateHandler(const wchar_t* path, const SRequestInfo&) override
    {
        auto body = std::make_shared<std::string>(m_name + ":" + rdhelper::WStringToUtf8(path));
        m_bodies.push_back(body);
        return std::make_shared<CByteBufferRequestHandler>(reinterpret_cast<const uint8_t*>(body->data()),
                                                           static_cast<uint32_t>(body->size()), L"text/plain", 200);
    }

private:
    std::string m_name;
    std::vector<std::shared_ptr<std::string>> m_bodies;
};

// root: "/a" -> handlers {"/b": A, "/Cancel.cmd": A, "/c/d": A} with sub "/s" -> handlers {"/t": S};
//       "a" -> handlers {"/b": B}; handlers of root's own are none (a plain dispatcher).
struct Tree {
    std::shared_ptr<CHttpRequestDispatcher> root = std::make_shared<CHttpRequestDispatcher>();
    std::shared_ptr<CHttpRequestToHandlerDispatcher> a = std::make_shared<CHttpRequestToHandlerDispatcher>();
    std::shared_ptr<CHttpRequestToHandlerDispatcher> s = std::make_shared<CHttpRequestToHandlerDispatcher>();
    std::shared_ptr<CHttpRequestToHandlerDispatcher> bare = std::make_shared<CHttpRequestToHandlerDispatcher>();

    Tree()
    {
        auto factoryA = std::make_shared<NamingFactory>("A");
        for (const wchar_t* path : {L"/b", L"/Cancel.cmd", L"/c/d", L"/s/t"})
            a->AddHandlerFactory(path, factoryA);
        a->AddHandlerFactory(L"/empty", nullptr);
        s->AddHandlerFactory(L"/t", std::make_shared<NamingFactory>("S"));
        bare->AddHandlerFactory(L"/b", std::make_shared<NamingFactory>("B"));
        a->AddSubDispatcher(L"/s", s);
        root->AddSubDispatcher(L"/a", a);
        root->AddSubDispatcher(L"a", bare);
    }

    std::string Serve(const wchar_t* path) const
    {
        const auto handler = root->Dispatch(path, SRequestInfo{});
        return handler ? ReadAnswer(handler.get()).body : "-";
    }
};

TEST(HttpRequestDispatcherTest, APathReachesTheFactoryOfItsSegmentsWithTheRestBelowIt)
{
    const Tree tree;
    EXPECT_EQ(tree.Serve(L"/a/b"), "A:/b");
    EXPECT_EQ(tree.Serve(L"/a/c/d"), "A:/c/d");
    // A segment without a leading slash, and "/a/" handing on "/".
    EXPECT_EQ(tree.Serve(L"a/b"), "B:/b");
    EXPECT_EQ(tree.Serve(L"/a/"), "-");
    // One segment never reaches a sub-dispatcher; "/" yields nothing.
    EXPECT_EQ(tree.Serve(L"/a"), "-");
    EXPECT_EQ(tree.Serve(L"/"), "-");
    EXPECT_EQ(tree.Serve(L""), "-");
    EXPECT_FALSE(tree.root->Dispatch(nullptr, SRequestInfo{}));
    // Exact, case-sensitive lookups at every level.
    EXPECT_EQ(tree.Serve(L"/a/Cancel.cmd"), "A:/Cancel.cmd");
    EXPECT_EQ(tree.Serve(L"/a/cancel.cmd"), "-");
    EXPECT_EQ(tree.Serve(L"/A/b"), "-");
    // A sub-dispatcher that serves the path wins over the table; the table serves what it does not.
    EXPECT_EQ(tree.Serve(L"/a/s/t"), "S:/t");
    tree.a->AddSubDispatcher(L"/s", std::make_shared<CHttpRequestToHandlerDispatcher>());
    EXPECT_EQ(tree.Serve(L"/a/s/t"), "A:/s/t");
    // An empty factory is kept and skipped.
    EXPECT_EQ(tree.Serve(L"/a/empty"), "-");
}

TEST(HttpRequestDispatcherTest, EntriesAddedAndReplacedWhileRequestsAreDispatchedLeaveTheServedPathsServed)
{
    const Tree tree;
    std::atomic<bool> done = false;
    std::thread registering([&] {
        for (int i = 0; i < 300; ++i) {
            tree.a->AddHandlerFactory(L"/p" + std::to_wstring(i), std::make_shared<NamingFactory>("P"));
            auto s = std::make_shared<CHttpRequestToHandlerDispatcher>();
            s->AddHandlerFactory(L"/t", std::make_shared<NamingFactory>("S"));
            tree.a->AddSubDispatcher(L"/s", s);
        }
        done = true;
    });
    int served = 0;
    while (!done || served < 100) {
        EXPECT_EQ(tree.Serve(L"/a/b"), "A:/b");
        EXPECT_EQ(tree.Serve(L"/a/s/t"), "S:/t");
        ++served;
    }
    registering.join();
    EXPECT_EQ(tree.Serve(L"/a/p299"), "P:/p299");
}

TEST(HttpRequestDispatcherTest, ADispatcherAddedToItselfIsRefusedWithTheRecursionLine)
{
    rdtest::LogCapture log;
    const Tree tree;
    tree.a->AddSubDispatcher(L"/s", tree.a);
    tree.a->AddSubDispatcher(L"/s", nullptr);
    EXPECT_EQ(tree.Serve(L"/a/s/t"), "S:/t");
    EXPECT_NE(log.Text().find("CHttpRequestDispatcher::AddSubDispatcher: can't add a dispatcher as its own "
                              "Sub-Dispatcher, would cause recursion"),
              std::string::npos);
}

TEST(HttpRequestDispatcherTest, AByteBufferIsReadInPiecesUntilDrained)
{
    const std::string bytes = "0123456789";
    CByteBufferRequestHandler handler(reinterpret_cast<const uint8_t*>(bytes.data()), 10, L"text/x", 201);
    uint8_t buffer[4] = {};
    EXPECT_EQ(handler.ReadData(nullptr, 4), 0u);
    EXPECT_EQ(handler.ReadData(buffer, 4), 4u);
    EXPECT_EQ(handler.ReadData(buffer, 4), 4u);
    EXPECT_EQ(handler.ReadData(buffer, 4), 2u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 2), "89");
    EXPECT_EQ(handler.ReadData(buffer, 4), 0u);
    const SResponseInfo info = handler.GetResponseInfo();
    EXPECT_EQ(info.statusCode, 201);
    EXPECT_EQ(info.mimeType, L"text/x");
    EXPECT_EQ(info.contentLength, 10u);
    EXPECT_FALSE(info.IsOk());

    CByteBufferRequestHandler empty(nullptr, 0, L"text/plain", 200);
    EXPECT_EQ(ReadAnswer(&empty).body, "");
    EXPECT_EQ(ReadAnswer(&empty).status, 200);
}

TEST(HttpRequestDispatcherTest, ToJsonWritesTheResultNameAndTheContentAsItStands)
{
    rdtest::LogCapture log;
    EXPECT_EQ(ToJSON({ModuleConnectorOperationResult::Success, L"[1,2]"}), L"{\"result\":\"Success\",\"content\":[1,2]}");
    EXPECT_EQ(ToJSON({ModuleConnectorOperationResult::TryLater, L""}), L"{\"result\":\"TryLater\"}");
    EXPECT_EQ(ToJSON({ModuleConnectorOperationResult::Error, L""}), L"{\"result\":\"Error\"}");
    EXPECT_EQ(ToJSON({static_cast<ModuleConnectorOperationResult>(7), L"{}"}), L"{\"result\":\"null\",\"content\":{}}");
    EXPECT_NE(log.Text().find("JSONResponse::ToJSON: ModuleConnectorOperationResult 7 not known."), std::string::npos);
}

// Answers what the test sets, and counts how often it was asked.
class ScriptedJsonHandler : public JSONResponsePostRequestHandler {
public:
    ScriptedJsonHandler(int status, std::wstring content)
        : JSONResponsePostRequestHandler(SRequestInfo{}), m_status(status), m_content(std::move(content)) {}
    int calls = 0;

protected:
    int CreateJSONResponse(const SRequestInfo&, JSONResponse& response) override
    {
        ++calls;
        response.result = ModuleConnectorOperationResult::TryLater;
        response.content = m_content;
        return m_status;
    }

private:
    int m_status;
    std::wstring m_content;
};

TEST(HttpRequestDispatcherTest, JsonHandlersAnswerJsonForStatus200AndNothingOtherwise)
{
    AuthDataResponseHandler auth(SRequestInfo{}, L"");
    const InternalAnswer empty = ReadAnswer(&auth);
    EXPECT_EQ(empty.status, 200);
    EXPECT_EQ(empty.mimeType, L"application/json");
    EXPECT_EQ(empty.body, "{\"result\":\"Success\"}");

    // Non-ASCII content arrives as UTF-8.
    AuthDataResponseHandler stored(SRequestInfo{}, L"[\"\u00e9\"]");
    EXPECT_EQ(ReadAnswer(&stored).body, "{\"result\":\"Success\",\"content\":[\"\xc3\xa9\"]}");

    ScriptedJsonHandler refused(404, L"[1]");
    const InternalAnswer answer = ReadAnswer(&refused);
    EXPECT_EQ(answer.status, 404);
    EXPECT_EQ(answer.mimeType, L"");
    EXPECT_EQ(answer.body, "");

    // Asking for the head again writes the body again and reads it from the start.
    ScriptedJsonHandler again(200, L"[2]");
    EXPECT_EQ(ReadAnswer(&again).body, "{\"result\":\"TryLater\",\"content\":[2]}");
    EXPECT_EQ(ReadAnswer(&again).body, "{\"result\":\"TryLater\",\"content\":[2]}");
    EXPECT_EQ(again.calls, 2);
}

TEST(HttpRequestDispatcherTest, TheRequestRecordKeepsBodyAndTypeForPostsOnly)
{
    struct Case {
        const char* method;
        std::wstring path;
        std::wstring query;
        std::string body;
        bool made;
        std::wstring fileName;
        std::wstring extension;
        std::wstring recordQuery;
        bool post;
    };
    const std::vector<Case> cases = {
        {"POST", L"/x/FilesSelected.cmd", L"a=1", "{}", true, L"FilesSelected.cmd", L"cmd", L"?a=1", true},
        {"post", L"/x/y.tar.gz", L"", "", true, L"y.tar.gz", L"gz", L"", true},
        {"GET", L"/x/dir/", L"", "ignored", true, L"dir", L"", L"", false},
        {"GET", L"/", L"", "", true, L"/", L"", L"", false},
        {"GET", L"/a/..b/.c", L"", "", true, L".c", L"", L"", false},
        // Paths that climb, and a body past the bound, are refused.
        {"GET", L"/a/../b", L"", "", false, L"", L"", L"", false},
        {"GET", L"/./b", L"", "", false, L"", L"", L"", false},
        {"GET", L"/a/..", L"", "", false, L"", L"", L"", false},
        {"POST", L"..", L"", "", false, L"", L"", L"", false},
        {"POST", L"/x", L"", std::string(kMaxRequestBodySize + 1, 'x'), false, L"", L"", L"", false},
        {"POST", L"/x", L"", std::string(kMaxRequestBodySize, 'x'), true, L"x", L"", L"", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(rdhelper::WStringToUtf8(c.path));
        const auto request = MakeRequestInfo(c.method, c.path, c.query, L"application/json", c.body);
        ASSERT_EQ(request.has_value(), c.made);
        if (!request)
            continue;
        EXPECT_EQ(request->path, c.path);
        EXPECT_EQ(request->fileName, c.fileName);
        EXPECT_EQ(request->extension, c.extension);
        EXPECT_EQ(request->query, c.recordQuery);
        EXPECT_EQ(request->isPost, c.post);
        EXPECT_EQ(request->contentType, c.post ? L"application/json" : L"");
        EXPECT_EQ(rdhelper::ByteArrayTupleToString(request->body), c.post ? c.body : "");
        EXPECT_EQ(request->body.data == nullptr, !c.post || c.body.empty());
    }
}

TEST(HttpRequestDispatcherTest, AnAnswerWithoutAHandlerIsStatusZeroAndALongBodyArrivesWhole)
{
    const Tree tree;
    const InternalAnswer none = AnswerRequest(tree.root.get(), *MakeRequestInfo("GET", L"/a/none", L"", L"", ""));
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.mimeType, L"");
    EXPECT_EQ(AnswerRequest(nullptr, SRequestInfo{}).status, 0);

    const std::string bytes(3 * kReadPieceSize + 5, 'q');
    CByteBufferRequestHandler handler(reinterpret_cast<const uint8_t*>(bytes.data()),
                                      static_cast<uint32_t>(bytes.size()), L"application/octet-stream", 200);
    EXPECT_EQ(ReadAnswer(&handler).body, bytes);
}

} // namespace
} // namespace rdgui::BrowserUI
