// Picture look-ups that hit, over 4 000 accounts of the process-wide cache, beside the plainest
// store of the same pictures: a std::map from account ID to a weak pointer, found and locked.
// Ours also takes its lock and checks the account's address and the picture's size and form.
// Target: within 2 times. The pair runs in alternating batches (support/PairedBatches.h).
#include "core/CLogging.h"
#include "ui/qt/account/AccountPictureCache.h"
#include "ui/qt/widgets/PictureContainer.h"

#include "support/PairedBatches.h"
#include "support/TargetVerdicts.h"

#include <benchmark/benchmark.h>

#include <QImage>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using rdgui::PictureContainer;
using rdgui::PictureHandle;

constexpr uint32_t kAccounts = 4000;

class FilledCache : public rdgui::AccountPictureCache {
public:
    void Put(uint32_t accountId, const std::string& url, const PictureHandle& picture)
    {
        std::lock_guard lock(m_mutex);
        m_accounts[accountId].baseUrl = url;
        StorePicture(accountId, rdgui::AccountPictureSize64, picture);
    }
};

struct Pictures {
    Pictures()
    {
        auto bytes = std::make_shared<rdhelper::ByteArrayTuple>();
        for (uint32_t id = 1; id <= kAccounts; ++id) {
            urls.push_back("https://pictures.example.com/" + std::to_string(id) + "/[size].jpg");
            held.push_back(std::make_shared<PictureContainer>(bytes, QImage(64, 64, QImage::Format_ARGB32)));
            cache->Put(id, urls.back(), held.back());
            plain[id] = held.back();
        }
    }
    std::shared_ptr<FilledCache> cache = std::make_shared<FilledCache>();
    std::vector<std::string> urls;
    std::vector<PictureHandle> held;
    std::map<uint32_t, std::weak_ptr<PictureContainer>> plain;
};

Pictures& Shared()
{
    static Pictures pictures;
    return pictures;
}

void Ours()
{
    Pictures& p = Shared();
    for (uint32_t id = 1; id <= kAccounts; ++id)
        if (!p.cache->GetPicture(id, p.urls[id - 1], rdgui::AccountPictureSize64, 0))
            std::abort();
}

void Yardstick()
{
    Pictures& p = Shared();
    for (uint32_t id = 1; id <= kAccounts; ++id) {
        const auto found = p.plain.find(id);
        if (found == p.plain.end() || !found->second.lock())
            std::abort();
    }
}

void BM_GetPictureHits(benchmark::State& state)
{
    rdbench::RunPairedBatches(state, 5, 0, Ours, Yardstick);
}
BENCHMARK(BM_GetPictureHits)->Name("getpicture/paired/4000/")->MinTime(1.0);

} // namespace

int main(int argc, char** argv)
{
    rdhelper::CLogging::Instance().SetState(false);
    return rdbench::RunWithTargets(argc, argv,
                                   {{"getpicture/paired/4000/", "GetPicture hits over 4 000 accounts beside map + weak_ptr lock", 2}});
}
