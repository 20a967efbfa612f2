// What a custom configuration is made of on disk and on the configuration server: its file names,
// the property ids the program reads, the size bounds every file is checked against before use,
// and the two resources of the server. The reader, the folder lookup and the updater share them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rdcustomizable {

// The files of one configuration, in the order they are copied and deleted.
inline constexpr const wchar_t* kJsonFileName = L"Rondelmark.json";
inline constexpr const wchar_t* kDisclaimerFileName = L"disclaimer.txt";
inline constexpr const wchar_t* kLogoFileName = L"logo.png";
// The logo's double-size form, shown beside it: bounded and signed like it.
inline constexpr const wchar_t* kLogo2xFileName = L"logo@2x.png";
inline constexpr const wchar_t* kSignatureFileName = L"Rondelmark.sig";
std::vector<std::wstring> ConfigurationFileNames();

// The folder joined with a file name by the file-system rules (one separator between them).
std::wstring CustomConfigurationFilePath(const std::wstring& folder, const std::wstring& fileName);

// Upper bounds of the files; a larger file is refused before it is read (and the updater refuses
// an archive entry of that name above the same bound).
inline constexpr uint64_t kMaxJsonFileSize = 256 * 1024;
inline constexpr uint64_t kMaxDisclaimerFileSize = 256 * 1024;
inline constexpr uint64_t kMaxLogoFileSize = 4 * 1024 * 1024;
inline constexpr uint64_t kMaxSignatureFileSize = 16 * 1024;
// The bound of the named file, 0 for a name that is not one of the configuration's.
uint64_t MaxConfigurationFileSize(const std::wstring& fileName);

// One file of a configuration read whole, if it is a regular file within the bound: opened once
// without blocking, so that a pipe in its place is refused and never waited on.
struct ConfigurationFileRead {
    enum class Status { Read, Absent, NotAFile, TooLarge, Failed };
    Status status = Status::Failed;
    std::string content;
};
ConfigurationFileRead ReadConfigurationFile(const std::wstring& path, uint64_t bound);

// The module name a customised edition of the quick-support module accepts.
inline constexpr const wchar_t* kOrvatineModuleName = L"Orvatine";

namespace StringProperty {
enum : int32_t {
    Module = 1,
    Id = 2,
    Gateway = 3,
    Title = 4,
    Explanation = 5,
    TextColor = 6,
    BackgroundColor = 7,
    Language = 8,
    PartnerGroup = 9,
    PartnerToken = 10,
    Checksum = 12,
    LogoChecksum = 13,
    DisclaimerChecksum = 14,
    MeetingId = 15,
    MeetingPassword = 16,
    PresetPasswordVerifier = 17,
    PresetPasswordSalt = 18,
    PresetPasswordId = 19,
    SessionCodeGroup = 20,
};
} // namespace StringProperty

namespace IntProperty {
enum : int32_t {
    Revision = 1,
    PartnerAccount = 2,
    PartnerTokenId = 3,
    PasswordSecurity = 4,
    WriteConnectionLog = 5,
};
} // namespace IntProperty

namespace BoolProperty {
enum : int32_t {
    AllowInitChat = 1,
    ShowStatusIcon = 2,
    NoSave = 3,
    LogIncomingConnections = 4,
    LogOutgoingConnections = 5,
    ImportSettings = 6,
    EnableProblemDescription = 8,
    GroupIsServiceQueue = 9,
};
} // namespace BoolProperty

// The configuration server: production, or the test server when the client setting
// "UseTestMasterKeys" is true. Bases without a trailing slash.
inline constexpr const char* kProductionServerBase = "https://configuration.rondelmark.net";
inline constexpr const char* kTestServerBase = "https://configuration-test.rondelmark.net";

enum class ConfigurationResource { Revision, Archive };

// base + "/rev/" + id + ".txt" or base + "/configs/" + id + ".zip", the id percent-encoded (UTF-8,
// everything but unreserved characters). Empty for an id that IsValidConfigurationId refuses.
std::string ConfigurationResourceUrl(const std::string& base, ConfigurationResource resource, const std::wstring& id);

} // namespace rdcustomizable
