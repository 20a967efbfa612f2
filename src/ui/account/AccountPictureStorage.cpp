/*
 * Turns the account picture records into one JSON file and back, and reads and writes the picture
 * files beside it. Reading goes from the file through a version check to the accounts and their
 * pictures, gathered in a separate map that is merged into the caller's at the end. Writing
 * descends the same way, notes the path of each picture it lists, replaces the metadata and only
 * then deletes regular files that were not noted. The JSON steps handle names and types; the bytes
 * go separately through ReadFile and WriteFile.
 */
#include "ui/account/AccountPictureStorage.h"

#include "core/Guid.h"
#include "core/Logging.h"
#include "gui/client/PartnerText.h"
#include "platform/AtomicFile.h"

#include <boost/format.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <json/json.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <stdexcept>

namespace fs = std::filesystem;

namespace rdgui {

namespace {

// Length given to PartnerText for paths, file names and parser messages before they are logged;
// file names can be text straight from the metadata file.
constexpr std::size_t kStorageLogTextLength = 256;

// A member of a type the reader cannot use: the whole file then counts as unusable.
struct StorageWrongType : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::wstring StoragePathText(const std::string& path)
{
    return PartnerText(rdhelper::Utf82WString(path), kStorageLogTextLength);
}

// An absolute name replaces the folder instead of being appended: "/a" and "/b" give "/b". A name
// out of the metadata therefore has to pass IsPictureFileName before it is joined.
std::string StorageJoin(const std::string& folder, const std::string& name)
{
    return (fs::path(folder) / name).string();
}

// A missing member and an explicit null both read as 0. A negative number, a text or 4294967296
// throws instead of being cut to 32 bits, and ReadPicturesFromRoot then gives up the whole file.
// The caller checks isObject first, because a lookup by key fails on a number, a text or an array.
uint32_t StorageReadUInt(const Json::Value& object, const char* key)
{
    const Json::Value& value = object[key];
    if (value.isNull())
        return 0;
    if (!value.isUInt())
        throw StorageWrongType(key);
    return value.asUInt();
}

// Absent and null give an empty text. A number is refused rather than converted, which asString
// alone would do.
std::string StorageReadText(const Json::Value& object, const char* key)
{
    const Json::Value& value = object[key];
    if (value.isNull())
        return {};
    if (!value.isString())
        throw StorageWrongType(key);
    return value.asString();
}

} // namespace

// Accepts exactly 40 characters: 36 for the GUID with its four dashes and 4 for ".dat". As only
// 0-9, a-f and the fixed characters pass, a name can hold no path separator and no "..".
bool AccountPictureStorage::IsPictureFileName(const std::string& name)
{
    // kPictureFileNamePattern spelled out: every name of a read and a write passes here.
    static constexpr std::string_view kForm = "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx.dat";
    if (name.size() != kForm.size())
        return false;
    for (std::size_t i = 0; i < kForm.size(); ++i) {
        const char c = name[i];
        // An 'x' in the form stands for one lower-case hex digit, every other character for
        // itself; "A" to "F" are refused.
        if (kForm[i] == 'x' ? !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) : c != kForm[i])
            return false;
    }
    return true;
}

// The GUID prints as 36 lower-case characters, so the ending brings the name to the 40 that
// IsPictureFileName asks for. Keep the two in step, or new pictures would be refused when the
// metadata is written.
std::string AccountPictureStorage::CreatePictureFileName()
{
    return boost::uuids::to_string(rdhelper::CreateGuid()) + ".dat";
}

// No folder, no metadata yet and an unparsable file all return false; the log level tells them
// apart (warning, info, error). Picture files are not looked at here, so an entry may name one
// that no longer exists.
bool AccountPictureStorage::ReadPictures(const std::string& cacheFolder, AccountPicturesMap& accounts) const
{
    if (cacheFolder.empty()) {
        RD_LOG(rdhelper::LogLevel::Warning, L"AccountPictureStorage::ReadPictures. No cache folder given");
        return false;
    }
    const std::string metadata = StorageJoin(cacheFolder, kMetadataFileName);
    // A first run has written no file yet: nothing to read, and nothing wrong.
    std::error_code absent;
    // An error while asking is not taken for a first run: the code then goes on to ReadJsonFile,
    // which logs what fails.
    if (!fs::exists(metadata, absent) && !absent) {
        RD_LOG(rdhelper::LogLevel::Info,
               boost::wformat(L"AccountPictureStorage::ReadPictures. No metafile %1% yet.") % StoragePathText(metadata));
        return false;
    }
    Json::Value root;
    if (!ReadJsonFile(metadata, root)) {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"AccountPictureStorage::ReadPictures. Metafile %1% could not be parsed.") % StoragePathText(metadata));
        return false;
    }
    return ReadPicturesFromRoot(root, accounts, metadata);
}

bool AccountPictureStorage::ReadPicturesFromRoot(const Json::Value& root, AccountPicturesMap& accounts,
                                                 const std::string& metadata) const
{
    // The order of the tests matters: the lookup needs an object, and asUInt throws on a value it
    // cannot convert, such as a text. With kVersion at 2, a file marked 1 is refused and one
    // marked 3 is read.
    if (!root.isObject() || !root["Version"].isConvertibleTo(Json::uintValue) || root["Version"].isNull() ||
        root["Version"].asUInt() < kVersion)
        return false;
    // Read apart and merged afterwards, so that an unusable file leaves the map as it was.
    AccountPicturesMap read;
    bool ok = false;
    try {
        ok = ReadAccountPicturesMapFromJson(root, read);
    } catch (const StorageWrongType&) {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"AccountPictureStorage::ReadPictures. Metafile %1% has a member of a wrong type.") %
                   StoragePathText(metadata));
        return false;
    }
    // Runs even when ok is false, so accounts that could be read are kept although another one was
    // faulty. An account already in the map is replaced whole, its pictures and uploadsInProgress
    // included.
    for (auto& [id, entry] : read)
        accounts[id] = std::move(entry);
    return ok;
}

// Use root only after a true result: a parse that fails midway may have filled part of it.
bool AccountPictureStorage::ReadJsonFile(const std::string& path, Json::Value& root) const
{
    std::ifstream stream(path, std::ios::in | std::ios::binary);
    if (!stream.is_open()) {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"AccountPictureStorage::ReadJsonFile: Failed to open stream onto %1%") % StoragePathText(path));
        return false;
    }
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    std::string errors;
    if (!Json::parseFromStream(builder, stream, &root, &errors)) {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"AccountPictureStorage::ReadJsonFile: File could not be parsed: %1%.") %
                   PartnerText(rdhelper::Utf82WString(errors), kStorageLogTextLength));
        return false;
    }
    return true;
}

// A missing or null "Accounts" is an empty list and succeeds, which matches what is written for an
// empty map. An account that returns false spoils the result but does not stop the loop; a wrong
// type throws straight through it.
bool AccountPictureStorage::ReadAccountPicturesMapFromJson(const Json::Value& root, AccountPicturesMap& accounts) const
{
    if (!root.isObject() || !(root["Accounts"].isNull() || root["Accounts"].isArray())) {
        RD_LOG(rdhelper::LogLevel::Error, L"AccountPictureStorage::ReadAccountPicturesMapFromJson: Invalid json");
        return false;
    }
    const Json::Value& list = root["Accounts"];
    bool ok = true;
    uint32_t read = 0;
    for (const Json::Value& account : list) {
        if (ReadAccountPicturesFromJson(account, accounts))
            ++read;
        else
            ok = false;
    }
    RD_LOG(rdhelper::LogLevel::Verbose,
           boost::wformat(L"AccountPictureStorage::ReadAccountPicturesMapFromJson: %1%/%2% accounts read") % read %
               list.size());
    return ok;
}

// The entry is made before the pictures are checked, so an account with an unusable "Pictures"
// member still ends up in the map with its base URL. Two accounts with the same ID share one
// entry: the later base URL wins and the pictures are merged by size.
bool AccountPictureStorage::ReadAccountPicturesFromJson(const Json::Value& account, AccountPicturesMap& accounts) const
{
    if (!account.isObject())
        throw StorageWrongType("account");
    AccountPictureEntry& entry = accounts[StorageReadUInt(account, "AccountId")];
    entry.baseUrl = StorageReadText(account, "BaseURL");
    const Json::Value& pictures = account["Pictures"];
    if (!(pictures.isNull() || pictures.isArray())) {
        RD_LOG(rdhelper::LogLevel::Error, L"AccountPictureStorage::ReadAccountPicturesFromJson: Invalid json");
        return false;
    }
    for (const Json::Value& picture : pictures)
        ReadPictureFromJson(picture, entry.pictures);
    return true;
}

// A refused file name drops this one picture and still returns true, so that the rest of the
// account counts as read. Of two pictures with the same size the later one wins.
bool AccountPictureStorage::ReadPictureFromJson(const Json::Value& picture, std::map<uint32_t, PictureEntry>& pictures) const
{
    if (!picture.isObject())
        throw StorageWrongType("picture");
    const uint32_t size = StorageReadUInt(picture, "PictureSize");
    const std::string fileName = StorageReadText(picture, "PictureFileName");
    std::string mimeType = StorageReadText(picture, "PictureMimeType");
    // The name becomes a path inside the folder: only names of our own form may, so that no
    // entry reads or keeps a file elsewhere.
    if (!IsPictureFileName(fileName)) {
        RD_LOG(rdhelper::LogLevel::Warning,
               boost::wformat(L"AccountPictureStorage::ReadPictureFromJson: Refused picture file name %1%") %
                   StoragePathText(fileName));
        return true;
    }
    // hasData is set on the word of the metadata alone. For a new entry data stays null, so the
    // bytes have to be loaded from fileName when they are needed.
    PictureEntry& entry = pictures[size];
    entry.hasData = true;
    entry.derivedPictures[0].reset();
    entry.fileName = fileName;
    // A record without a type is taken as JPEG, so mimeType is never empty after a read.
    entry.mimeType = mimeType.empty() ? "image/jpeg" : std::move(mimeType);
    return true;
}

// If a picture cannot be listed the result is false, yet the metadata is still written and the
// clean-up still runs.
bool AccountPictureStorage::WritePictures(const std::string& cacheFolder, const AccountPicturesMap& accounts) const
{
    std::error_code error;
    // create_directories also returns false when the folder is already there, so the error code is
    // tested instead; is_directory then rules out a path that is something else.
    fs::create_directories(cacheFolder, error);
    if (error || !fs::is_directory(cacheFolder, error)) {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"AccountPictureStorage::WritePictures: Failed to create cache folder %1%.") %
                   StoragePathText(cacheFolder));
        return false;
    }
    Json::Value root(Json::objectValue);
    root["Version"] = kVersion;
    UsedPaths used;
    const bool mapWritten = WriteAccountPicturesMapToJson(accounts, root, cacheFolder, used);
    const std::string metadata = StorageJoin(cacheFolder, kMetadataFileName);
    // The metadata file lies in the folder that is cleaned. Without this entry the clean-up would
    // delete it right after it was written.
    used.insert(metadata);
    // Without a new metadata file the old one still names its pictures: a clean-up now would
    // delete what it lists.
    if (!WriteJsonFile(metadata, root))
        return false;
    const bool cleaned = CleanupUnusedFiles(cacheFolder, used);
    return mapWritten && cleaned;
}

bool AccountPictureStorage::WriteAccountPicturesMapToJson(const AccountPicturesMap& accounts, Json::Value& root,
                                                          const std::string& cacheFolder, UsedPaths& usedPaths) const
{
    // The lookup creates a null member, and the first append makes it an array. For an empty map
    // it stays null, which the reader accepts.
    Json::Value& list = root["Accounts"];
    uint32_t written = 0;
    for (const auto& [id, entry] : accounts) {
        Json::Value account(Json::objectValue);
        account["AccountId"] = id;
        account["BaseURL"] = entry.baseUrl;
        if (WriteAccountPicturesToJson(entry.pictures, account, cacheFolder, usedPaths)) {
            list.append(account);
            ++written;
        }
    }
    RD_LOG(rdhelper::LogLevel::Verbose,
           boost::wformat(L"AccountPictureStorage::WriteAccountPicturesMapToJson: %1%/%2% accounts written") % written %
               accounts.size());
    // An empty map gives 0 == 0 and so counts as written.
    return written == accounts.size();
}

// One picture that cannot be listed makes the result false, but the loop goes on, so the files of
// the others still get into usedPaths and survive the clean-up.
bool AccountPictureStorage::WriteAccountPicturesToJson(const std::map<uint32_t, PictureEntry>& pictures,
                                                       Json::Value& account, const std::string& cacheFolder,
                                                       UsedPaths& usedPaths) const
{
    Json::Value& list = account["Pictures"];
    bool ok = true;
    for (const auto& [size, entry] : pictures) {
        Json::Value picture(Json::objectValue);
        // A signed 64-bit number holds every uint32_t unchanged: 4294967295 is written as such and
        // passes isUInt when read back.
        picture["PictureSize"] = static_cast<Json::Int64>(size);
        picture["PictureMimeType"] = entry.mimeType;
        if (WritePictureToJson(entry, picture, cacheFolder, usedPaths))
            list.append(picture);
        else
            ok = false;
    }
    return ok;
}

// Records the reference only; the bytes have to reach the file through WriteFile. An entry refused
// here adds nothing to usedPaths, so the clean-up does not spare a file on its account.
bool AccountPictureStorage::WritePictureToJson(const PictureEntry& entry, Json::Value& picture,
                                               const std::string& cacheFolder, UsedPaths& usedPaths) const
{
    if (!entry.hasData || !IsPictureFileName(entry.fileName))
        return false;
    usedPaths.insert(StorageJoin(cacheFolder, entry.fileName));
    picture["PictureFileName"] = entry.fileName;
    return true;
}

bool AccountPictureStorage::WriteJsonFile(const std::string& path, const Json::Value& root) const
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "\t";
    const std::string text = Json::writeString(builder, root);
    // A temporary file that takes every byte and is synced replaces the old one; any failure
    // leaves the old one.
    const int error = rdplatform::AtomicFile::Write(path, text, rdplatform::AtomicFile::Options{0600});
    if (error != 0) {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"AccountPictureStorage::WriteJsonFile: Failed to open stream onto %1% (%2%)") %
                   StoragePathText(path) % rdhelper::Utf82WString(std::strerror(error)));
        return false;
    }
    return true;
}

// Deletes every regular file that usedPaths lacks, whatever its name, so the folder must belong to
// this cache alone; subfolders stay. Paths are compared as text, which works because the set and
// the iterator both build theirs from the same cacheFolder string.
bool AccountPictureStorage::CleanupUnusedFiles(const std::string& cacheFolder, const UsedPaths& usedPaths) const
{
    try {
        for (const fs::directory_entry& item : fs::directory_iterator(cacheFolder)) {
            if (item.is_regular_file() && !usedPaths.count(item.path().string()))
                fs::remove(item.path());
        }
    } catch (const std::exception& e) {
        // The first failure ends the clean-up; files not reached by then stay until a later write.
        rdhelper::LogException(L"AccountPictureStorage::CleanupUnusedFiles: Failed to cleanup unsed files.", e);
        return false;
    }
    return true;
}

// Asks only whether the name is taken, without following a link; that the path is a directory is
// checked in WritePictures. The test comes first because create_directories returns false when
// there was nothing to create.
bool AccountPictureStorage::CreateCacheFolder(const std::string& cacheFolder) const
{
    std::error_code error;
    if (fs::exists(fs::symlink_status(cacheFolder, error)))
        return true;
    return fs::create_directories(cacheFolder, error) && !error;
}

// data is assigned as the last step, so it keeps its former content on every false. A missing file
// is not logged, the other failures are.
bool AccountPictureStorage::ReadFile(const std::string& path, rdhelper::ByteArrayTuple& data) const
{
    std::error_code error;
    if (!fs::exists(path, error))
        return false;
    // Only a regular file of a picture's size: a FIFO would block the reader and a link to a
    // large file would be held in memory whole.
    if (!fs::is_regular_file(path, error) || fs::file_size(path, error) > kMaxPictureFileBytes || error) {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"AccountPictureStorage::ReadFile: Not a picture file: %1%.") % StoragePathText(path));
        return false;
    }
    std::ifstream stream(path, std::ios::in | std::ios::binary);
    if (!stream.is_open()) {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"AccountPictureStorage::ReadFile: Failed to open file %1%.") % StoragePathText(path));
        return false;
    }
    // Asked again after opening, as the file may have changed since the first check, and the
    // buffer is sized from this value. The limit of 4194304 bytes also keeps the cast to uint32_t
    // exact.
    const auto size = fs::file_size(path, error);
    if (error || size > kMaxPictureFileBytes) {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"AccountPictureStorage::ReadFile: File content could not be read: %1%.") % StoragePathText(path));
        return false;
    }
    rdhelper::ByteArrayTuple read = rdhelper::ByteArrayTuple::Allocate(static_cast<uint32_t>(size));
    if (size != 0)
        stream.read(reinterpret_cast<char*>(read.data.get()), static_cast<std::streamsize>(size));
    // A file that has become shorter since its size was taken delivers fewer bytes and is refused.
    // An empty file skips the read and succeeds with length 0.
    if (static_cast<uint64_t>(stream.gcount()) != size && size != 0) {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"AccountPictureStorage::ReadFile: File content could not be read: %1%.") % StoragePathText(path));
        return false;
    }
    data = std::move(read);
    return true;
}

// Writes in place, unlike the metadata: opening already empties an existing file, and a failed
// write can leave part of the new bytes behind.
bool AccountPictureStorage::WriteFile(const std::string& path, const rdhelper::ByteArrayTuple& data) const
{
    std::ofstream stream(path, std::ios::out | std::ios::trunc | std::ios::binary);
    if (!stream.is_open()) {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"AccountPictureStorage::WriteFile: File could not be opened: %1%.") % StoragePathText(path));
        return false;
    }
    stream.write(reinterpret_cast<const char*>(data.begin()), data.length);
    // Flushed before the check, because bytes still in the stream's buffer have not met a full
    // disk yet and good() would report success.
    stream.flush();
    if (!stream.good()) {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"AccountPictureStorage::WriteFile: File could not be written: %1%.") % StoragePathText(path));
        return false;
    }
    return true;
}

} // namespace rdgui
