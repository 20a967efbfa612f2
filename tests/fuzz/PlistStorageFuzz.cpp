// Reads an arbitrary file as a preference domain: the storage opens it (moving flat backslash
// keys), reads every key with every typed and encrypted read, and what the reader accepted must
// survive being written back, or the next write of a setting would lose the domain's values.
#include "platform/PreferenceStore.h"
#include "settings/StoragePlistBase.h"
#include "../support/QuietLogging.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

namespace {

const char* const kDomain = "org.example.Fuzz";

std::filesystem::path ConfigFolder()
{
    static const std::filesystem::path folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "rd-plist-fuzz-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        ::setenv("XDG_CONFIG_HOME", pattern.c_str(), 1);
        return std::filesystem::path(pattern) / "rondelmark";
    }();
    return folder;
}

void ReadEverything(rdhelper::StoragePlistBase& storage, const std::wstring& key)
{
    using rdhelper::PropertyFlags;
    storage.ReadInt(key);
    storage.ReadInt64(key);
    storage.ReadDouble(key);
    storage.ReadString(key);
    storage.ReadByteArray(key);
    storage.ReadIntVector(key);
    storage.ReadInt64Vector(key);
    storage.ReadStringVector(key);
    storage.ReadBoolVector(key);
    storage.ReadByteArrayVector(key);
    storage.HasValue(key);
    for (uint32_t type : {136u, 264u}) {
        storage.LoadCryptedString(key, PropertyFlags{0, type});
        storage.LoadCryptedByteArray(key, PropertyFlags{0, type + 24});
        storage.LoadCryptedIntVector(key, PropertyFlags{0, type + 58});
        storage.LoadCryptedStringVector(key, PropertyFlags{0, type + 64});
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::optional<rdplatform::PreferenceDictionary> parsed = rdplatform::PreferenceStore::Parse(bytes);
    if (parsed && !rdplatform::PreferenceStore::Parse(rdplatform::PreferenceStore::Serialize(*parsed)))
        std::abort();

    const std::filesystem::path folder = ConfigFolder();
    std::filesystem::create_directories(folder);
    std::ofstream(folder / (std::string(kDomain) + ".plist"), std::ios::binary | std::ios::trunc) << bytes;

    rdhelper::StoragePlistBase storage(kDomain, rdhelper::PreferenceUser::CurrentUser, rdhelper::PreferenceHost::AnyHost);
    rdplatform::PreferenceStore store(kDomain, folder);
    for (const auto& [key, value] : store.CopyAll()) {
        const std::wstring wide(key.begin(), key.end());  // byte-wise is enough to reach the value
        ReadEverything(storage, wide);
        if (const auto* inner = value.Get<rdplatform::PreferenceDictionary>())
            for (const auto& [innerKey, innerValue] : *inner)
                ReadEverything(storage, wide + L"\\" + std::wstring(innerKey.begin(), innerKey.end()));
    }
    return 0;
}
