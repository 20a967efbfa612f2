#include "screen/StoreSessionFileHelper.h"

#include "core/Logging.h"
#include "core/TextConversion.h"
#include "ipc/PlatformHelpers.h"
#include "ui/kit/CMessageBoxImpl.h"
#include "ui/kit/IDialogViews.h"

#include <boost/format.hpp>

#include <system_error>
#include <vector>

namespace rdgui {

namespace {

namespace fs = std::filesystem;
using rdhelper::LogLevel::Error;
using rdhelper::LogLevel::Info;

const std::wstring kExtension = L".rds";

std::wstring Wide(const fs::path& path)
{
    return rdhelper::Utf8ToWString(path.string());
}

fs::path Narrow(const std::wstring& path)
{
    return fs::path(rdhelper::WStringToUtf8(path));
}

void LogError(const std::wstring& format, const fs::path& path, const std::error_code& ec)
{
    RD_LOG(Error, boost::wformat(format + L": %2%") % Wide(path) % rdhelper::Utf8ToWString(ec.message()));
}

// Makes the folder usable as a target; false, logged, when it is not.
bool PrepareDirectory(const fs::path& directory)
{
    std::error_code ec;
    const fs::file_status status = fs::status(directory, ec);
    if (ec && status.type() != fs::file_type::not_found) {
        LogError(L"StoreSessionFileHelper::StoreSessionFileSilently: Access to file/directory '%1%' failed", directory, ec);
        return false;
    }
    if (status.type() == fs::file_type::not_found) {
        if (!fs::create_directory(directory, ec)) {
            RD_LOG(Error, boost::wformat(L"StoreSessionFileHelper::StoreSessionFileSilently: Creation of directory "
                                         L"'%1%' failed") % Wide(directory));
            return false;
        }
        RD_LOG(Info, boost::wformat(L"StoreSessionFileHelper::StoreSessionFileSilently: Created directory '%1%' for "
                                    L"storage of recording") % Wide(directory));
        return true;
    }
    if (!fs::is_directory(status)) {
        RD_LOG(Error, boost::wformat(L"StoreSessionFileHelper::StoreSessionFileSilently: Destination directory '%1%' "
                                     L"is not a directory !") % Wide(directory));
        return false;
    }
    return true;
}

enum class Outcome { Stored, NextCandidate };

Outcome StoreInto(const StoreSessionFileHelper::Parameters& parameters, const fs::path& directory)
{
    for (int n = 0; n < StoreSessionFileHelper::kMaxNumberedNames; ++n) {
        const fs::path target = directory / Narrow(StoreSessionFileHelper::NumberedName(parameters.destinationName, n));
        std::error_code ec;
        const bool exists = fs::exists(fs::symlink_status(target, ec));
        if (ec && ec != std::errc::no_such_file_or_directory) {
            LogError(L"StoreSessionFileHelper::StoreSessionFileSilently: Check if file exists '%1%' failed", target, ec);
            return Outcome::NextCandidate;
        }
        if (exists) {
            RD_LOG(Info, boost::wformat(L"StoreSessionFileHelper::StoreSessionFileSilently: File '%1%' already exists, "
                                        L"try next one") % Wide(target));
            continue;
        }
        if (StoreSessionFileHelper::MoveTempFile(parameters, Wide(target))) {
            RD_LOG(Info, boost::wformat(L"StoreSessionFileHelper::StoreSessionFileSilently: Successfully stored to "
                                        L"session file '%1%'") % Wide(target));
            return Outcome::Stored;
        }
        RD_LOG(Error, boost::wformat(L"StoreSessionFileHelper::StoreSessionFileSilently: Failed to store session file "
                                     L"'%1%'") % Wide(target));
        return Outcome::NextCandidate;
    }
    return Outcome::NextCandidate;
}

void ShowSaveFailed(const std::wstring& target, const std::wstring& temporaryFile, bool useDirectory)
{
    CMessageBoxImpl box(rdshared::TextKey(L"IDS_ERROR"),
                        rdshared::TextKey(useDirectory ? L"IDS_SP_ERROR_SAVE_FAILED" : L"IDS_SP_ERROR_SAVE_FAILED2"),
                        {1, 0, 0, 0});
    box.SetReplacements(useDirectory ? std::vector<std::wstring>{target, temporaryFile} : std::vector<std::wstring>{target});
    box.ShowModal();
}

// The answer to the cancelled save panel: 0 discards the recording, 1 shows the panel again.
int AskDiscard(const std::wstring& target)
{
    CMessageBoxImpl box(rdshared::TextKey(L"IDS_ATTENTION"), rdshared::TextKey(L"IDS_SESSREC_CANCEL_SAVE"), {1, 2, 0, 0});
    box.SetReplacements({target});
    box.SetDefaultButton(rdshared::TextKey(L"IDS_DISCARD"));
    box.SetFocusButton(0);
    return box.ShowModal();
}

} // namespace

std::wstring StoreSessionFileHelper::NumberedName(const std::wstring& destinationName, int n)
{
    const std::wstring tail = std::wstring(kPlaceholder) + kExtension;
    if (destinationName.size() < tail.size() || destinationName.compare(destinationName.size() - tail.size(), tail.size(), tail) != 0)
        return destinationName;
    const std::wstring number = n == 0 ? std::wstring() : L" (" + std::to_wstring(n) + L")";
    return destinationName.substr(0, destinationName.size() - tail.size()) + number + kExtension;
}

bool StoreSessionFileHelper::MoveTempFile(const Parameters& parameters, const std::wstring& target)
{
    return rdhelper::MoveFile(parameters.temporaryFile, target);
}

void StoreSessionFileHelper::StoreSessionFileSilently(Parameters parameters)
{
    std::vector<fs::path> candidates;
    if (!parameters.storageDirectory.empty())
        candidates.push_back(Narrow(parameters.storageDirectory));
    else
        RD_LOG(Info, L"StoreSessionFileHelper::StoreSessionFileSilently: Default storage directory is empty, try to "
                     L"store recording in a fallback directory");
    candidates.push_back(Narrow(parameters.temporaryFile).parent_path());

    for (const fs::path& directory : candidates) {
        if (!PrepareDirectory(directory))
            continue;
        if (StoreInto(parameters, directory) == Outcome::Stored)
            return;
    }
    RD_LOG(Error, L"StoreSessionFileHelper::StoreSessionFileSilently: Every strategy to move the temp file failed");
}

void StoreSessionFileHelper::StoreSessionFileInteractively(Parameters parameters)
{
    bool useDirectory = !parameters.storageDirectory.empty();
    bool retried = false;
    for (;;) {
        std::wstring target;
        bool confirmed = false;
        if (useDirectory) {
            target = Wide(Narrow(parameters.storageDirectory) / Narrow(parameters.destinationName));
            RD_LOG(Info, boost::wformat(L"StoreSessionFileHelper: Saving to predefined directory (\"%1%\")") % target);
        } else {
            target = parameters.destinationName;
            std::wstring chosen;
            confirmed = RunSavePanel(target, std::wstring(), {L"rds"}, chosen);
            if (confirmed)
                target = chosen;
        }

        if (useDirectory || confirmed) {
            if (MoveTempFile(parameters, target))
                return;
            ShowSaveFailed(target, parameters.temporaryFile, useDirectory);
            if (useDirectory && !retried) {
                retried = true;
                continue;
            }
            return;
        }

        const int answer = AskDiscard(target);
        if (answer == rdshared::IMessageBox::AlternateButton) {
            useDirectory = false;
            retried = false;
            continue;
        }
        // Only the discard answer removes the recording; a box that closed without one keeps it.
        if (answer == rdshared::IMessageBox::DefaultButton) {
            std::error_code ec;
            fs::remove(Narrow(parameters.temporaryFile), ec);
            if (ec)
                RD_LOG(Error, boost::wformat(L"SessionRecorder: Unable to remove temporary file \"%1%\"") %
                                  parameters.temporaryFile);
        }
        return;
    }
}

} // namespace rdgui
