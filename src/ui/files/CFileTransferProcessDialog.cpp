#include "ui/files/CFileTransferProcessDialog.h"

#include "core/Logging.h"
#include "gui/shell/LocalizedStrings.h"
#include "session/CFileManager.h"
#include "ui/files/CFileTransferWindowClientInterface.h"
#include "ui/files/IFileTransferProcessDialogView.h"
#include "ui/kit/CMainThreadCall.h"

#include <boost/format.hpp>

#include <filesystem>
#include <limits>
#include <utility>

namespace rdgui {

namespace processdialog {
namespace {

constexpr uint64_t kSecondsPerMinute = 60;
constexpr uint64_t kSecondsPerHour = 3600;
constexpr uint64_t kSecondsPerDay = 86400;
constexpr uint64_t kHoursPerDay = 24;

// Partner names and paths shown on one line: line breaks and tabs become blanks, direction
// controls go, so a name cannot reorder or add lines of the window.
std::wstring OneLine(const std::wstring& text)
{
    std::wstring line;
    line.reserve(text.size());
    for (wchar_t c : text) {
        if (c == L'\r' || c == L'\n' || c == L'\t' || c == L'\v' || c == L'\f')
            line += L' ';
        else if (c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069))
            continue;
        else
            line += c;
    }
    return line;
}

std::wstring SizeText(uint64_t bytes)
{
    return rdclientbase::CFileManager::FormatSize(bytes, 0, std::numeric_limits<int32_t>::max(), 1024, false);
}

// The localised text with the arguments in their places; empty, and logged, when the text has no
// place for one of them.
template <class... Arguments>
std::wstring FormatLocalized(const wchar_t* key, const wchar_t* context, const Arguments&... arguments)
{
    try {
        boost::wformat format(GetLocalizedWString(key));
        (format % ... % arguments);
        return format.str();
    } catch (const boost::io::format_error& e) {
        rdhelper::LogException(context, e);
        return {};
    }
}

const wchar_t* TitleKey(CFileTransferProcessDialog::eDirectionType direction)
{
    switch (direction) {
    case CFileTransferProcessDialog::DirectionDownload:
        return L"IDS_FT_STRING_DOWNLOAD_FROM";
    case CFileTransferProcessDialog::DirectionUpload:
        return L"IDS_FT_STRING_UPLOAD_TO";
    case CFileTransferProcessDialog::DirectionRemove:
        return L"IDS_FT_STRING_REMOVE_ITEMS";
    }
    return nullptr;
}

} // namespace
} // namespace processdialog

std::shared_ptr<CFileTransferProcessDialog>
CFileTransferProcessDialog::factory(const std::wstring& partnerName, eDirectionType direction, int32_t operation,
                                    const std::weak_ptr<CFileTransferWindowClientInterface>& client,
                                    const std::weak_ptr<IFileTransferSheetParent>& window)
{
    std::wstring title;
    try {
        // No text for an unknown direction: the format then has no place for the name.
        const wchar_t* key = processdialog::TitleKey(direction);
        boost::wformat format(key ? GetLocalizedWString(key) : std::wstring());
        title = (format % processdialog::OneLine(partnerName)).str();
    } catch (const boost::io::format_error& e) {
        rdhelper::LogException(L"CFileTransferProcessDialog::factory", e);
    }
    std::shared_ptr<CFileTransferProcessDialog> dialog(
        new CFileTransferProcessDialog(std::move(title), direction, operation, client, window));
    dialog->m_self = dialog;
    return dialog;
}

CFileTransferProcessDialog::CFileTransferProcessDialog(std::wstring title, eDirectionType direction, int32_t operation,
                                                       std::weak_ptr<CFileTransferWindowClientInterface> client,
                                                       std::weak_ptr<IFileTransferSheetParent> window)
    : m_title(std::move(title)), m_direction(direction), m_operation(operation), m_client(std::move(client)),
      m_window(std::move(window))
{
}

CFileTransferProcessDialog::~CFileTransferProcessDialog() { CloseDialog(); }

void CFileTransferProcessDialog::ShowDialog()
{
    // Throws bad_weak_ptr when the dialog is not owned by the pointer factory made.
    std::shared_ptr<CFileTransferProcessDialog> self(m_self);
    auto show = [this, &self] {
        if (!m_view) {
            if (const auto factory = IFileTransferProcessDialogViewFactory::Get())
                m_view = factory->CreateView(self, m_window.lock());
        }
        if (!m_view)
            return;
        m_view->SetWindowTitle(m_title);
        m_view->ShowWindow();
    };
    // A process without a main-thread loop has no other thread to show it on.
    if (!CMainThreadCall::GetLoop())
        show();
    else
        CMainThreadCall::RunAndWait(show);
}

void CFileTransferProcessDialog::StartProgress()
{
    std::lock_guard lock(m_lock);
    m_refreshToggle = false;
    m_speed = 0;
    m_fileSecondsLeft = 0;
    m_totalSecondsLeft = 0;
    m_tickCount = 0;
    m_lastFileBytesDone = 0;
    m_lastTotalBytesDone = 0;
    m_lastTick = 0;
    if (m_view)
        m_view->StartTimer();
}

void CFileTransferProcessDialog::OnTimerTick()
{
    std::lock_guard lock(m_lock);
    ++m_tickCount;
}

bool CFileTransferProcessDialog::Measure()
{
    std::lock_guard lock(m_lock);
    const bool wasSet = m_refreshToggle;
    m_refreshToggle = !m_refreshToggle;
    if (!wasSet)
        return false;
    const uint64_t lastTick = m_lastTick;
    m_lastTick = m_tickCount;
    if (m_tickCount == lastTick)
        return false;

    // A new, smaller file makes the delta wrap to a huge speed, so both remaining times are 0
    // for this measurement.
    const uint64_t ticks = m_tickCount - lastTick;
    const uint64_t fileDelta = m_fileBytesDone - m_lastFileBytesDone;
    m_speed = fileDelta / ticks;
    if (m_speed != 0) {
        // Done bytes beyond the size (a file that grew) leave nothing to wait for.
        m_fileSecondsLeft = m_fileSize > m_fileBytesDone ? (m_fileSize - m_fileBytesDone) / m_speed : 0;
        m_totalSecondsLeft = m_totalSize > m_totalBytesDone ? (m_totalSize - m_totalBytesDone) / m_speed : 0;
    } else {
        m_fileSecondsLeft = 0;
        m_totalSecondsLeft = 0;
    }
    m_lastFileBytesDone = m_fileBytesDone;
    m_lastTotalBytesDone = m_totalBytesDone;
    return true;
}

void CFileTransferProcessDialog::Refresh()
{
    if (!m_view || !Measure())
        return;
    m_view->SetProgressTotal(Percent(m_totalBytesDone, m_totalSize));
    m_view->SetProgressFile(Percent(m_fileBytesDone, m_fileSize));
    if (m_operation == OperationCopy || m_operation == OperationMove)
        ShowTransferTexts();
    else if (m_operation == OperationDelete)
        ShowRemovalTexts();
}

void CFileTransferProcessDialog::ShowTransferTexts()
{
    using namespace processdialog;
    constexpr const wchar_t* kContext = L"CFileTransferProcessDialog::Refresh";
    const std::wstring operation =
        GetLocalizedWString(m_operation == OperationCopy ? L"IDS_FT_STRING_COPY" : L"IDS_FT_STRING_MOVE");
    m_view->SetLabelFile(FormatLocalized(L"IDS_FT_STRING_PROCESS", kContext, operation, OneLine(m_currentPath),
                                         SizeText(m_fileBytesDone), SizeText(m_fileSize), RemainingTotalText()));
    m_view->SetLabelTotal(FormatLocalized(L"IDS_FT_STRING_DELETE_STATUS", kContext, operation, m_currentFileNumber,
                                          m_fileCount, SizeText(m_totalBytesDone), SizeText(m_totalSize),
                                          SpeedText()));
}

void CFileTransferProcessDialog::ShowRemovalTexts()
{
    using namespace processdialog;
    constexpr const wchar_t* kContext = L"CFileTransferProcessDialog::Refresh";
    const std::filesystem::path path(m_currentPath);
    m_view->SetLabelFile(FormatLocalized(L"IDS_FT_STRING_REMOVE_FILE", kContext, OneLine(path.filename().wstring())));
    m_view->SetLabelTotal(
        FormatLocalized(L"IDS_FT_STRING_CURRENT_FOLDER", kContext, OneLine(path.parent_path().wstring())));
}

std::wstring CFileTransferProcessDialog::RemainingTotalText()
{
    std::lock_guard lock(m_lock);
    if (m_totalSecondsLeft == 0)
        return {};
    return L"   " + DurationText(m_totalSecondsLeft);
}

std::wstring CFileTransferProcessDialog::SpeedText()
{
    std::lock_guard lock(m_lock);
    if (m_fileSecondsLeft == 0)
        return {};
    return (boost::wformat(L"   %s/s  %s") % processdialog::SizeText(m_speed) % DurationText(m_fileSecondsLeft)).str();
}

void CFileTransferProcessDialog::OnCancelButton()
{
    if (const auto client = m_client.lock())
        client->ConfirmAbort(false);
}

void CFileTransferProcessDialog::CloseDialog()
{
    if (!m_view)
        return;
    // The view holds this dialog: it is released on the main thread, after this call, so that
    // a close from inside the view's own button handler leaves the view intact until it returns.
    auto close = [view = std::move(m_view)]() mutable {
        view->Close();
        view.reset();
    };
    m_view.reset();
    if (!CMainThreadCall::Post(close))
        close();
}

std::shared_ptr<IFileTransferSheetParent> CFileTransferProcessDialog::GetSheetParent() const { return m_view; }

std::wstring CFileTransferProcessDialog::DurationText(uint64_t seconds)
{
    uint64_t hours = seconds / processdialog::kSecondsPerHour;
    const uint64_t rest = seconds - hours * processdialog::kSecondsPerHour;
    const uint64_t minutes = rest / processdialog::kSecondsPerMinute;
    const uint64_t secondsPart = rest - minutes * processdialog::kSecondsPerMinute;

    std::wstring text;
    auto append = [&text](uint64_t count, const wchar_t* unitKey, const wchar_t* blank) {
        text += std::to_wstring(count) + L' ' + GetLocalizedWString(unitKey) + blank;
    };
    if (seconds >= processdialog::kSecondsPerDay) {
        const uint64_t days = hours / processdialog::kHoursPerDay;
        hours -= days * processdialog::kHoursPerDay;
        append(days, L"IDS_DAYS_DAY", L" ");
    }
    if (hours != 0)
        append(hours, L"IDS_HOUR_HOURS", L" ");
    if (minutes != 0)
        append(minutes, L"IDS_MIN_MINS_SHORT", L" ");
    if (secondsPart != 0)
        append(secondsPart, L"IDS_SEC_SECS_SHORT", L"");
    return text;
}

double CFileTransferProcessDialog::Percent(uint64_t done, uint64_t size)
{
    if (size == 0 || done == 0)
        return 0.0;
    if (done > size)
        return 100.0;
    const double percent = double(done) / double(size) * 100.0;
    return percent > 100.0 ? 100.0 : percent;
}

} // namespace rdgui
