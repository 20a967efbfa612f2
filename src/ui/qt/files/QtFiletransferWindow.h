// The file transfer window as a person sees it: this computer's folder on the left and the
// partner's on the right, each with its caption, buttons, editable path field, table and status
// line, the log below. Questions are window-modal: they block this window only.
#pragma once

#include "ui/files/IFiletransferWindowWidgets.h"

#include <memory>

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QSplitter;
class QTableView;
class QWidget;

namespace rdgui {

class FiletransferController;
class QtFileTableModel;

class QtFiletransferWindow : public IFiletransferWindowWidgets {
public:
    // The controller outlives its widgets: it owns them.
    explicit QtFiletransferWindow(FiletransferController& controller);
    ~QtFiletransferWindow() override;

    void Show() override;
    void Raise() override;
    void Close() override;
    bool IsVisible() const override;
    void AppendLog(const std::wstring& line) override;
    void BeginReset(FileTableSide side) override;
    void EndReset(FileTableSide side) override;
    void BeginAppend(FileTableSide side, std::size_t first, std::size_t last) override;
    void EndAppend(FileTableSide side) override;
    void BeginReorder(FileTableSide side) override;
    void EndReorder(FileTableSide side) override;
    void PathChanged(FileTableSide side) override;
    void StatusChanged(FileTableSide side) override;
    void RemoteTextChanged() override;
    std::vector<std::size_t> SelectedRows(FileTableSide side) const override;
    void ShowError(const std::wstring& message) override;
    void Ask(const Question& question, std::function<void(bool confirmed)> answer) override;
    void AskText(const std::wstring& prompt, std::function<void(std::optional<std::wstring>)> answer) override;
    std::shared_ptr<rdshared::IMessageBox> NewSheet() override;

    // For tests and the drawing: the window and its parts by side.
    QWidget* Window() const;
    QTableView* Table(FileTableSide side) const;
    QComboBox* PathField(FileTableSide side) const;
    QLabel* StatusLine(FileTableSide side) const;
    QLabel* Caption(FileTableSide side) const;
    QSplitter* SidesSplitter() const;
    QSplitter* LogSplitter() const;
    QPlainTextEdit* Log() const;

private:
    struct Widgets;
    QtFileTableModel& Model(FileTableSide side) const;

    FiletransferController& m_controller;
    std::unique_ptr<Widgets> m_widgets;
};

} // namespace rdgui
