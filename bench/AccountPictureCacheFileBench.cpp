// The account pictures' metadata file for 1 000 accounts of four pictures each: writing it (with
// the clean-up of the folder's 4 000 picture files) and reading it back, beside jsoncpp alone
// building, writing and parsing the same document plus a directory_iterator walk of the folder
// that looks each file up in a set. Ours also checks the written text, syncs and renames it.
// Target: within 1.5 times. The pair runs in alternating batches (support/PairedBatches.h).
#include "core/CLogging.h"
#include "ui/account/AccountPictureStorage.h"

#include "support/PairedBatches.h"
#include "support/TargetVerdicts.h"

#include <benchmark/benchmark.h>
#include <json/json.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using rdgui::AccountPictureStorage;
using rdgui::AccountPicturesMap;

// With the four sizes below this makes 1 000 × 4 = 4 000 picture files. Ours also compares the
// number of accounts read back with it.
constexpr uint32_t kAccounts = 1000;
const uint32_t kSizes[] = {16, 64, 128, 256};

// The input that both sides share: a temporary folder and the map that names every picture file in
// it. Each entry's file really exists, so a walk of the folder finds what the map lists.
struct Folder {
    Folder()
    {
        // mkdtemp overwrites the six X characters in place, hence a named, writable string and not
        // a temporary.
        std::string pattern = (fs::temp_directory_path() / "rd-bench-pictures-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
        for (uint32_t id = 1; id <= kAccounts; ++id) {
            auto& account = accounts[id];
            account.baseUrl = "https://pictures.example.com/" + std::to_string(id) + "/[size].jpg";
            for (const uint32_t size : kSizes) {
                auto& entry = account.pictures[size];
                entry.fileName = AccountPictureStorage::CreatePictureFileName();
                entry.mimeType = "image/jpeg";
                entry.hasData = true;
                // The temporary stream closes at the end of the statement, so no more than one
                // picture file is open at a time.
                std::ofstream(path / entry.fileName) << "jpeg";
            }
        }
    }
    ~Folder() { fs::remove_all(path); }

    fs::path path;
    AccountPicturesMap accounts;
};

Folder& Shared()
{
    // The first call pays for making the files; later calls return the same folder, which is
    // removed at program exit.
    static Folder folder;
    return folder;
}

// The checks run in order: reading starts only after a successful write, and the count is compared
// only after a successful read. Any failure ends the program, so a broken round trip can't pass as
// a fast one.
void Ours()
{
    const AccountPictureStorage storage;
    AccountPicturesMap read;
    if (!storage.WritePictures(Shared().path.string(), Shared().accounts) ||
        !storage.ReadPictures(Shared().path.string(), read) || read.size() != kAccounts)
        std::abort();
    benchmark::DoNotOptimize(read);
}

void Yardstick()
{
    const Folder& folder = Shared();
    Json::Value root(Json::objectValue);
    root["Version"] = 2;
    // Holds full paths, built by joining the folder and the name as directory_iterator does, so
    // plain string comparison matches them.
    std::set<std::string> used;
    for (const auto& [id, account] : folder.accounts) {
        Json::Value object(Json::objectValue);
        object["AccountId"] = id;
        object["BaseURL"] = account.baseUrl;
        for (const auto& [size, entry] : account.pictures) {
            Json::Value picture(Json::objectValue);
            picture["PictureSize"] = size;
            picture["PictureMimeType"] = entry.mimeType;
            picture["PictureFileName"] = entry.fileName;
            // The first append turns the null member into an array, so no explicit array value is
            // needed.
            object["Pictures"].append(picture);
            used.insert((folder.path / entry.fileName).string());
        }
        root["Accounts"].append(object);
    }
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "\t";
    const fs::path file = folder.path / "yardstick.json";
    // This file and the metadata file that Ours writes lie in the same folder as the pictures.
    // Without these two entries the walk would count them as unused and the check below would
    // abort.
    used.insert(file.string());
    used.insert((folder.path / AccountPictureStorage::kMetadataFileName).string());
    // The stream is flushed and closed within this statement, so the walk sees the file and the
    // parse below reads the whole text.
    std::ofstream(file, std::ios::binary) << Json::writeString(writer, root);
    std::size_t unused = 0;
    for (const fs::directory_entry& item : fs::directory_iterator(folder.path))
        if (item.is_regular_file() && !used.count(item.path().string()))
            ++unused;
    std::ifstream in(file, std::ios::binary);
    Json::Value back;
    std::string errors;
    if (unused != 0 || !Json::parseFromStream(Json::CharReaderBuilder(), in, &back, &errors))
        std::abort();
    benchmark::DoNotOptimize(back);
}

void BM_PicturesCacheFile(benchmark::State& state)
{
    rdbench::RunPairedBatches(state, 1, 0, Ours, Yardstick);
}
// The count is fixed at 20, so the library doesn't calibrate it. The name is repeated in main's
// target list; change both together.
BENCHMARK(BM_PicturesCacheFile)->Name("picturescache/paired/1000/")->Iterations(20)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    rdhelper::CLogging::Instance().SetState(false);
    return rdbench::RunWithTargets(
        argc, argv, {{"picturescache/paired/1000/", "pictures.cache of 1 000 accounts beside jsoncpp + directory walk", 1.5}});
}
