#include "ui/qt/remote/AccessControlDetailsBaseController.h"

#include "ui/qt/remote/AccessControlDetailsEntry.h"
#include "ui/qt/remote/AccessControlWrapper.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QStyle>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace rdgui {

const QString AccessControlDetailsBaseController::kTitleColumn = QStringLiteral("AccessControlTitleColumn");
const QString AccessControlDetailsBaseController::kValueColumn = QStringLiteral("AccessControlValueColumn");

AccessControlDetailsBaseController::AccessControlDetailsBaseController(QObject* parent)
    : DialogBaseWindowController(parent)
{
    connect(this, &AccessControlDetailsBaseController::viewOnlyChanged, this, [this] { viewOnlyDidChange(); });
}

AccessControlDetailsBaseController::~AccessControlDetailsBaseController() = default;

void AccessControlDetailsBaseController::setDescriptionCaptionValue(const QString& caption)
{
    if (caption == m_caption)
        return;
    m_caption = caption;
    emit descriptionCaptionValueChanged();
}

bool AccessControlDetailsBaseController::viewOnly() const
{
    const AccessControlWrapper* shown = shownAccessControl();
    return !(shown && shown->isCustom());
}

QDialog* AccessControlDetailsBaseController::loadWindow()
{
    auto* dialog = new QDialog;
    dialog->setObjectName(QStringLiteral("AccessControlDetails"));
    auto* layout = new QVBoxLayout(dialog);
    m_captionLabel = new QLabel(m_caption, dialog);
    m_captionLabel->setWordWrap(true);
    connect(this, &AccessControlDetailsBaseController::descriptionCaptionValueChanged, m_captionLabel,
            [this] { m_captionLabel->setText(m_caption); });
    layout->addWidget(m_captionLabel);

    m_table = new QTableWidget(0, 2, dialog);
    m_table->horizontalHeader()->hide();
    m_table->verticalHeader()->hide();
    m_table->setShowGrid(false);
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    m_table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_table->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_table->setColumnWidth(0, kBuiltColumnWidth);
    m_table->setColumnWidth(1, kBuiltColumnWidth);
    layout->addWidget(m_table, 1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    connect(buttons->button(QDialogButtonBox::Ok), &QPushButton::clicked, this, [this] { closeDialogOK(); });
    connect(buttons->button(QDialogButtonBox::Cancel), &QPushButton::clicked, this, [this] { closeDialogCancel(); });
    layout->addWidget(buttons);
    dialog->resize(dialog->sizeHint());
    return dialog;
}

void AccessControlDetailsBaseController::awakeFromNib()
{
    m_entries = createEntries();
    // Rows as tall as the text plus the vertical spacing between cells.
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_table->verticalHeader()->setDefaultSectionSize(m_table->fontMetrics().height() + kIntercellHeight);
    ReloadTable();
    sizeWindow();
}

int AccessControlDetailsBaseController::ColumnOf(const QString& identifier) const
{
    if (identifier == kTitleColumn)
        return 0;
    if (identifier == kValueColumn)
        return 1;
    return -1;
}

QString AccessControlDetailsBaseController::objectValue(int row, const QString& identifier) const
{
    if (row < 0 || static_cast<size_t>(row) >= m_entries.size())
        return QString();
    if (identifier == kTitleColumn)
        return m_entries[row]->title();
    if (identifier == kValueColumn)
        return m_entries[row]->valueString();
    return QString();
}

void AccessControlDetailsBaseController::setValueIndex(int row, int index)
{
    if (row < 0 || static_cast<size_t>(row) >= m_entries.size() || index < 0)
        return;
    AccessControlDetailsEntry& entry = *m_entries[row];
    if (index < entry.possibleValues().size())
        entry.setValueString(entry.possibleValues()[index]);
}

void AccessControlDetailsBaseController::ReloadTable()
{
    const bool plain = viewOnly();
    m_table->clearContents();
    m_table->setRowCount(static_cast<int>(m_entries.size()));
    for (int row = 0; row < m_table->rowCount(); ++row) {
        auto* title = new QTableWidgetItem(objectValue(row, kTitleColumn));
        title->setFlags(Qt::ItemIsEnabled);
        m_table->setItem(row, 0, title);
        if (plain) {
            auto* value = new QTableWidgetItem(objectValue(row, kValueColumn));
            value->setFlags(Qt::ItemIsEnabled);
            value->setTextAlignment(Qt::AlignCenter);
            m_table->setItem(row, 1, value);
            continue;
        }
        // A pop-up of the row's choices with its shown value selected.
        const AccessControlDetailsEntry& entry = *m_entries[row];
        auto* choice = new QComboBox;
        choice->addItems(entry.possibleValues());
        choice->setCurrentIndex(entry.selectedIndex());
        connect(choice, &QComboBox::currentIndexChanged, this, [this, row](int index) { setValueIndex(row, index); });
        m_table->setCellWidget(row, 1, choice);
    }
}

void AccessControlDetailsBaseController::sizeColumnToContentWidth(const QString& identifier)
{
    const int column = ColumnOf(identifier);
    // Pop-ups keep their column as it is.
    const bool textCells = column == 0 || (column == 1 && viewOnly());
    if (!m_table || !textCells || m_table->rowCount() == 0)
        return;
    int width = -1;
    const QFontMetrics metrics = m_table->fontMetrics();
    for (int row = 0; row < m_table->rowCount(); ++row) {
        // The cell's own margins on both sides, then the spacing to the next cell.
        const int margin = 2 * (m_table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, m_table) + 1);
        width = std::max(width, metrics.horizontalAdvance(objectValue(row, identifier)) + margin + kIntercellWidth);
    }
    if (width > kMinimumContentWidth)
        m_table->setColumnWidth(column, width);
}

void AccessControlDetailsBaseController::sizeWindow()
{
    QDialog* dialog = window();
    sizeColumnToContentWidth(kTitleColumn);
    sizeColumnToContentWidth(kValueColumn);
    dialog->layout()->activate();
    // What the table needs to show every row and both columns without scrolling.
    const int frame = 2 * m_table->frameWidth();
    int tableHeight = frame;
    for (int row = 0; row < m_table->rowCount(); ++row)
        tableHeight += m_table->rowHeight(row);
    const int tableWidth = m_table->columnWidth(0) + m_table->columnWidth(1) + frame;
    // The top-left corner stays: the window grows downwards.
    const int width = tableWidth + (dialog->width() - m_table->width());
    const int height = dialog->height() + (tableHeight - m_table->height());
    dialog->setMinimumSize(0, 0);
    dialog->resize(width, height);
    dialog->layout()->activate();
}

void AccessControlDetailsBaseController::closeDialogOK()
{
    if (!viewOnly())
        for (const auto& entry : m_entries)
            entry->writeToAccessControl();
    DialogBaseWindowController::closeDialogOK();
}

} // namespace rdgui
