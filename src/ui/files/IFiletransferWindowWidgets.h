// The drawn part of the file transfer window, as its controller drives it: the tables follow the
// controller's sorted rows through the Begin/End pairs, the texts are pulled from the controller
// when it says they changed, and questions are window-modal and answer through a callback on the
// main thread. The Qt window implements it; tests use a fake. Every call is on the main thread.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace rdshared {
class IMessageBox;
}

namespace rdgui {

enum class FileTableSide : int { Local = 0, Remote = 1 };

class IFiletransferWindowWidgets {
public:
    virtual ~IFiletransferWindowWidgets() = default;

    virtual void Show() = 0;
    virtual void Raise() = 0;
    // Closes the window without asking anything of the controller.
    virtual void Close() = 0;
    virtual bool IsVisible() const = 0;

    virtual void AppendLog(const std::wstring& line) = 0;

    virtual void BeginReset(FileTableSide side) = 0;
    virtual void EndReset(FileTableSide side) = 0;
    // View rows first..last (inclusive) are added at the end.
    virtual void BeginAppend(FileTableSide side, std::size_t first, std::size_t last) = 0;
    virtual void EndAppend(FileTableSide side) = 0;
    // The rows change places, their number stays.
    virtual void BeginReorder(FileTableSide side) = 0;
    virtual void EndReorder(FileTableSide side) = 0;

    // The path field's text or its choices, the status line of a table, the partner caption.
    virtual void PathChanged(FileTableSide side) = 0;
    virtual void StatusChanged(FileTableSide side) = 0;
    virtual void RemoteTextChanged() = 0;

    // The selected view rows in the order they were selected.
    virtual std::vector<std::size_t> SelectedRows(FileTableSide side) const = 0;

    virtual void ShowError(const std::wstring& message) = 0;
    struct Question {
        std::wstring title;
        std::wstring message;
        std::wstring confirm;
        std::wstring cancel;
    };
    virtual void Ask(const Question& question, std::function<void(bool confirmed)> answer) = 0;
    // Nothing when cancelled.
    virtual void AskText(const std::wstring& prompt, std::function<void(std::optional<std::wstring>)> answer) = 0;
    // A box shown on top of this window, for the client's questions.
    virtual std::shared_ptr<rdshared::IMessageBox> NewSheet() = 0;
};

} // namespace rdgui
