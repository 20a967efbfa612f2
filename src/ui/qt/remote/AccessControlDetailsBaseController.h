// The access-control details dialog: a two-column table of rows (AccessControlDetailsEntry), the
// subject's title and its value, under a caption. A custom record shows each value as a pop-up
// and OK writes the choices back; any other record is shown read-only. The window fits its table:
// a column wider than 150 points takes its content's width, and the window grows downwards.
#pragma once

#include "ui/qt/kit/DialogBaseWindowController.h"

#include <QString>

#include <memory>
#include <vector>

class QLabel;
class QTableWidget;

namespace rdgui {

class AccessControlDetailsEntry;
class AccessControlWrapper;

class AccessControlDetailsBaseController : public DialogBaseWindowController {
    Q_OBJECT
    Q_PROPERTY(QString descriptionCaptionValue READ descriptionCaptionValue WRITE setDescriptionCaptionValue NOTIFY
                   descriptionCaptionValueChanged)
    Q_PROPERTY(bool viewOnly READ viewOnly NOTIFY viewOnlyChanged)

public:
    using Entries = std::vector<std::shared_ptr<AccessControlDetailsEntry>>;

    static const QString kTitleColumn;
    static const QString kValueColumn;
    // A column whose content is at most this wide keeps the width the window was built with.
    static constexpr int kMinimumContentWidth = 150;
    static constexpr int kBuiltColumnWidth = 120;
    static constexpr int kIntercellWidth = 3;
    static constexpr int kIntercellHeight = 20;

    explicit AccessControlDetailsBaseController(QObject* parent = nullptr);
    ~AccessControlDetailsBaseController() override;

    QString descriptionCaptionValue() const { return m_caption; }
    void setDescriptionCaptionValue(const QString& caption);
    // True unless the record shown is a custom one.
    bool viewOnly() const;

    const Entries& entries() const { return m_entries; }
    QTableWidget* accessControlTableView() const { return m_table; }

    void sizeColumnToContentWidth(const QString& identifier);
    void sizeWindow();

    // The object value of a row in the column (the empty text in an unknown column).
    QString objectValue(int row, const QString& identifier) const;
    // The user's choice in a row's value column; a negative index is ignored.
    void setValueIndex(int row, int index);

    void closeDialogOK() override;

signals:
    void descriptionCaptionValueChanged();
    void viewOnlyChanged();

protected:
    QDialog* loadWindow() override;
    void awakeFromNib() override;
    virtual Entries createEntries() { return {}; }
    // The record whose type decides viewOnly.
    virtual const AccessControlWrapper* shownAccessControl() const { return nullptr; }
    // Each notification of viewOnly.
    virtual void viewOnlyDidChange() {}

private:
    int ColumnOf(const QString& identifier) const;
    void ReloadTable();

    QString m_caption;
    Entries m_entries;
    QLabel* m_captionLabel = nullptr;
    QTableWidget* m_table = nullptr;
};

} // namespace rdgui
