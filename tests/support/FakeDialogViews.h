// Dialog views for tests of code that shows message boxes and the save panel: every box shown is
// recorded with its keys, replacements, buttons and focus, and answered from a script; the save
// panel answers from its own script (a path, or nothing for cancel). Registered for one test's
// lifetime with ScopedDialogViews.
#pragma once

#include "session/IMessageBox.h"
#include "support/RecordingMessageBox.h"
#include "ui/kit/IDialogViews.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace rdtest {

struct ShownBox {
    std::wstring title;
    std::wstring message;
    std::vector<std::wstring> replacements;
    std::map<int, std::wstring> buttons; // index to key (or title)
    int focus = rdshared::IMessageBox::DefaultButton; // as the real box starts
    // Boxes shown without waiting: what their buttons run, their count-down and how they cancel.
    bool modal = true;
    std::map<int, rdshared::IMessageBox::ButtonCallback> callbacks;
    std::map<int, int> buttonFlags;
    std::optional<std::pair<uint32_t, int>> timer; // seconds, button
    int cancel = -1;
    bool blockedForRemoteInput = false;
    std::wstring suppressionKey;
    std::optional<std::pair<std::wstring, bool>> suppressionButton; // title, initial state
    std::optional<int> icon;
    std::optional<uint32_t> accountId;
    std::optional<std::string> imageURL;
    // The check box's title, when the box has one.
    std::optional<std::wstring> checkTitle;
    // A box shown with a result callback: what it reports a press with (button, by its timer).
    rdshared::IMessageBox::ResultCallback result;
};

struct SavePanelCall {
    std::wstring defaultName;
    std::wstring directory;
    std::vector<std::wstring> fileTypes;
};

class FakeDialogViews : public rdgui::IDialogViews {
public:
    class Box : public RecordingMessageBox {
    public:
        explicit Box(FakeDialogViews& views) : RecordingMessageBox(0, 0), m_views(views) {}

        using RecordingMessageBox::SetAlternateButton;
        using RecordingMessageBox::SetDefaultButton;
        using RecordingMessageBox::SetMiscellaneousButton;
        using RecordingMessageBox::SetOtherButton;
        using RecordingMessageBox::SetTitle;

        void SetTitle(const rdshared::TextKey& key) override { m_shown.title = key.name; }
        void SetMessage(const rdshared::TextKey& key) override { m_shown.message = key.name; }
        void SetReplacements(const std::vector<std::wstring>& replacements) override { m_shown.replacements = replacements; }
        void SetDefaultButton(const rdshared::TextKey& key, ButtonCallback) override { m_shown.buttons[0] = key.name; }
        void SetAlternateButton(const rdshared::TextKey& key, ButtonCallback) override { m_shown.buttons[1] = key.name; }
        void SetOtherButton(const rdshared::TextKey& key, ButtonCallback) override { m_shown.buttons[2] = key.name; }
        void SetMiscellaneousButton(const rdshared::TextKey& key, ButtonCallback) override { m_shown.buttons[3] = key.name; }
        void SetTitle(const std::wstring& title) override { m_shown.title = title; }
        void SetDefaultButton(const std::wstring& title, ButtonCallback callback, int flags) override
        {
            Button(0, title, std::move(callback), flags);
        }
        void SetAlternateButton(const std::wstring& title, ButtonCallback callback, int flags) override
        {
            Button(1, title, std::move(callback), flags);
        }
        void SetButton(int index, const std::wstring& title, ButtonCallback callback, int flags) override
        {
            Button(index, title, std::move(callback), flags);
        }
        void SetMessage(const std::wstring& message) override { m_shown.message = message; }
        void SetSuppressionSettingsKey(const std::wstring& key) override { m_shown.suppressionKey = key; }
        void SetSuppressionButton(const std::wstring& title, bool state) override
        {
            m_shown.suppressionButton.emplace(title, state);
        }
        void SetIcon(int icon) override { m_shown.icon = icon; }
        void SetAccountId(uint32_t account) override { m_shown.accountId = account; }
        void SetImageURL(const std::string& url) override { m_shown.imageURL = url; }
        void Show(ResultCallback result) override
        {
            m_shown.result = std::move(result);
            Show();
        }
        void SetFocusButton(int button) override { m_shown.focus = button; }
        void SetTimer(uint32_t seconds, MessageBoxButton button) override { m_shown.timer.emplace(seconds, button); }
        void SetCancelButton(int button) override { m_shown.cancel = button; }
        void SetBlockedForRemoteInput(bool blocked) override { m_shown.blockedForRemoteInput = blocked; }
        void SetAdditionalCheckButtonTitle(const std::wstring& title) override { m_shown.checkTitle = title; }
        void Show() override
        {
            RecordingMessageBox::Show();
            m_shown.modal = false;
            Record();
        }
        // Recorded as a modal box that reports through its result, as the interface runs it.
        void ShowModalAsync(ResultCallback result) override
        {
            m_shown.result = std::move(result);
            RecordingMessageBox::Show();
            m_shown.modal = true;
            Record();
        }
        // As a real box, a closed one is no longer shown.
        void Close() override
        {
            RecordingMessageBox::Close();
            SetState(false, true);
            ++m_views.closedBoxes;
        }
        MessageBoxButton ShowModal() override
        {
            Record();
            if (m_views.answers.empty())
                return NoButton;
            const MessageBoxButton answer = m_views.answers.front();
            m_views.answers.pop_front();
            checkState = m_views.checkAnswer;
            return answer;
        }

    private:
        void Record()
        {
            m_views.boxes.push_back(m_shown);
            if (m_views.onShown)
                m_views.onShown(m_views.boxes.back());
        }
        void Button(int index, const std::wstring& title, ButtonCallback callback, int flags)
        {
            m_shown.buttons[index] = title;
            m_shown.callbacks[index] = std::move(callback);
            m_shown.buttonFlags[index] = flags;
        }

        FakeDialogViews& m_views;
        ShownBox m_shown;
    };

    std::shared_ptr<rdshared::IMessageBox> CreateMessageBox() override
    {
        auto box = std::make_shared<Box>(*this);
        made.push_back(box);
        return box;
    }

    std::optional<std::wstring> RunSavePanel(const std::wstring& defaultName, const std::wstring& directory,
                                             const std::vector<std::wstring>& fileTypes) override
    {
        panels.push_back({defaultName, directory, fileTypes});
        if (onPanel)
            onPanel();
        if (panelAnswers.empty())
            return std::nullopt;
        std::optional<std::wstring> answer = panelAnswers.front();
        panelAnswers.pop_front();
        return answer;
    }

    // Runs while the panel is up, as the interface's events would.
    std::function<void()> onPanel;
    // Runs on the showing thread once a box is recorded, as the box comes up.
    std::function<void(ShownBox&)> onShown;
    std::deque<rdshared::IMessageBox::MessageBoxButton> answers;
    // The check box's state that a modal answer leaves.
    bool checkAnswer = false;
    std::deque<std::optional<std::wstring>> panelAnswers;
    std::vector<ShownBox> boxes;
    int closedBoxes = 0;
    // Every box made, in order: expired once its holders let it go.
    std::vector<std::weak_ptr<Box>> made;
    std::vector<SavePanelCall> panels;
};

class ScopedDialogViews {
public:
    ScopedDialogViews() : views(std::make_shared<FakeDialogViews>()) { rdgui::IDialogViews::Register(views); }
    ~ScopedDialogViews() { rdgui::IDialogViews::Register(nullptr); }
    ScopedDialogViews(const ScopedDialogViews&) = delete;
    ScopedDialogViews& operator=(const ScopedDialogViews&) = delete;

    FakeDialogViews* operator->() const { return views.get(); }

    std::shared_ptr<FakeDialogViews> views;
};

} // namespace rdtest
