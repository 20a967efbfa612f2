// A question of the file transfer (an existing file, an error, an abort) as a QMessageBox that
// blocks only the window it belongs to: the progress dialog while one is shown, else the file
// transfer window. The setters record what it shows, from any thread; the box is built on the main
// thread. ShowModal returns the pressed button's index (0 default, 1 alternate, 2 other, 3
// miscellaneous), NoButton when it was closed without one.
#pragma once

#include "session/IMessageBox.h"

#include <QPointer>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class QMessageBox;
class QWidget;

namespace rdgui {

class QtFileTransferSheet : public rdshared::IMessageBox, public std::enable_shared_from_this<QtFileTransferSheet> {
public:
    // Without a parent the box stands alone.
    explicit QtFileTransferSheet(QWidget* parent);
    ~QtFileTransferSheet() override;

    void SetTitle(const std::wstring& title) override;
    void SetTitle(const rdshared::TextKey& key) override;
    void SetMessage(const std::wstring& message) override;
    void SetMessage(const rdshared::TextKey& key) override;
    void SetReplacements(const std::vector<std::wstring>& replacements) override;
    void AddReplacement(const std::wstring& replacement) override;
    void SetIcon(int) override {}
    void SetAccountId(uint32_t accountId) override { m_AccountId = accountId; }
    void SetImageURL(const std::string& url) override { m_ImageURL = url; }
    void SetButton(int index, const std::wstring& title, ButtonCallback callback, int flags) override;
    void SetDefaultButton(const std::wstring& title, ButtonCallback callback, int flags) override;
    void SetDefaultButton(const rdshared::TextKey& key, ButtonCallback callback) override;
    void SetAlternateButton(const std::wstring& title, ButtonCallback callback, int flags) override;
    void SetAlternateButton(const rdshared::TextKey& key, ButtonCallback callback) override;
    void SetOtherButton(const std::wstring& title, ButtonCallback callback, int flags) override;
    void SetOtherButton(const rdshared::TextKey& key, ButtonCallback callback) override;
    void SetMiscellaneousButton(const std::wstring& title, ButtonCallback callback, int flags) override;
    void SetMiscellaneousButton(const rdshared::TextKey& key, ButtonCallback callback) override;
    void SetFocusButton(int button) override;
    void SetCancelButton(int button) override;
    // The questions of the file transfer have no check box and no count-down.
    void SetSuppressionSettingsKey(const std::wstring&) override {}
    void SetSuppressionButton(const std::wstring&, bool) override {}
    void SetDefaultTimeout(MessageBoxButton) override {}
    void SetTimer(uint32_t, MessageBoxButton) override {}
    void SetBlockedForRemoteInput(bool) override {}
    void SetSound(int) override {}
    // Without waiting, from any thread.
    void Show() override;
    void Show(ResultCallback result) override;
    // On the main thread: waits in a local loop while the rest of the program goes on.
    MessageBoxButton ShowModal() override;
    void ShowModalAsync(ResultCallback callback) override;
    // Closes the box without an answer.
    void Close() override;
    bool IsShown() const override { return m_shown.load(); }
    std::wstring GetText() const override;
    void SetAdditionalCheckButtonTitle(const std::wstring&) override {}
    bool GetAdditionalCheckButtonState() const override { return false; }
    void SetAdditionalCheckButtonState(bool) override {}

private:
    struct Button {
        std::wstring title;
        ButtonCallback callback;
        bool set = false;
        // The string-table key of a button set by key: it gives the icon and the tooltip.
        std::wstring key;
    };

    void SetButtonAt(int index, const std::wstring& title, ButtonCallback callback, const std::wstring& key = {});
    void SetButtonByKey(int index, const rdshared::TextKey& key, ButtonCallback callback);
    // Main thread: builds and opens the box; its end calls Finish.
    void Open();
    void Finish(int button);

    const QPointer<QWidget> m_parent;
    mutable std::mutex m_lock;
    std::wstring m_title;
    std::wstring m_message;
    std::vector<std::wstring> m_replacements;
    std::array<Button, kButtonCount> m_buttons;
    int m_focus = DefaultButton;
    int m_cancel = NoButton;
    ResultCallback m_result;
    std::atomic<bool> m_shown{false};
    // Main thread only.
    QPointer<QMessageBox> m_box;
    int m_answer = NoButton;
    bool m_finished = false;
};

} // namespace rdgui
