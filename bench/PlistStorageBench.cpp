// A settings write and read on a domain of 200 keys. A write is a locked read-modify-write of the
// whole file; the yardstick is the bare libplist serialisation plus a write, fsync and rename of
// the same domain, which is the least any crash-safe rewrite costs.
#include "platform/PreferenceStore.h"
#include "settings/StoragePlistBase.h"

#include <benchmark/benchmark.h>
#include <plist/plist.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace {

const char* const kDomain = "org.example.Bench";

std::filesystem::path Folder()
{
    static const std::filesystem::path folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "rd-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        ::setenv("XDG_CONFIG_HOME", pattern.c_str(), 1);
        return std::filesystem::path(pattern) / "rondelmark";
    }();
    return folder;
}

std::unique_ptr<rdhelper::StoragePlistBase> FilledStorage()
{
    Folder();
    auto storage = std::make_unique<rdhelper::StoragePlistBase>(kDomain, rdhelper::PreferenceUser::CurrentUser,
                                                                rdhelper::PreferenceHost::AnyHost);
    rdplatform::PreferenceStore(kDomain, Folder()).Update([](rdplatform::PreferenceDictionary& all) {
        for (int i = 0; i < 200; ++i)
            all["Setting" + std::to_string(i)] = rdplatform::PreferenceValue("value of setting " + std::to_string(i));
        return true;
    });
    return storage;
}

} // namespace

static void BM_WriteIntOn200Keys(benchmark::State& state)
{
    auto storage = FilledStorage();
    int32_t i = 0;
    for (auto _ : state)
        storage->WriteInt(L"Counter", ++i);
}
BENCHMARK(BM_WriteIntOn200Keys);

static void BM_ReadIntOn200Keys(benchmark::State& state)
{
    auto storage = FilledStorage();
    storage->WriteInt(L"Group\\Counter", 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(storage->ReadInt(L"Group\\Counter"));
}
BENCHMARK(BM_ReadIntOn200Keys);

static void BM_Yardstick_LibplistWriteAndRename(benchmark::State& state)
{
    plist_t dict = plist_new_dict();
    for (int i = 0; i < 200; ++i)
        plist_dict_set_item(dict, ("Setting" + std::to_string(i)).c_str(),
                            plist_new_string(("value of setting " + std::to_string(i)).c_str()));
    const std::string file = (Folder() / "yardstick.plist").string();
    std::filesystem::create_directories(Folder());
    int64_t i = 0;
    for (auto _ : state) {
        plist_dict_set_item(dict, "Counter", plist_new_uint(static_cast<uint64_t>(++i)));
        char* xml = nullptr;
        uint32_t length = 0;
        plist_to_xml(dict, &xml, &length);
        const std::string temp = file + ".tmp";
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        benchmark::DoNotOptimize(::write(fd, xml, length));
        ::fsync(fd);
        ::close(fd);
        std::rename(temp.c_str(), file.c_str());
        plist_to_xml_free(xml);
    }
    plist_free(dict);
}
BENCHMARK(BM_Yardstick_LibplistWriteAndRename);

BENCHMARK_MAIN();
