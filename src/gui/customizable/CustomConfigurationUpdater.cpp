/*
 * Runs the update as a chain: the id is checked, the local configuration looked up, the revision
 * fetched and compared, then the archive is downloaded, unpacked, checked and installed, or the
 * local configuration is deleted. The revision request has to come before the archive request,
 * because it tries the proxy candidates and stores the one that worked, and the archive request
 * tries no others. m_lock guards the candidate list and the working proxy and is released before a
 * wait or a request begins. The event m_proxiesKnown tells a waiting update that SetProxies has
 * stored its list. m_servers is read without the lock, so SetServers belongs before the first
 * request.
 */
#include "gui/customizable/CustomConfigurationUpdater.h"

#include "core/CEvent.h"
#include "core/Logging.h"
#include "core/TextConversion.h"
#include "gui/customizable/CustomConfigurationFormat.h"
#include "gui/customizable/CustomConfigurationLoaders.h"
#include "gui/customizable/CustomConfigurationPaths.h"
#include "gui/customizable/CustomConfigurationUpdaterImplLinux.h"
#include "platform/MonotonicClock.h"
#include "platform/UserDefaults.h"
#include "session/URLDownload.h"
#include "settings/ISettings.h"

#include <boost/format.hpp>

#include <unistd.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <fstream>

namespace rdcustomizable {

namespace {

constexpr const wchar_t* kUseTestServerSetting = L"UseTestMasterKeys";
// How long one slice of the proxy wait lasts in real time: the wait itself runs on the monotonic
// clock, which a test may drive.
constexpr std::chrono::milliseconds kWaitSlice{20};

std::wstring Widened(const std::string& text) { return rdhelper::Utf8ToWString(text); }

// An empty user default counts as unset, so a blank entry gives the fallback and not a blank
// server base.
std::string DefaultOr(const char* key, const char* fallback)
{
    const auto value = rdplatform::UserDefaults::Standard().StringForKey(key);
    return value && !value->empty() ? rdhelper::WStringToUtf8(*value) : std::string(fallback);
}

// A path that does not exist fails as well, so a target folder that could not be made is passed
// over. The check is made for the real user id of the process, as access() does.
bool CanReadAndWrite(const std::wstring& path)
{
    return ::access(rdhelper::WStringToUtf8(path).c_str(), R_OK | W_OK) == 0;
}

} // namespace

ProxyCandidate ProxyCandidate::Direct()
{
    ProxyCandidate candidate;
    candidate.type = kDirect;
    return candidate;
}

// The type stays -1, for which IsProxy() is false: a request made with this value goes out
// directly. DownloadRevisionNumber takes it as the sign that the candidates still have to be
// tried.
ProxyCandidate ProxyCandidate::Undetermined() { return ProxyCandidate{}; }

// Called once for each updater, at construction. A user default changed later does not reach that
// updater; SetServers does.
ConfigurationServers ConfigurationServers::FromDefaults()
{
    return {DefaultOr(kProductionKey, kProductionServerBase), DefaultOr(kTestKey, kTestServerBase),
            DefaultOr(kCertificatesKey, "")};
}

// Writes revision only on success and error only on failure. Blanks and other characters are
// refused: "42\r\n" gives 42, while "42 " fails as not a decimal number.
bool ParseRevisionText(const std::string& body, uint32_t& revision, std::string& error)
{
    // The length is checked before the line ends are removed, so they count towards the limit. It
    // is tighter than the limit of the download: a body of 65 to 1024 bytes arrives and is then
    // refused here.
    if (body.size() > kMaxRevisionTextBytes) {
        error = "the text is longer than " + std::to_string(kMaxRevisionTextBytes) + " bytes";
        return false;
    }
    std::string text;
    // Line ends go wherever they stand, not only at the end: "1\n2" is read as 12.
    std::copy_if(body.begin(), body.end(), std::back_inserter(text), [](char c) { return c != '\r' && c != '\n'; });
    size_t at = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (!text.empty() && (text[0] == '+' || text[0] == '-'))
        at = 1;
    // Covers an empty body, one of line ends alone and a lone sign.
    if (at == text.size()) {
        error = "no digits";
        return false;
    }
    uint64_t value = 0;
    for (; at < text.size(); ++at) {
        if (text[at] < '0' || text[at] > '9') {
            error = "not a decimal number";
            return false;
        }
        value = value * 10 + uint64_t(text[at] - '0');
        // Checked after each digit, so value is at most UINT32_MAX before the next multiplication
        // and the 64-bit sum cannot overflow, however many digits follow. "4294967295" passes;
        // "4294967296" is refused at its last digit.
        if (value > UINT32_MAX) {
            error = "out of range";
            return false;
        }
    }
    // Unsigned subtraction wraps modulo 2^32, so "-1" becomes 4294967295 and "-0" stays 0.
    revision = negative ? uint32_t(0u - uint32_t(value)) : uint32_t(value);
    return true;
}

CustomConfigurationUpdater::CustomConfigurationUpdater(std::vector<std::wstring> moduleNames, bool platformFlag)
    : CustomConfigurationUpdater(std::move(moduleNames), platformFlag,
                                 std::make_shared<CustomConfigurationUpdaterImplLinux>())
{
}

// Until SetProxies is called the candidate list holds the direct connection alone, so an update
// whose wait for the proxies runs out still has something to try. The event starts unsignalled.
CustomConfigurationUpdater::CustomConfigurationUpdater(std::vector<std::wstring> moduleNames, bool platformFlag,
                                                       std::shared_ptr<ICustomConfigurationUpdaterImpl> platform)
    : m_candidates{ProxyCandidate::Direct()},
      m_proxiesKnown(std::make_shared<rdhelper::CEvent>(false)),
      m_moduleNames(std::move(moduleNames)),
      m_platformFlag(platformFlag),
      m_platform(std::move(platform)),
      m_servers(ConfigurationServers::FromDefaults())
{
}

CustomConfigurationUpdater::~CustomConfigurationUpdater() = default;

// Keeps the given order, which is the order in which the candidates are tried; with addDirect the
// direct connection comes last, as the fallback. An empty list without addDirect also becomes the
// direct connection.
void CustomConfigurationUpdater::SetProxies(const std::vector<ProxyCandidate>& proxies, bool addDirect)
{
    std::vector<ProxyCandidate> given = proxies;
    if (addDirect)
        given.push_back(ProxyCandidate::Direct());
    {
        std::lock_guard held(m_lock);
        m_candidates.clear();
        // Once a request has found a working proxy the list is no longer read, so it stays empty;
        // the proxy in use is not replaced by a later call.
        if (m_workingProxy.type == ProxyCandidate::kUndetermined)
            m_candidates = given.empty() ? std::vector<ProxyCandidate>{ProxyCandidate::Direct()} : given;
    }
    // Set only after the list is stored, so that a thread woken by the event finds the new
    // candidates and not the initial one.
    m_proxiesKnown->Set(rdhelper::CEvent::Signalled, true);
}

void CustomConfigurationUpdater::SetServers(ConfigurationServers servers) { m_servers = std::move(servers); }

ProxyCandidate CustomConfigurationUpdater::WorkingProxy() const
{
    std::lock_guard held(m_lock);
    return m_workingProxy;
}

// Looks in the shipped folder as well as in the user's, since writeSafeFolders is false. Uses
// m_platform without a check, so callers must have ruled out null before.
std::shared_ptr<ICustomConfiguration> CustomConfigurationUpdater::FindLocalConfiguration(const std::wstring& id)
{
    return FindNewestConfiguration(m_platform->GetConfigurationPaths(id, false), m_moduleNames, false);
}

// True means that the state on the server was learned and acted on, which includes a configuration
// that is already current and one that was revoked. False means that the id was refused, the
// server's state stayed unknown or the new configuration could not be installed.
bool CustomConfigurationUpdater::UpdateConfigurationIfRequired(const rdhelper::ISettings* settings, const std::wstring& id,
                                                               int32_t waitSeconds)
{
    if (!m_platform || id.empty())
        return false;
    // The id names a folder and a part of a URL.
    if (!IsValidConfigurationId(id)) {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"CustomConfigurationUpdater::UpdateConfigurationIfRequired: invalid configuration id \"%1%\"") % id);
        return false;
    }
    const std::shared_ptr<ICustomConfiguration> local = FindLocalConfiguration(id);
    if (local && local->GetString(StringProperty::Id) != id) {
        RD_LOG(rdhelper::LogLevel::Info,
               boost::wformat(L"CustomConfigurationUpdater::UpdateConfigurationIfRequired: Outdated configuration \"%1%\"found. "
                              L"New configuration: \"%2%\"") %
                   local->GetString(StringProperty::Id) % id);
        local->Delete();
    }
    uint32_t revision = 0;
    bool revoke = false;
    const auto [known, required] = IsUpdateRequired(settings, id, waitSeconds, revision, revoke);
    if (!known)
        return false;
    // Must be asked before required, because IsUpdateRequired returns {true, true} for a revoked
    // configuration too. In the other order a 404 would start a download.
    if (revoke) {
        RD_LOG(rdhelper::LogLevel::Verbose,
               L"CustomConfigurationUpdater::UpdateConfigurationIfRequired: Configuration is revoked or invalid.");
        RevokeConfiguration(local);
    } else if (required) {
        RD_LOG(rdhelper::LogLevel::Verbose, L"CustomConfigurationUpdater::UpdateConfigurationIfRequired: Configuration is outdated.");
        if (!UpdateConfiguration(settings, id, local))
            return false;
    } else {
        RD_LOG(rdhelper::LogLevel::Verbose, L"CustomConfigurationUpdater::UpdateConfigurationIfRequired: Configuration is current.");
    }
    // Reached only after one of the three outcomes above succeeded, so a failed update keeps the
    // initial id for the next start.
    if (m_platform->GetInitialConfigurationId(m_platformFlag) == id)
        m_platform->RemoveInitialConfigurationId(m_platformFlag);
    return true;
}

// Compares for difference, not for order: with revision 7 installed and 5 on the server an update
// is required, so the server can also go back to an older one. The revision handed out is the
// server's; it stays 0 when none was obtained.
std::pair<bool, bool> CustomConfigurationUpdater::IsUpdateRequired(const rdhelper::ISettings* settings, const std::wstring& id,
                                                                  int32_t waitSeconds, uint32_t& revision, bool& revoke)
{
    revision = 0;
    revoke = false;
    if (!m_platform || id.empty())
        return {true, false};
    const std::shared_ptr<ICustomConfiguration> local = FindLocalConfiguration(id);
    // A configuration stored under another id counts as not installed, and its revision must not
    // be compared with the one of this id. 0 stands for no installed revision.
    const uint32_t localRevision =
        local && local->GetString(StringProperty::Id) == id ? uint32_t(local->GetInt(IntProperty::Revision)) : 0;
    uint32_t serverRevision = 0;
    if (DownloadRevisionNumber(settings, id, waitSeconds, serverRevision, revoke)) {
        if (serverRevision == localRevision) {
            revision = localRevision;
            RD_LOG(rdhelper::LogLevel::Verbose, L"CustomConfigurationUpdater::IsUpdateRequired: Configuration is current.");
            return {true, false};
        }
        revision = serverRevision;
        RD_LOG(rdhelper::LogLevel::Verbose, L"CustomConfigurationUpdater::IsUpdateRequired: Configuration is outdated.");
        return {true, true};
    }
    // The download returns false both for a 404 and for a failure that says nothing about the
    // configuration. Only the flag separates them: the first is a known state, the second leaves
    // the caller with nothing to act on.
    if (revoke) {
        RD_LOG(rdhelper::LogLevel::Verbose, L"CustomConfigurationUpdater::IsUpdateRequired: Configuration is revoked or invalid.");
        return {true, true};
    }
    return {false, false};
}

// Null settings or a setting that cannot be read select the production server; the exception is
// logged and goes no further, so a bad setting does not stop the update.
std::string CustomConfigurationUpdater::ServerBase(const rdhelper::ISettings* settings) const
{
    bool test = false;
    try {
        test = settings && settings->GetBool(kUseTestServerSetting);
    } catch (const std::exception& e) {
        rdhelper::LogException(L"CustomConfigurationUpdater: UseTestMasterKeys not readable", e);
    }
    return test ? m_servers.test : m_servers.production;
}

// Waits in short slices and reads the monotonic clock between them, so the deadline follows that
// clock even when it does not run with real time.
bool CustomConfigurationUpdater::WaitForProxies(int32_t waitSeconds)
{
    using rdhelper::CEvent;
    // A value already in the event answers at once, without a wait; any value other than Signalled
    // counts as not known.
    if (const int32_t value = m_proxiesKnown->Get(); value != 0)
        return value == CEvent::Signalled;
    // A negative wait is taken as 0, so the deadline is already reached and the event is only
    // polled. With 5 seconds at clock value 12000 the deadline is 17000.
    const uint64_t deadline = rdplatform::MonotonicClock::NowMilliseconds() + uint64_t(std::max(waitSeconds, 0)) * 1000;
    for (;;) {
        const uint64_t now = rdplatform::MonotonicClock::NowMilliseconds();
        if (now >= deadline)
            return m_proxiesKnown->Wait(std::chrono::microseconds(0)) == CEvent::Signalled;
        // The last slice is cut to the time left: at 16990 with a deadline of 17000 it lasts 10 ms
        // instead of 20. The subtraction cannot wrap, since now is below the deadline here.
        const auto slice = std::min<std::chrono::milliseconds>(kWaitSlice, std::chrono::milliseconds(deadline - now));
        const int32_t value = m_proxiesKnown->Wait(slice);
        if (value != CEvent::TimedOut)
            return value == CEvent::Signalled;
        // Only the slice ran out.
        m_proxiesKnown->ClearIf(CEvent::TimedOut);
    }
}

// The options of a candidate are passed on only when it is a proxy; a null pointer stands for a
// direct request. The download goes through the virtual LoadFileFromURL, so a derived class can
// replace it.
int32_t CustomConfigurationUpdater::Request(const std::wstring& url, const ProxyCandidate& candidate, std::string& body,
                                            uint64_t maxBytes, int32_t* statusCode)
{
    return LoadFileFromURL(url, body, kRequestTimeoutSeconds, kRequestCount,
                           candidate.IsProxy() ? &candidate.options : nullptr, maxBytes, statusCode);
}

// The count parameter is not used: one call makes one download. Note the reversed sense of the
// result, 0 for success, which the callers compare against.
int32_t CustomConfigurationUpdater::LoadFileFromURL(const std::wstring& url, std::string& body, int32_t timeoutSeconds,
                                                    int32_t, const rdhelper::ProxyOptions* proxy, uint64_t maxBytes,
                                                    int32_t* statusCode)
{
    rdclientbase::DownloadOptions options;
    if (proxy)
        options.proxy = *proxy;
    options.certificateAuthorityFile = m_servers.certificateAuthorityFile;
    options.maxBytes = maxBytes;
    return rdclientbase::LoadURLToString(url, body, timeoutSeconds, statusCode, options) ? 1 : 0;
}

// Returns true only with a parsed revision. A false result with revoke set means that the server
// answered 404; with revoke clear it means that nothing was learned. Revision is written on
// success only.
bool CustomConfigurationUpdater::DownloadRevisionNumber(const rdhelper::ISettings* settings, const std::wstring& id,
                                                        int32_t waitSeconds, uint32_t& revision, bool& revoke)
{
    const std::wstring url = Widened(ConfigurationResourceUrl(ServerBase(settings), ConfigurationResource::Revision, id));
    revoke = false;
    if (url.empty())
        return false;
    // Starts as a failure, so that an outcome exists even if the loop below has no candidate to
    // try.
    int32_t outcome = 1;
    int32_t status = 0;
    std::string body;

    ProxyCandidate working;
    {
        std::lock_guard held(m_lock);
        // Copied under the lock and used after its release, so a slow request does not block
        // SetProxies or WorkingProxy.
        working = m_workingProxy;
    }
    if (working.type == ProxyCandidate::kUndetermined) {
        // Running out of time is not an error: the loop goes on with the candidates stored so far,
        // which before the first SetProxies is the direct connection.
        if (!WaitForProxies(waitSeconds))
            RD_LOG(rdhelper::LogLevel::Warning, L"CustomConfigurationUpdater time out on wait for proxy setting");
        std::vector<ProxyCandidate> candidates;
        {
            std::lock_guard held(m_lock);
            candidates = m_candidates;
        }
        for (const ProxyCandidate& candidate : candidates) {
            // Body and status are reset for each candidate, so the values after the loop belong to
            // the last one tried. If the first answers 404 and the second gives no response,
            // status is 0 and nothing is revoked.
            body.clear();
            status = 0;
            outcome = Request(url, candidate, body, kMaxRevisionBodyBytes, &status);
            if (outcome == 0) {
                {
                    std::lock_guard held(m_lock);
                    // Stored as soon as the download succeeds, before the body is parsed: the
                    // proxy has proved itself even if the text turns out not to be a number. A
                    // candidate that brought a 404 is not stored.
                    m_workingProxy = candidate;
                }
                RD_LOG(rdhelper::LogLevel::Info,
                       boost::wformat(L"CustomConfigurationUpdater::DownloadRevisionNumber working proxy: %1%, %2%:%3%") %
                           candidate.type % candidate.options.host % candidate.options.port);
                break;
            }
        }
    } else {
        outcome = Request(url, working, body, kMaxRevisionBodyBytes, &status);
    }

    if (outcome == 0) {
        std::string error;
        uint32_t parsed = 0;
        if (ParseRevisionText(body, parsed, error)) {
            revision = parsed;
            RD_LOG(rdhelper::LogLevel::Verbose,
                   boost::wformat(L"CustomConfigurationUpdater::DownloadRevisionNumber: Downloaded revision number %1%") % parsed);
            return true;
        }
        RD_LOG(rdhelper::LogLevel::Error,
               L"CustomConfigurationUpdater::DownloadRevisionNumber: Failed to convert revision number. " + Widened(error));
        RD_LOG(rdhelper::LogLevel::Verbose,
               boost::wformat(L"CustomConfigurationUpdater::DownloadRevisionNumber: Requested: %1%, result : %2%") % url %
                   Widened(body));
        return false;
    }
    RD_LOG(rdhelper::LogLevel::Error,
           boost::wformat(L"CustomConfigurationUpdater::DownloadRevisionNumber: Failed to download configuration. Result: %1%, "
                          L"Http code: %2%") %
               outcome % status);
    // Only this status leads to a revocation. Other failures, such as a time-out or a server
    // error, must not delete a configuration that may still be valid.
    if (status == kNotFoundStatus) {
        revoke = true;
        RD_LOG(rdhelper::LogLevel::Info, L"CustomConfigurationUpdater::DownloadRevisionNumber: No configuration available. Revoke.");
    }
    return false;
}

// Downloads to a temporary archive, unpacks it and installs the result only if its id is the
// requested one. From the download on, each way out removes the temporary files, and a failed
// clean-up does not change the result.
bool CustomConfigurationUpdater::UpdateConfiguration(const rdhelper::ISettings* settings, const std::wstring& id,
                                                     std::shared_ptr<ICustomConfiguration> local)
{
    if (!m_platform)
        return false;
    std::wstring archive;
    if (!m_platform->GetTemporaryZipPath(archive) || archive.empty())
        return false;
    if (!DownloadConfiguration(settings, id, archive)) {
        CleanUpDownloadedFiles(archive, L"", {});
        return false;
    }
    std::wstring folder;
    std::vector<std::wstring> fileNames;
    if (!m_platform->Unzip(archive, folder, fileNames)) {
        // Unzip leaves folder and fileNames empty when it fails, so only the archive is removed
        // here.
        CleanUpDownloadedFiles(archive, folder, fileNames);
        return false;
    }
    if (local && local->GetString(StringProperty::Id) != id) {
        RD_LOG(rdhelper::LogLevel::Warning,
               boost::wformat(L"CustomConfigurationUpdater::UpdateConfiguration: The existing configuration doesn't match the "
                              L"expected id. Downloaded: %1%, existing: %2% ") %
                   id % local->GetString(StringProperty::Id));
        local->Delete();
        local.reset();
    }

    // A downloaded configuration that cannot be installed is a failure: the one before stays.
    bool result = false;
    const std::shared_ptr<ICustomConfiguration> downloaded = CreateConfiguration(folder, m_moduleNames, false);
    if (!downloaded) {
        RD_LOG(rdhelper::LogLevel::Error, L"CustomConfigurationUpdater::UpdateConfiguration: The downloaded configuration is not valid.");
    } else if (downloaded->GetString(StringProperty::Id) != id) {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"CustomConfigurationUpdater::UpdateConfiguration: The downloaded configuration doesn't match the "
                              L"expected id. Downloaded: %1%, expected: %2% ") %
                   downloaded->GetString(StringProperty::Id) % id);
    } else {
        // With writeSafeFolders set the shipped folder is left out, so the update goes to the
        // user's folder, which this call also creates.
        const std::vector<std::wstring> targets = m_platform->GetConfigurationPaths(id, true);
        const auto target = std::find_if(targets.begin(), targets.end(), CanReadAndWrite);
        if (target == targets.end())
            RD_LOG(rdhelper::LogLevel::Error,
                   L"CustomConfigurationUpdater::UpdateConfiguration: The downloaded configuration could not be written to the disk.");
        else
            result = downloaded->Update(*target);
    }
    CleanUpDownloadedFiles(archive, folder, fileNames);
    return result;
}

// Uses the proxy that DownloadRevisionNumber stored and tries no other candidate; if none was
// stored the request goes out directly.
bool CustomConfigurationUpdater::DownloadConfiguration(const rdhelper::ISettings* settings, const std::wstring& id,
                                                       const std::wstring& archive)
{
    const std::wstring url = Widened(ConfigurationResourceUrl(ServerBase(settings), ConfigurationResource::Archive, id));
    ProxyCandidate working;
    {
        std::lock_guard held(m_lock);
        working = m_workingProxy;
    }
    std::string body;
    const int32_t outcome = url.empty() ? 1 : Request(url, working, body, kMaxArchiveBytes, nullptr);
    if (outcome != 0) {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"CustomConfigurationUpdater::DownloadConfiguration: Failed to download configuration. Result: %1%") %
                   outcome);
        return false;
    }
    std::ofstream out(rdhelper::WStringToUtf8(archive), std::ios::binary | std::ios::trunc);
    out.write(body.data(), std::streamsize(body.size()));
    // Closed before the state is tested, because buffered data may reach the disk only here and a
    // full disk would otherwise go unnoticed.
    out.close();
    if (!out) {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"CustomConfigurationUpdater::DownloadConfiguration: Failed to write %1%") % archive);
        return false;
    }
    return true;
}

bool CustomConfigurationUpdater::RevokeConfiguration(const std::shared_ptr<ICustomConfiguration>& local)
{
    if (!local)
        return true;
    RD_LOG(rdhelper::LogLevel::Info,
           boost::wformat(L"CustomConfigurationUpdater::RevokeConfiguration: id: \"%1%\"") % local->GetString(StringProperty::Id));
    local->Delete();
    return true;
}

// Goes on after a failure, so one entry that cannot be deleted does not keep the others from being
// removed; the result is false if any failed.
bool CustomConfigurationUpdater::CleanUpDownloadedFiles(const std::wstring& archive, const std::wstring& folder,
                                                        const std::vector<std::wstring>& fileNames)
{
    namespace fs = std::filesystem;
    std::vector<fs::path> entries;
    if (!folder.empty())
        for (const std::wstring& name : fileNames)
            entries.push_back(fs::path(rdhelper::WStringToUtf8(folder)) / rdhelper::WStringToUtf8(name));
    if (!archive.empty())
        entries.emplace_back(rdhelper::WStringToUtf8(archive));
    // The folder must come after its files, because fs::remove deletes a directory only when it is
    // empty. An entry that does not exist is not an error.
    if (!folder.empty())
        entries.emplace_back(rdhelper::WStringToUtf8(folder));
    bool result = true;
    for (const fs::path& entry : entries) {
        std::error_code error;
        fs::remove(entry, error);
        if (error) {
            RD_LOG(rdhelper::LogLevel::Error,
                   boost::wformat(L"CustomConfigurationUpdater::CleanUpDownloadedFiles. Couldn't delete file/folder %1%. %2%") %
                       Widened(entry.string()) % Widened(error.message()));
            result = false;
        }
    }
    return result;
}

// An empty result means either that nothing was found or that what was found has no id and so
// cannot be updated; only the log tells the two apart.
std::wstring CustomConfigurationUpdater::ReadInitialConfigurationId()
{
    if (!m_platform)
        return {};
    const std::shared_ptr<ICustomConfiguration> existing = m_platform->FindExistingConfiguration(m_moduleNames);
    if (!existing)
        return {};
    const std::wstring id = existing->GetString(StringProperty::Id);
    if (!id.empty())
        RD_LOG(rdhelper::LogLevel::Info,
               boost::wformat(L"CustomConfigurationUpdater::ReadInitialConfigurationId: Found configuration \"%1%\".") % id);
    else
        RD_LOG(rdhelper::LogLevel::Info,
               L"CustomConfigurationUpdater::ReadInitialConfigurationId: Non update-able configuration found.");
    return id;
}

std::wstring CustomConfigurationUpdater::GetInitialConfigurationId()
{
    return m_platform ? m_platform->GetInitialConfigurationId(m_platformFlag) : std::wstring();
}

} // namespace rdcustomizable
