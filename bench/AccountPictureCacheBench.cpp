// The process-wide picture cache's look-ups:
// - hits over 4 000 accounts, beside the plainest store of the same pictures: a std::map from
//   account ID to a weak pointer, found and locked. Ours also takes its lock and checks the
//   account's address and the picture's size and form. Target: within 2 times.
// - a miss whose picture is made again from the bytes it holds (a 64² JPEG), beside TurboJPEG's
//   tjDecompress2 of the same bytes into a buffer. Target: within 1.3 times.
// Each pair runs in alternating batches (support/PairedBatches.h).
#include "core/CLogging.h"
#include "ui/qt/account/AccountPictureCache.h"
#include "ui/qt/widgets/PictureContainer.h"

#include "../tests/support/JpegTestImages.h"
#include "support/PairedBatches.h"
#include "support/TargetVerdicts.h"

#include <benchmark/benchmark.h>

#include <QImage>

#include <turbojpeg.h>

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
    void Hold(uint32_t accountId, const std::shared_ptr<rdhelper::ByteArrayTuple>& bytes)
    {
        std::lock_guard lock(m_mutex);
        auto& entry = m_accounts[accountId].pictures[rdgui::AccountPictureSize64];
        entry.data = bytes;
        entry.mimeType = "image/jpeg";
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

struct Miss {
    Miss()
    {
        const auto jpeg = rdtest::EncodeJpeg(rdtest::DetailedImage(64, 64), 85, false);
        bytes = std::make_shared<rdhelper::ByteArrayTuple>(rdhelper::ByteArrayTuple::Allocate(uint32_t(jpeg.size())));
        std::copy(jpeg.begin(), jpeg.end(), bytes->data.get());
        cache->Put(1, url, nullptr);
        cache->Hold(1, bytes);
        turbo = tjInitDecompress();
        pixels.resize(64 * 64 * 4);
    }
    std::shared_ptr<rdhelper::ByteArrayTuple> bytes;
    std::shared_ptr<FilledCache> cache = std::make_shared<FilledCache>();
    const std::string url = "https://pictures.example.com/1/[size].jpg";
    tjhandle turbo = nullptr;
    std::vector<unsigned char> pixels;
};

Miss& SharedMiss()
{
    static Miss miss;
    return miss;
}

void OursMiss()
{
    Miss& m = SharedMiss();
    // Nobody holds the picture between the calls: each one makes it again from the bytes.
    if (!m.cache->GetPicture(1, m.url, rdgui::AccountPictureSize64, 0))
        std::abort();
}

void YardstickMiss()
{
    Miss& m = SharedMiss();
    if (tjDecompress2(m.turbo, m.bytes->begin(), m.bytes->length, m.pixels.data(), 64, 0, 64, TJPF_BGRA, 0) != 0)
        std::abort();
}

void BM_GetPictureMiss(benchmark::State& state)
{
    rdbench::RunPairedBatches(state, 50, 0, OursMiss, YardstickMiss);
}
BENCHMARK(BM_GetPictureMiss)->Name("getpicturemiss/paired/64/")->MinTime(1.0);

} // namespace

int main(int argc, char** argv)
{
    rdhelper::CLogging::Instance().SetState(false);
    return rdbench::RunWithTargets(argc, argv,
                                   {{"getpicture/paired/4000/", "GetPicture hits over 4 000 accounts beside map + weak_ptr lock", 2},
                                    {"getpicturemiss/paired/64/", "a miss rebuilt from a 64² JPEG beside tjDecompress2", 1.3}});
}
