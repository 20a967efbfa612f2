// The logic of the small window that follows one copy or removal of the file transfer window: the
// window client writes the progress values and calls Refresh after each report; the dialog
// measures the speed against the view's one-second tick and shows the current file, the totals,
// two bars, the speed and the remaining times. Its abort button asks the client. The window client
// makes one per operation with factory and ends it with CloseDialog. Main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace rdgui {

class CFileTransferWindowClientInterface;
class IFileTransferProcessDialogView;
class IFileTransferSheetParent;

class CFileTransferProcessDialog {
public:
    enum eDirectionType : int32_t {
        DirectionDownload = 0,
        DirectionUpload = 1,
        DirectionRemove = 2,
    };
    enum eOperationType : int32_t {
        OperationCopy = 0,
        OperationMove = 1,
        OperationDelete = 2,
    };

    // Titled by the direction with the partner's name; a title that cannot be made stays empty
    // and is logged. The window is the file transfer window the dialog blocks while shown.
    static std::shared_ptr<CFileTransferProcessDialog>
    factory(const std::wstring& partnerName, eDirectionType direction, int32_t operation,
            const std::weak_ptr<CFileTransferWindowClientInterface>& client,
            const std::weak_ptr<IFileTransferSheetParent>& window = {});

    // Closes a window that is still open.
    ~CFileTransferProcessDialog();
    CFileTransferProcessDialog(const CFileTransferProcessDialog&) = delete;
    CFileTransferProcessDialog& operator=(const CFileTransferProcessDialog&) = delete;

    // Makes the window once and shows it.
    void ShowDialog();
    // Measuring starts anew and the timer starts.
    void StartProgress();
    // Shows the values; only every second call measures, and only when a tick has passed since
    // the last measurement.
    void Refresh();
    void OnTimerTick();
    // The abort button: the client asks the user, when it still exists.
    void OnCancelButton();
    // The window closes on the main thread after this returns.
    void CloseDialog();

    eDirectionType GetDirection() const { return m_direction; }
    int32_t GetOperation() const { return m_operation; }
    const std::wstring& GetTitle() const { return m_title; }
    // The window on which the client's questions are asked while the dialog is shown; null
    // otherwise.
    std::shared_ptr<IFileTransferSheetParent> GetSheetParent() const;

    // The progress the window client writes.
    void SetFileCount(uint32_t count) { m_fileCount = count; }
    void SetCurrentFileNumber(uint32_t number) { m_currentFileNumber = number; }
    void SetFileBytesDone(uint64_t bytes) { m_fileBytesDone = bytes; }
    void SetFileSize(uint64_t bytes) { m_fileSize = bytes; }
    void SetTotalBytesDone(uint64_t bytes) { m_totalBytesDone = bytes; }
    void SetTotalSize(uint64_t bytes) { m_totalSize = bytes; }
    void SetCurrentPath(const std::wstring& path) { m_currentPath = path; }

    // "1 d 2 h 3 min 4 s" with the units of the string table; parts that are 0 are left out,
    // 0 seconds give an empty text.
    static std::wstring DurationText(uint64_t seconds);
    // A bar's percent: 0 for nothing done or no size, 100 once done reaches the size.
    static double Percent(uint64_t done, uint64_t size);

private:
    CFileTransferProcessDialog(std::wstring title, eDirectionType direction, int32_t operation,
                               std::weak_ptr<CFileTransferWindowClientInterface> client,
                               std::weak_ptr<IFileTransferSheetParent> window);

    // False when the values were not measured anew.
    bool Measure();
    void ShowTransferTexts();
    void ShowRemovalTexts();
    std::wstring RemainingTotalText();
    std::wstring SpeedText();

    std::shared_ptr<IFileTransferProcessDialogView> m_view;
    std::weak_ptr<CFileTransferProcessDialog> m_self;
    std::wstring m_title;

    uint32_t m_fileCount = 0;
    uint32_t m_currentFileNumber = 0;
    uint64_t m_fileBytesDone = 0;
    uint64_t m_fileSize = 0;
    uint64_t m_totalBytesDone = 0;
    uint64_t m_totalSize = 0;

    // Guards the measured values below; the timer writes the tick count.
    std::mutex m_lock;
    bool m_refreshToggle = false;
    uint64_t m_speed = 0;
    uint64_t m_fileSecondsLeft = 0;
    uint64_t m_totalSecondsLeft = 0;
    uint64_t m_tickCount = 0;
    uint64_t m_lastFileBytesDone = 0;
    uint64_t m_lastTotalBytesDone = 0;
    uint64_t m_lastTick = 0;

    std::wstring m_currentPath;
    const eDirectionType m_direction;
    const int32_t m_operation;
    const std::weak_ptr<CFileTransferWindowClientInterface> m_client;
    const std::weak_ptr<IFileTransferSheetParent> m_window;
};

} // namespace rdgui
