// The in-process web requests' hot paths, each beside its yardstick: Dispatch of a command path on a
// three-level tree beside three std::map::find of its pieces (target 2 times the yardstick's time);
// a handler's ReadData of 1 MiB in the URL layer's 4 KiB pieces beside memcpy of the same pieces
// (3 times); ToJSON of a 100 KiB answer and its UTF-8 beside jsoncpp's writer of the same
// document (1.5 times).
#include "core/CLogging.h"
#include "core/TextConversion.h"
#include "ui/browser/HttpRequestDispatcher.h"
#include "ui/browser/InternalRequest.h"
#include "ui/browser/JSONResponse.h"

#include "support/PairedBatches.h"
#include "support/TargetVerdicts.h"

#include <benchmark/benchmark.h>

#include <json/json.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace internalrequestdispatchbench {
namespace {

using namespace rdgui::BrowserUI;

// Counts what reaches it and makes nothing: making a handler is the factory's cost, not the
// dispatch's.
class CountingFactory : public IHttpRequestHandlerFactory {
public:
    std::shared_ptr<IHttpRequestHandler> CreateHandler(const wchar_t*, const SRequestInfo&) override
    {
        ++calls;
        return {};
    }
    int64_t calls = 0;
};

void BM_DispatchBesideThreeMapFinds(benchmark::State& state)
{
    const std::vector<std::wstring> commands = {L"/AuthenticationChanged.cmd", L"/FilesSelected.cmd", L"/Cancel.cmd",
                                                L"/GetAuthentications.cmd", L"/Logging.cmd"};
    auto root = std::make_shared<CHttpRequestDispatcher>();
    auto internal = std::make_shared<CHttpRequestDispatcher>();
    auto cloud = std::make_shared<CHttpRequestToHandlerDispatcher>();
    auto factory = std::make_shared<CountingFactory>();
    for (const auto& command : commands)
        cloud->AddHandlerFactory(command, factory);
    internal->AddSubDispatcher(L"/cloudstorage", cloud);
    root->AddSubDispatcher(L"/rondelmark_internal", internal);
    const std::wstring path = L"/rondelmark_internal/cloudstorage/GetAuthentications.cmd";
    const SRequestInfo request;

    // The yardstick: the same three tables, looked up with the pieces already cut.
    std::map<std::wstring, int> first{{L"/rondelmark_internal", 1}};
    std::map<std::wstring, int> second{{L"/cloudstorage", 2}};
    std::map<std::wstring, std::shared_ptr<IHttpRequestHandlerFactory>> third;
    for (const auto& command : commands)
        third[command] = factory;
    const std::wstring pieces[] = {L"/rondelmark_internal", L"/cloudstorage", L"/GetAuthentications.cmd"};

    rdbench::RunPairedBatches(
        state, 256, 0, [&] { benchmark::DoNotOptimize(root->Dispatch(path.c_str(), request)); },
        [&] {
            benchmark::DoNotOptimize(first.find(pieces[0]));
            benchmark::DoNotOptimize(second.find(pieces[1]));
            benchmark::DoNotOptimize(third.find(pieces[2]));
        });
    if (factory->calls == 0)
        state.SkipWithError("nothing was dispatched");
}

void BM_ReadDataBesideMemcpy(benchmark::State& state)
{
    constexpr uint32_t kSize = 1024 * 1024;
    std::vector<uint8_t> body(kSize, 0x5a);
    std::vector<uint8_t> piece(kReadPieceSize);
    rdbench::RunPairedBatches(
        state, 16, kSize,
        [&] {
            CByteBufferRequestHandler handler(body.data(), kSize, L"application/octet-stream", 200);
            handler.GetResponseInfo();
            while (handler.ReadData(piece.data(), kReadPieceSize))
                benchmark::DoNotOptimize(piece.data());
        },
        [&] {
            for (uint32_t offset = 0; offset < kSize; offset += kReadPieceSize) {
                std::memcpy(piece.data(), body.data() + offset, kReadPieceSize);
                benchmark::DoNotOptimize(piece.data());
            }
        });
}

// About 100 KiB of stored connections, serialised.
Json::Value Connections()
{
    Json::Value list(Json::arrayValue);
    for (int i = 0; list.size() * 180 < 100 * 1024; ++i) {
        Json::Value entry;
        entry["provider"] = "provider" + std::to_string(i % 7);
        entry["accessToken"] = std::string(64, char('a' + i % 26));
        entry["refreshToken"] = std::string(64, char('A' + i % 26));
        list.append(entry);
    }
    return list;
}

void BM_ToJsonBesideJsoncppWriter(benchmark::State& state)
{
    const Json::Value connections = Connections();
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    const std::string serialised = Json::writeString(builder, connections);
    const rdgui::JSONResponse response{rdgui::ModuleConnectorOperationResult::Success,
                                       rdhelper::Utf8ToWString(serialised)};
    Json::Value document;
    document["result"] = "Success";
    document["content"] = connections;
    const std::unique_ptr<Json::StreamWriter> writer(builder.newStreamWriter());
    rdbench::RunPairedBatches(
        state, 8, int64_t(serialised.size()),
        [&] { benchmark::DoNotOptimize(rdhelper::WStringToUtf8OrEmpty(rdgui::ToJSON(response))); },
        [&] {
            std::ostringstream out;
            writer->write(document, &out);
            benchmark::DoNotOptimize(out.str());
        });
}

BENCHMARK(BM_DispatchBesideThreeMapFinds)->Unit(benchmark::kMicrosecond)->MinTime(1)->UseRealTime();
BENCHMARK(BM_ReadDataBesideMemcpy)->Unit(benchmark::kMicrosecond)->MinTime(1)->UseRealTime();
BENCHMARK(BM_ToJsonBesideJsoncppWriter)->Unit(benchmark::kMicrosecond)->MinTime(1)->UseRealTime();

} // namespace
} // namespace internalrequestdispatchbench

int main(int argc, char** argv)
{
    rdhelper::CLogging::Instance().SetLogLevel(1000);
    return rdbench::RunWithTargets(
        argc, argv,
        {{"BM_DispatchBesideThreeMapFinds", "Dispatch on a three-level tree beside three std::map::find", 2.0},
         {"BM_ReadDataBesideMemcpy", "ReadData of 1 MiB in 4 KiB pieces beside memcpy", 3.0},
         {"BM_ToJsonBesideJsoncppWriter", "ToJSON and UTF-8 of a 100 KiB answer beside jsoncpp's writer", 1.5}});
}
