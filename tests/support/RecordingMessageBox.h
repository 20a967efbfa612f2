// A message box for tests of the code that keeps or answers boxes: the test sets whether it is
// shown, whether it waits for an answer and its check-box state; Close is counted and logged to
// a shared journal so that the order of closes across boxes shows.
#pragma once

#include "session/IMessageBox.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace rdtest {

class RecordingMessageBox : public rdshared::IMessageBox {
public:
    RecordingMessageBox(uint32_t category, uint32_t id, std::shared_ptr<std::vector<uint32_t>> journal = {})
        : m_journal(std::move(journal))
    {
        SetCategory(category);
        SetId(id);
    }

    // Shown boxes wait for their answer; a hidden one may still be waiting.
    void SetState(bool shown, bool idle)
    {
        shownFlag = shown;
        m_Idle.store(idle);
    }

    void SetTitle(const std::wstring&) override {}
    void SetTitle(const rdshared::TextKey&) override {}
    void SetMessage(const std::wstring&) override {}
    void SetMessage(const rdshared::TextKey&) override {}
    void SetReplacements(const std::vector<std::wstring>&) override {}
    void AddReplacement(const std::wstring&) override {}
    void SetIcon(int) override {}
    void SetAccountId(uint32_t) override {}
    void SetImageURL(const std::string&) override {}
    void SetButton(int, const std::wstring&, ButtonCallback, int) override {}
    void SetDefaultButton(const std::wstring&, ButtonCallback, int) override {}
    void SetDefaultButton(const rdshared::TextKey&, ButtonCallback) override {}
    void SetAlternateButton(const std::wstring&, ButtonCallback, int) override {}
    void SetAlternateButton(const rdshared::TextKey&, ButtonCallback) override {}
    void SetOtherButton(const std::wstring&, ButtonCallback, int) override {}
    void SetOtherButton(const rdshared::TextKey&, ButtonCallback) override {}
    void SetMiscellaneousButton(const std::wstring&, ButtonCallback, int) override {}
    void SetMiscellaneousButton(const rdshared::TextKey&, ButtonCallback) override {}
    void SetFocusButton(int) override {}
    void SetCancelButton(int) override {}
    void SetSuppressionSettingsKey(const std::wstring&) override {}
    void SetSuppressionButton(const std::wstring&, bool) override {}
    void SetDefaultTimeout(MessageBoxButton) override {}
    void SetTimer(uint32_t, MessageBoxButton) override {}
    void SetBlockedForRemoteInput(bool) override {}
    void SetSound(int) override {}
    void Show() override { SetState(true, false); }
    MessageBoxButton ShowModal() override { return NoButton; }
    void ShowModalAsync(ResultCallback) override {}
    void Close() override
    {
        ++closes;
        if (m_journal)
            m_journal->push_back(GetId());
    }
    bool IsShown() const override { return shownFlag; }
    std::wstring GetText() const override { return {}; }
    void SetAdditionalCheckButtonTitle(const std::wstring&) override {}
    bool GetAdditionalCheckButtonState() const override { return checkState; }
    void SetAdditionalCheckButtonState(bool state) override { checkState = state; }

    bool shownFlag = false;
    bool checkState = false;
    int closes = 0;

private:
    std::shared_ptr<std::vector<uint32_t>> m_journal;
};

} // namespace rdtest
