// The file box as the side panel shows it: the file-box model joined with its view half. It keeps
// the rows of the listed files, expands and flashes the box when a file is added, carries the
// may-share flag to the view, asks whether to overwrite an existing download, and turns the
// add-files menu, a drop and the cloud entry into the model's commands. The model's changes come
// on any thread and are carried to the main thread; rows, the flag and the view live there.
#pragma once

#include "gui/widgets/RDWidgetViewBridge.h"
#include "ui/widgets/RDWidgetFileInfoContainer.h"
#include "ui/widgets/RDWidgetFileShare2.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace rdgui {

class IControl;

// The list the interface shows; main thread only.
class IFileShareView {
public:
    virtual ~IFileShareView() = default;
    virtual void AddItem(const std::shared_ptr<RDWidgetFileInfoContainer>& item) = 0;
    virtual void RemoveItem(uint32_t fileId) = 0;
    // Drops and the add entries follow it.
    virtual void SetCanShare(bool canShare) = 0;
};

class CRDWidgetFileShare : public RDWidgetFileShare2, public RDWidgetViewBridge {
public:
    // The add-files and header menu entries.
    enum MenuEntry : uint32_t { MenuAddFromComputer = 0, MenuAddFromOtherSource = 1, MenuShareWithAll = 2 };
    // An added file expands and flashes the box.
    static constexpr uint32_t kActivateOnAdd = 5;
    // The meeting switch that lets the organizer change the share-with-all switch.
    static constexpr uint32_t kSwitchShareWithAllChangeable = 3;
    // The participant flag of an organizer.
    static constexpr uint32_t kFlagOrganizer = 4;

    CRDWidgetFileShare(const std::shared_ptr<IControl>& control, bool collapsed);
    ~CRDWidgetFileShare() override;

    std::shared_ptr<IRDWidgetView> GetView() const override { return LockViewSelf(); }
    void ShowView() override { ShowControl(); }

    std::wstring GetTitle() const override;
    std::vector<RDWidgetMenuItem> GetWidgetMenuItems() override { return MenuItems(false); }
    // The add-files button lists only the places files come from.
    std::vector<RDWidgetMenuItem> MenuItems(bool onlyLocations);
    void OnWidgetMenuItem(uint32_t identifier) override { SelectMenuItem(identifier, {}); }
    // An entry of another identifier that names a provider opens the picker with it.
    void SelectMenuItem(uint32_t identifier, const std::wstring& provider);

    // Main thread: the user's ways of adding files.
    void ShowChooseLocalFiles();
    // Paths in precomposed form; refused while the own side may not share.
    void AddDroppedFiles(const std::vector<std::wstring>& paths);
    // Opens the picker at once when the account is signed in, else after a sign-in that
    // succeeds; a cancelled sign-in opens nothing.
    void LoginAndShowChooseCloudFile(const std::wstring& provider);

    // Main thread: the view that shows the rows, or none; it is given the current rows at once.
    void SetFileShareView(IFileShareView* view);
    bool GetCanShare() const { return m_canShare; }
    const std::vector<std::shared_ptr<RDWidgetFileInfoContainer>>& Items() const { return m_items; }

    // The overwrite box's pressed button as the model's answer.
    static int32_t OverwriteAnswerForButton(int button);

protected:
    void OnFileItemChanged(int32_t change, uint32_t fileId) override;
    void UpdateCanShare() override;
    void ShowMessage(const std::wstring& text) override;
    int32_t AskOverwrite(const std::wstring& path) override;

private:
    std::shared_ptr<CRDWidgetFileShare> LockSelf() const;
    void ItemChanged(int32_t change, uint32_t fileId);
    void AddRow(uint32_t fileId);
    void RemoveRow(uint32_t fileId);

    // Main thread only.
    IFileShareView* m_view = nullptr;
    std::vector<std::shared_ptr<RDWidgetFileInfoContainer>> m_items;
    std::unordered_map<uint32_t, std::shared_ptr<RDWidgetFileInfoContainer>> m_rowsById;
    std::atomic<bool> m_canShare{false};
};

} // namespace rdgui
