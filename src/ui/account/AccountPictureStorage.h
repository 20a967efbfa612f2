// The account pictures kept on disk: per account a folder holding "pictures.cache" (the JSON
// metadata) and one file per picture with the downloaded bytes. The storage keeps no state; the
// picture cache owns the records below and serialises the calls for one folder.
#pragma once

#include "core/ByteArrayTuple.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace Json {
class Value;
}

namespace rdgui {

class PictureContainer;

struct PictureEntry {
    // Key 0 is the plain picture of this size; the others are transformed forms.
    std::map<uint32_t, std::weak_ptr<PictureContainer>> derivedPictures;
    // Null while the bytes are not in memory.
    std::shared_ptr<rdhelper::ByteArrayTuple> data;
    std::string fileName;
    std::string mimeType;
    bool downloading = false;
    int32_t downloadAttempts = 0;
    // The bytes are in memory or in the picture file.
    bool hasData = false;
    bool unusedMark = false;
};

struct AccountPictureEntry {
    int32_t uploadsInProgress = 0;
    // "[size]" stands for the edge length to fetch.
    std::string baseUrl;
    std::map<uint32_t, PictureEntry> pictures;
};

using AccountPicturesMap = std::map<uint32_t, AccountPictureEntry>;
using UsedPaths = std::set<std::string>;

class AccountPictureStorage {
public:
    static constexpr const char* kMetadataFileName = "pictures.cache";
    static constexpr uint32_t kVersion = 2;
    // No picture of ours is larger: a download is bounded by the same number.
    static constexpr uint32_t kMaxPictureFileBytes = 4u << 20;
    // A picture file is named only so; any other name in the metadata is not a file of ours.
    static constexpr const char* kPictureFileNamePattern =
        "^[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12}\\.dat$";

    bool ReadPictures(const std::string& cacheFolder, AccountPicturesMap& accounts) const;
    bool WritePictures(const std::string& cacheFolder, const AccountPicturesMap& accounts) const;
    bool CreateCacheFolder(const std::string& cacheFolder) const;
    bool ReadFile(const std::string& path, rdhelper::ByteArrayTuple& data) const;
    bool WriteFile(const std::string& path, const rdhelper::ByteArrayTuple& data) const;
    static std::string CreatePictureFileName();
    static bool IsPictureFileName(const std::string& name);

    // The steps of reading and writing, public for the tests and the fuzz target.
    // Reading after the parse: the version check, then the accounts, merged only from a usable file.
    bool ReadPicturesFromRoot(const Json::Value& root, AccountPicturesMap& accounts, const std::string& metadata) const;
    bool ReadJsonFile(const std::string& path, Json::Value& root) const;
    bool WriteJsonFile(const std::string& path, const Json::Value& root) const;
    bool ReadAccountPicturesMapFromJson(const Json::Value& root, AccountPicturesMap& accounts) const;
    bool ReadAccountPicturesFromJson(const Json::Value& account, AccountPicturesMap& accounts) const;
    bool ReadPictureFromJson(const Json::Value& picture, std::map<uint32_t, PictureEntry>& pictures) const;
    bool WriteAccountPicturesMapToJson(const AccountPicturesMap& accounts, Json::Value& root,
                                       const std::string& cacheFolder, UsedPaths& usedPaths) const;
    bool WriteAccountPicturesToJson(const std::map<uint32_t, PictureEntry>& pictures, Json::Value& account,
                                    const std::string& cacheFolder, UsedPaths& usedPaths) const;
    bool WritePictureToJson(const PictureEntry& entry, Json::Value& picture, const std::string& cacheFolder,
                            UsedPaths& usedPaths) const;
    bool CleanupUnusedFiles(const std::string& cacheFolder, const UsedPaths& usedPaths) const;
};

} // namespace rdgui
