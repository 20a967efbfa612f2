/*
 * Builds the two-pane file transfer window and connects it with its controller in both directions.
 * Keys, buttons, double clicks, drops and header clicks call the controller with the side they
 * belong to; the other way, PathChanged, StatusChanged and RemoteTextChanged read the new state
 * from it, and the Begin and End pairs tell the table models of changes. Questions open
 * window-modal and return at once, with the answer arriving later in a callback. The factory at
 * the end builds the controller first, gives it the window and hands out the controller, whose end
 * takes the widgets with it.
 */
#include "ui/qt/files/QtFiletransferWindow.h"

#include "ui/files/FileTableEntry.h"
#include "ui/files/FileTransferClientMediator.h"
#include "ui/files/FiletransferController.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/kit/RDFoundation.h"
#include "ui/qt/files/QtFileTableModel.h"
#include "ui/qt/files/QtFileTransferProgressDialog.h"
#include "ui/qt/files/QtFileTransferSheet.h"
#include "ui/qt/files/QtFiletransferWindowRegistration.h"
#include "ui/qt/kit/QtStringConversion.h"
#include "ui/qt/kit/ThemeIcons.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

namespace rdgui {

namespace {

// Counted in text blocks. AppendLog ends each line with a line end, so the last block is the empty
// one after it, and 10000 blocks hold 9999 lines of text.
constexpr int kMaxLogLines = 10000;

QString Text(const wchar_t* key) { return stringWithWString(TLC(key)); }

// The window itself: closing it by the title bar tells the controller.
class FiletransferWidget : public QWidget {
public:
    std::function<void()> closed;

protected:
    void closeEvent(QCloseEvent* event) override
    {
        // The base handler runs before the callback, so the event is dealt with by the time the
        // controller reacts to the close.
        QWidget::closeEvent(event);
        if (closed)
            closed();
    }
};

// Return opens the selected folder, Delete deletes the selection.
class FileTableView : public QTableView {
public:
    std::function<void()> open;
    std::function<void()> remove;

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        // A handled key does not reach the base class, so the table's own reaction to it stays
        // out. Without a callback the key goes on as usual.
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && open) {
            open();
            return;
        }
        if (event->key() == Qt::Key_Delete && remove) {
            remove();
            return;
        }
        QTableView::keyPressEvent(event);
    }
};

QToolButton* Button(QWidget* parent, const char* name, const char* icon, const wchar_t* tooltip)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setIcon(ThemeIcon(icon));
    button->setToolTip(Text(tooltip));
    button->setAutoRaise(true);
    return button;
}

} // namespace

// window owns the widget tree; the plain pointers are to widgets and models inside it and hold as
// long as it does.
struct QtFiletransferWindow::Widgets {
    struct Pane {
        QWidget* widget = nullptr;
        QLabel* caption = nullptr;
        QComboBox* path = nullptr;
        FileTableView* table = nullptr;
        QLabel* status = nullptr;
        QtFileTableModel* model = nullptr;
    };
    std::unique_ptr<FiletransferWidget> window;
    QSplitter* sides = nullptr;
    QSplitter* log = nullptr;
    QPlainTextEdit* logText = nullptr;
    Pane panes[2];
    QPointer<QWidget> lastFocused;

    // The side's integer value is the index, so the two sides must be 0 and 1.
    Pane& Of(FileTableSide side) { return panes[int(side)]; }
    const Pane& Of(FileTableSide side) const { return panes[int(side)]; }
};

// The controller must be ready to answer before this runs: the constructor asks it for both tables
// and for the local paths. It must also outlive the window's use of it, as only a reference is
// kept.
QtFiletransferWindow::QtFiletransferWindow(FiletransferController& controller)
    : m_controller(controller), m_widgets(std::make_unique<Widgets>())
{
    Widgets& w = *m_widgets;
    w.window = std::make_unique<FiletransferWidget>();
    w.window->setObjectName(QStringLiteral("FiletransferWindow"));
    w.window->setWindowTitle(Text(L"IDS_FT_WINDOW_TITLE"));
    w.window->resize(960, 640);
    w.window->closed = [this] { m_controller.WindowClosed(); };

    auto* layout = new QVBoxLayout(w.window.get());
    w.log = new QSplitter(Qt::Vertical, w.window.get());
    w.log->setObjectName(QStringLiteral("LogSplitter"));
    w.log->setChildrenCollapsible(false);
    layout->addWidget(w.log);
    w.sides = new QSplitter(Qt::Horizontal, w.log);
    w.sides->setObjectName(QStringLiteral("SidesSplitter"));
    w.sides->setChildrenCollapsible(false);
    w.sides->setMinimumHeight(FiletransferController::kMinTablesHeight);
    w.log->addWidget(w.sides);
    w.logText = new QPlainTextEdit(w.log);
    w.logText->setObjectName(QStringLiteral("LogText"));
    w.logText->setReadOnly(true);
    // A long transfer or a partner's flood of statuses keeps only the newest lines.
    w.logText->setMaximumBlockCount(kMaxLogLines);
    w.logText->setMinimumHeight(FiletransferController::kMinLogHeight);
    w.log->addWidget(w.logText);
    // The sizes count as proportions: 480 to 120 gives the tables four fifths of the height and
    // the log one fifth, as far as the minimum heights allow.
    w.log->setSizes({480, 120});

    for (const FileTableSide side : {FileTableSide::Local, FileTableSide::Remote}) {
        const bool local = side == FileTableSide::Local;
        Widgets::Pane& pane = w.Of(side);
        pane.widget = new QWidget(w.sides);
        pane.widget->setObjectName(local ? QStringLiteral("LocalPane") : QStringLiteral("RemotePane"));
        pane.widget->setMinimumWidth(FiletransferController::kMinTableWidth);
        w.sides->addWidget(pane.widget);
        auto* column = new QVBoxLayout(pane.widget);
        column->setContentsMargins(0, 0, 0, 0);

        pane.caption = new QLabel(pane.widget);
        // Fixed as plain text before RemoteTextChanged puts text from outside here; a label left
        // to detect the format would render markup in it.
        pane.caption->setTextFormat(Qt::PlainText);
        pane.caption->setText(local ? Text(L"IDS_FT_STRING_LOCALMACHINE") : QString());
        column->addWidget(pane.caption);

        auto* buttons = new QHBoxLayout;
        const char* prefix = local ? "Local" : "Remote";
        // Joins the side and the part: "Local" and "Refresh" give "LocalRefresh". The temporary
        // array lives until the call it is passed to returns.
        auto name = [prefix](const char* what) { return QByteArray(prefix) + what; };
        QToolButton* refresh = Button(pane.widget, name("Refresh"), "view-refresh", L"IDS_FT_TOOLTIP_REFRESH");
        QToolButton* up = Button(pane.widget, name("Up"), "go-up", L"IDS_FT_TOOLTIP_UP");
        QToolButton* home = Button(pane.widget, name("Home"), "go-home", L"IDS_FT_TOOLTIP_HOME");
        QToolButton* folder = Button(pane.widget, name("NewFolder"), "folder-new", L"IDS_FT_TOOLTIP_NEW_FOLDER");
        QToolButton* remove = Button(pane.widget, name("Delete"), "edit-delete", L"IDS_FT_TOOLTIP_DELETE");
        QToolButton* transfer = local ? Button(pane.widget, "Upload", "go-next", L"IDS_FT_TOOLTIP_UPLOAD")
                                      : Button(pane.widget, "Download", "go-previous", L"IDS_FT_TOOLTIP_DOWNLOAD");
        for (QToolButton* button : {refresh, up, home, folder, remove})
            buttons->addWidget(button);
        buttons->addStretch();
        buttons->addWidget(transfer);
        column->addLayout(buttons);

        pane.path = new QComboBox(pane.widget);
        pane.path->setObjectName(name("Path"));
        pane.path->setEditable(true);
        pane.path->setInsertPolicy(QComboBox::NoInsert);
        pane.path->setToolTip(Text(L"IDS_FT_TOOLTIP_PATH"));
        column->addWidget(pane.path);

        pane.table = new FileTableView;
        pane.table->setParent(pane.widget);
        pane.table->setObjectName(name("Table"));
        pane.model = new QtFileTableModel(side, m_controller.Table(side), pane.table);
        // from is the side where the drag began, side the pane it was dropped on. The model has
        // the table as its parent, so both go together.
        pane.model->SetDropHandler([this, side](FileTableSide from) { m_controller.Dropped(from, side); });
        pane.table->setModel(pane.model);
        pane.table->setSelectionBehavior(QAbstractItemView::SelectRows);
        pane.table->setSelectionMode(QAbstractItemView::ExtendedSelection);
        pane.table->setDragDropMode(QAbstractItemView::DragDrop);
        pane.table->setDefaultDropAction(Qt::CopyAction);
        pane.table->setDragEnabled(true);
        pane.table->setAcceptDrops(true);
        pane.table->setShowGrid(false);
        pane.table->setWordWrap(false);
        pane.table->setTextElideMode(Qt::ElideRight);
        pane.table->verticalHeader()->hide();
        pane.table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        pane.table->horizontalHeader()->setStretchLastSection(true);
        pane.table->horizontalHeader()->setSectionsClickable(true);
        pane.table->horizontalHeader()->setSortIndicatorShown(true);
        // Set before sortIndicatorChanged is connected below, so this first state does not call
        // SortTable. The view's own sorting stays off, and a click on a header goes to the
        // controller instead.
        pane.table->horizontalHeader()->setSortIndicator(0, Qt::AscendingOrder);
        pane.table->setColumnWidth(int(FileTableColumn::Name), 160);
        pane.table->setColumnWidth(int(FileTableColumn::Type), 70);
        pane.table->setColumnWidth(int(FileTableColumn::Size), 90);
        pane.table->open = [this, side] { m_controller.OpenSelected(side); };
        pane.table->remove = [this, side] { m_controller.DeleteSelected(side); };
        column->addWidget(pane.table, 1);

        pane.status = new QLabel(pane.widget);
        pane.status->setObjectName(name("Status"));
        pane.status->setTextFormat(Qt::PlainText);
        pane.status->setWordWrap(true);
        pane.status->hide();
        column->addWidget(pane.status);

        // These connections have no context object and end with their senders, which the window
        // owns, so the captured this stays valid for them.
        QObject::connect(refresh, &QToolButton::clicked, [this, side] { m_controller.Refresh(side); });
        QObject::connect(up, &QToolButton::clicked, [this, side] { m_controller.Up(side); });
        QObject::connect(home, &QToolButton::clicked, [this, side] { m_controller.Home(side); });
        QObject::connect(folder, &QToolButton::clicked, [this, side] { m_controller.NewFolder(side); });
        QObject::connect(remove, &QToolButton::clicked, [this, side] { m_controller.DeleteSelected(side); });
        QObject::connect(transfer, &QToolButton::clicked, [this, local] {
            local ? m_controller.Upload() : m_controller.Download();
        });
        QObject::connect(pane.table, &QTableView::doubleClicked, [this, side] { m_controller.OpenSelected(side); });
        // Return in the field, and a choice from its list (which Return does not make when the
        // text is none of the choices).
        // The field shows paths cleaned: a path taken unchanged is the path as it is.
        QObject::connect(pane.path->lineEdit(), &QLineEdit::returnPressed, [this, side] {
            const std::wstring typed = wstringFrom(m_widgets->Of(side).path->currentText());
            const std::wstring& value = m_controller.PathValue(side);
            m_controller.PathEntered(side, typed == FileTableEntry::OneLine(value) ? value : typed);
        });
        // The list shows cleaned paths, so the real one is read from the item's data, where
        // PathChanged put it. It is converted to a string of its own before the call, as a new
        // path may lead to PathChanged, which clears the list.
        QObject::connect(pane.path, &QComboBox::activated, [this, side](int index) {
            m_controller.PathEntered(side, wstringFrom(m_widgets->Of(side).path->itemData(index).toString()));
        });
        QHeaderView* header = pane.table->horizontalHeader();
        // The header's section number is taken as the FileTableColumn value, so the model's
        // columns must keep the order of that enumeration. A click that turns the indicator to
        // descending passes false.
        QObject::connect(header, &QHeaderView::sortIndicatorChanged, [this, side](int section, Qt::SortOrder order) {
            m_controller.SortTable(side, FileTableSortDescriptor(FileTableColumn(section), order == Qt::AscendingOrder));
        });
    }
    w.sides->setSizes({480, 480});

    // F7 makes a folder on the side the user last worked in.
    QObject::connect(qApp, &QApplication::focusChanged, w.window.get(), [this](QWidget*, QWidget* now) {
        if (now && m_widgets->window->isAncestorOf(now))
            m_widgets->lastFocused = now;
    });
    auto* newFolder = new QShortcut(QKeySequence(Qt::Key_F7), w.window.get());
    QObject::connect(newFolder, &QShortcut::activated, [this] {
        // Only focus inside the remote pane gives the remote side; the log, or no focus so far,
        // gives the local one.
        const QWidget* focused = m_widgets->lastFocused.data();
        const bool remote = focused && m_widgets->Of(FileTableSide::Remote).widget->isAncestorOf(focused);
        m_controller.NewFolder(remote ? FileTableSide::Remote : FileTableSide::Local);
    });
    // The local path is filled in at once; the remote field stays empty until PathChanged is
    // called for that side.
    PathChanged(FileTableSide::Local);
}

QtFiletransferWindow::~QtFiletransferWindow()
{
    // The widget is destroyed after this body and must not call a controller that may itself be on
    // its way out.
    m_widgets->window->closed = nullptr;
}

QtFileTableModel& QtFiletransferWindow::Model(FileTableSide side) const { return *m_widgets->Of(side).model; }

void QtFiletransferWindow::Show() { m_widgets->window->show(); }

void QtFiletransferWindow::Raise()
{
    m_widgets->window->raise();
    m_widgets->window->activateWindow();
}

void QtFiletransferWindow::Close()
{
    // Cleared first, so that a close asked for by the program is not reported back as
    // WindowClosed.
    m_widgets->window->closed = nullptr;
    m_widgets->window->close();
}

bool QtFiletransferWindow::IsVisible() const { return m_widgets->window->isVisible(); }

void QtFiletransferWindow::AppendLog(const std::wstring& line)
{
    // One line per call, whatever the partner's texts in it hold.
    std::wstring text = line;
    // Line ends at the end are taken off before OneLine sees the text, and exactly one is put back
    // below: "a" with two line ends is logged as "a" with one.
    while (!text.empty() && text.back() == L'\n')
        text.pop_back();
    QPlainTextEdit* log = m_widgets->logText;
    // insertPlainText writes at the cursor, which the person may have moved by a click, so it goes
    // to the end first.
    log->moveCursor(QTextCursor::End);
    log->insertPlainText(stringWithWString(FileTableEntry::OneLine(text)) + QLatin1Char('\n'));
    log->moveCursor(QTextCursor::End);
    log->ensureCursorVisible();
}

// Each Begin and End pair must enclose one change of the table that the side's model shows: Qt's
// views have to hear of a change before it and after it, or their indexes no longer fit the rows.
void QtFiletransferWindow::BeginReset(FileTableSide side) { Model(side).BeginReset(); }
void QtFiletransferWindow::EndReset(FileTableSide side) { Model(side).EndReset(); }
void QtFiletransferWindow::BeginAppend(FileTableSide side, std::size_t first, std::size_t last)
{
    Model(side).BeginAppend(first, last);
}
void QtFiletransferWindow::EndAppend(FileTableSide side) { Model(side).EndAppend(); }
void QtFiletransferWindow::BeginReorder(FileTableSide side) { Model(side).BeginReorder(); }
void QtFiletransferWindow::EndReorder(FileTableSide side) { Model(side).EndReorder(); }

void QtFiletransferWindow::PathChanged(FileTableSide side)
{
    QComboBox* path = m_widgets->Of(side).path;
    // Keeps the box's own change signals from going out while its list is half rebuilt.
    const QSignalBlocker quiet(path);
    path->clear();
    for (const std::wstring& choice : m_controller.PathChoices(side))
        path->addItem(stringWithWString(FileTableEntry::OneLine(choice)), stringWithWString(choice));
    // Comes last because adding the first item to an empty box makes that item current and puts
    // its text in the field. With the choices "/home" and "/" and the value "/home/x" the field
    // would otherwise read "/home".
    path->setEditText(stringWithWString(FileTableEntry::OneLine(m_controller.PathValue(side))));
}

void QtFiletransferWindow::StatusChanged(FileTableSide side)
{
    QLabel* status = m_widgets->Of(side).status;
    const std::wstring text = m_controller.StatusText(side);
    status->setText(stringWithWString(text));
    status->setVisible(!text.empty());
}

void QtFiletransferWindow::RemoteTextChanged()
{
    m_widgets->Of(FileTableSide::Remote).caption->setText(stringWithWString(FileTableEntry::OneLine(m_controller.RemoteText())));
}

// The row numbers are those of the side's model, which the table shows without a sorting proxy.
// They come in no promised order, and with nothing selected the list is empty.
std::vector<std::size_t> QtFiletransferWindow::SelectedRows(FileTableSide side) const
{
    std::vector<std::size_t> rows;
    const QItemSelectionModel* selection = m_widgets->Of(side).table->selectionModel();
    if (!selection)
        return rows;
    for (const QModelIndex& index : selection->selectedRows())
        rows.push_back(std::size_t(index.row()));
    return rows;
}

// Does not wait for the person: open returns at once, and the box deletes itself when it is
// closed.
void QtFiletransferWindow::ShowError(const std::wstring& message)
{
    auto* box = new QMessageBox(QMessageBox::Warning, Text(L"IDS_FT_WINDOW_TITLE"), stringWithWString(message),
                                QMessageBox::Ok, m_widgets->window.get());
    box->setObjectName(QStringLiteral("FiletransferError"));
    box->setTextFormat(Qt::PlainText);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void QtFiletransferWindow::Ask(const Question& question, std::function<void(bool)> answer)
{
    auto* box = new QMessageBox(QMessageBox::Question, stringWithWString(question.title),
                                stringWithWString(question.message), QMessageBox::NoButton, m_widgets->window.get());
    box->setObjectName(QStringLiteral("FiletransferQuestion"));
    box->setTextFormat(Qt::PlainText);
    // The box has just these two buttons. As the one with the reject role, the second also stands
    // for Escape and for the title bar's close, so both give false.
    QPushButton* confirm = box->addButton(stringWithWString(question.confirm), QMessageBox::AcceptRole);
    box->addButton(stringWithWString(question.cancel), QMessageBox::RejectRole);
    box->setDefaultButton(confirm);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // The box still exists here, since WA_DeleteOnClose deletes it later from the event loop, so
    // clickedButton may be asked.
    QObject::connect(box, &QMessageBox::finished, box, [box, confirm, answer = std::move(answer)](int) {
        answer(box->clickedButton() == confirm);
    });
    box->open();
}

void QtFiletransferWindow::AskText(const std::wstring& prompt, std::function<void(std::optional<std::wstring>)> answer)
{
    auto* dialog = new QInputDialog(m_widgets->window.get());
    dialog->setObjectName(QStringLiteral("FiletransferNewFolder"));
    dialog->setWindowTitle(QString());
    dialog->setLabelText(stringWithWString(prompt));
    dialog->setInputMode(QInputDialog::TextInput);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(dialog, &QInputDialog::finished, dialog, [dialog, answer = std::move(answer)](int result) {
        // An accepted empty text arrives as an empty string; nullopt means the dialog was
        // cancelled, so the caller can tell the two apart.
        if (result == QDialog::Accepted)
            answer(wstringFrom(dialog->textValue()));
        else
            answer(std::nullopt);
    });
    dialog->open();
}

std::shared_ptr<rdshared::IMessageBox> QtFiletransferWindow::NewSheet()
{
    return std::make_shared<QtFileTransferSheet>(m_widgets->window.get());
}

QWidget* QtFiletransferWindow::Window() const { return m_widgets->window.get(); }
QTableView* QtFiletransferWindow::Table(FileTableSide side) const { return m_widgets->Of(side).table; }
QComboBox* QtFiletransferWindow::PathField(FileTableSide side) const { return m_widgets->Of(side).path; }
QLabel* QtFiletransferWindow::StatusLine(FileTableSide side) const { return m_widgets->Of(side).status; }
QLabel* QtFiletransferWindow::Caption(FileTableSide side) const { return m_widgets->Of(side).caption; }
QSplitter* QtFiletransferWindow::SidesSplitter() const { return m_widgets->sides; }
QSplitter* QtFiletransferWindow::LogSplitter() const { return m_widgets->log; }
QPlainTextEdit* QtFiletransferWindow::Log() const { return m_widgets->logText; }

namespace {

// The controller of a Qt window: progress dialogs find the window they block through it.
class QtFiletransferController : public FiletransferController, public IQtProgressDialogParent {
public:
    using FiletransferController::FiletransferController;
    QWidget* ProgressDialogParent() const override { return window ? window->Window() : nullptr; }
    // Does not own the window: CreateWindow hands the object over through AttachWidgets. Null
    // until CreateWindow has built it.
    QtFiletransferWindow* window = nullptr;
};

class QtFiletransferWindowFactory : public IFileTransferWindowFactory {
public:
    std::shared_ptr<IFileTransferClientMediator>
    CreateMediator(const std::weak_ptr<IFileTransferClientWindowOperations>& client) override
    {
        return std::make_shared<FileTransferClientMediator>(client);
    }

    // The mediator has to be one that CreateMediator made: for another type the cast gives the
    // controller a null pointer.
    std::shared_ptr<IFileTransferWindowView>
    CreateWindow(const std::shared_ptr<IFileTransferClientMediator>& mediator) override
    {
        // The widgets go with the controller, on the main thread and never while one of their own
        // events runs: the client lets go of the window from inside the window's close.
        std::shared_ptr<QtFiletransferController> controller(
            new QtFiletransferController(std::dynamic_pointer_cast<FileTransferClientMediator>(mediator)),
            [](QtFiletransferController* gone) {
                // When the deletion cannot be queued it is done on the spot, so the controller is
                // deleted once either way.
                if (!CMainThreadCall::Post([gone] { delete gone; }))
                    delete gone;
            });
        // The window's constructor reads from the controller, so the controller exists first. The
        // plain pointer is taken before the move, which leaves window empty.
        auto window = std::make_unique<QtFiletransferWindow>(*controller);
        controller->window = window.get();
        controller->AttachWidgets(std::move(window));
        return controller;
    }
};

} // namespace

void RegisterQtFiletransferWindow() { IFileTransferWindowFactory::Set(std::make_shared<QtFiletransferWindowFactory>()); }

} // namespace rdgui
