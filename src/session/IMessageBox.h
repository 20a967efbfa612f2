// The one interface through which back-end code asks the user a question: a title, a message, up
// to four buttons, an optional count-down and check box, shown without waiting, modally, or with a
// result callback. The interface draws its own boxes; code outside it uses CIPCMessageBox, which
// the GUI process shows on its behalf. Message-box handlers keep open boxes by category and id.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace rdshared {

// A string-table key ("IDS_OK"), localised by the side that shows the box.
struct TextKey {
    explicit TextKey(std::wstring key) : name(std::move(key)) {}
    std::wstring name;
};

class IMessageBox {
public:
    // A button index; other values may come back from the showing side as they are.
    enum MessageBoxButton : int32_t {
        NoButton = -1, // time-out, cancel, or no answer
        DefaultButton = 0,
        AlternateButton = 1,
        OtherButton = 2,
        MiscellaneousButton = 3,
    };
    static constexpr int kButtonCount = 4;

    using ButtonCallback = std::function<void()>;
    using ResultCallback = std::function<void(MessageBoxButton button, bool afterTimeout)>;

    IMessageBox() = default;
    virtual ~IMessageBox() = default;
    IMessageBox(const IMessageBox&) = delete;
    IMessageBox& operator=(const IMessageBox&) = delete;

    virtual void SetTitle(const std::wstring& title) = 0;
    virtual void SetTitle(const TextKey& key) = 0;
    virtual void SetMessage(const std::wstring& message) = 0;
    virtual void SetMessage(const TextKey& key) = 0;
    virtual void SetReplacements(const std::vector<std::wstring>& replacements) = 0;
    virtual void AddReplacement(const std::wstring& replacement) = 0;
    virtual void SetIcon(int icon) = 0;
    virtual void SetAccountId(uint32_t accountId) = 0;
    virtual void SetImageURL(const std::string& url) = 0;
    // Index 0 to 3: the default, alternate, other or miscellaneous button; others do nothing.
    virtual void SetButton(int index, const std::wstring& title, ButtonCallback callback, int flags) = 0;
    virtual void SetDefaultButton(const std::wstring& title, ButtonCallback callback, int flags) = 0;
    virtual void SetDefaultButton(const TextKey& key, ButtonCallback callback) = 0;
    virtual void SetAlternateButton(const std::wstring& title, ButtonCallback callback, int flags) = 0;
    virtual void SetAlternateButton(const TextKey& key, ButtonCallback callback) = 0;
    virtual void SetOtherButton(const std::wstring& title, ButtonCallback callback, int flags) = 0;
    virtual void SetOtherButton(const TextKey& key, ButtonCallback callback) = 0;
    virtual void SetMiscellaneousButton(const std::wstring& title, ButtonCallback callback, int flags) = 0;
    virtual void SetMiscellaneousButton(const TextKey& key, ButtonCallback callback) = 0;
    // The button with the keyboard focus and the Return key (the default button at first).
    // NoButton gives none: a question a partner causes must not take keys meant for another window.
    virtual void SetFocusButton(int button) = 0;
    virtual void SetCancelButton(int button) = 0;
    virtual void SetSuppressionSettingsKey(const std::wstring& key) = 0;
    virtual void SetSuppressionButton(const std::wstring& title, bool state) = 0;
    // The count-down of the setting "MsgBoxDefaultTimeout", ending on the button.
    virtual void SetDefaultTimeout(MessageBoxButton button) = 0;
    virtual void SetTimer(uint32_t seconds, MessageBoxButton button) = 0;
    virtual void SetBlockedForRemoteInput(bool blocked) = 0;
    virtual void SetSound(int sound) = 0;
    virtual void Show() = 0;
    virtual void Show(ResultCallback) {}
    virtual MessageBoxButton ShowModal() = 0;
    virtual void ShowModalAsync(ResultCallback callback) = 0;
    virtual void Close() = 0;
    virtual bool IsShown() const = 0;
    virtual void SetId(uint32_t id) { m_Id = id; }
    virtual std::wstring GetText() const = 0;
    virtual void SetAdditionalCheckButtonTitle(const std::wstring& title) = 0;
    virtual bool GetAdditionalCheckButtonState() const = 0;
    virtual void SetAdditionalCheckButtonState(bool state) = 0;

    uint32_t GetId() const { return m_Id; }
    uint32_t GetCategory() const { return m_Category; }
    void SetCategory(uint32_t category) { m_Category = category; }
    // True while no answer is awaited.
    bool IsIdle() const { return m_Idle.load(); }
    uint32_t GetAccountId() const { return m_AccountId; }
    const std::string& GetImageURL() const { return m_ImageURL; }

protected:
    uint32_t m_Id = 0;
    uint32_t m_Category = 0;
    std::atomic<bool> m_Idle{true};
    uint32_t m_AccountId = 0;
    std::string m_ImageURL;
};

} // namespace rdshared
