#include "ui/qt/meetings/QtMeetingListWindow.h"

#include "core/Logging.h"
#include "gui/shell/LocalizedStrings.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/qt/kit/EventNotificationNames.h"
#include "ui/qt/kit/NamedNotificationCenter.h"
#include "ui/qt/kit/ThemeIcons.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimeZone>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace rdgui {

namespace {

QString Text(const wchar_t* key) { return QString::fromStdWString(GetLocalizedWString(key)); }

QtMeetingListWindow::ModalRunner& Runner()
{
    static QtMeetingListWindow::ModalRunner runner;
    return runner;
}

int RunModal(QDialog& dialog) { return Runner() ? Runner()(dialog) : dialog.exec(); }

QDateTime LocalOf(const boost::posix_time::ptime& utc)
{
    if (utc.is_special())
        return {};
    const auto date = utc.date();
    const auto time = utc.time_of_day();
    const QDateTime at(QDate(int(date.year()), int(date.month()), int(date.day())),
                       QTime(int(time.hours()), int(time.minutes()), int(time.seconds())), QTimeZone::utc());
    return at.toLocalTime();
}

boost::posix_time::ptime UtcOf(const QDateTime& local)
{
    if (!local.isValid())
        return boost::posix_time::ptime(boost::posix_time::not_a_date_time);
    const QDateTime utc = local.toUTC();
    const QDate d = utc.date();
    const QTime t = utc.time();
    return boost::posix_time::ptime(boost::gregorian::date(uint16_t(d.year()), uint16_t(d.month()), uint16_t(d.day())),
                                    boost::posix_time::hours(t.hour()) + boost::posix_time::minutes(t.minute()));
}

// Text from the server is shown as it stands, without the characters that would hide or turn it.
QString Shown(const std::wstring& text)
{
    QString shown;
    for (const QChar c : QString::fromStdWString(text)) {
        const char16_t u = c.unicode();
        if (c.category() == QChar::Other_Control || (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069) ||
            u == 0x200B || u == 0x200C || u == 0x200D || u == 0xFEFF)
            continue;
        shown += c;
    }
    return shown.left(int(MeetingListController::kMaxTopicLength));
}

QPushButton* Button(const wchar_t* text, const char* icon, const wchar_t* tooltip, const char* name)
{
    auto* button = new QPushButton(ThemeIcon(icon), Text(text));
    button->setToolTip(Text(tooltip));
    button->setObjectName(QString::fromLatin1(name));
    return button;
}

QDateTimeEdit* TimeField(const boost::posix_time::ptime& utc)
{
    auto* field = new QDateTimeEdit;
    field->setDisplayFormat(QString::fromLatin1(QtMeetingEditDialog::kTimeFormat));
    field->setTimeSpec(Qt::LocalTime);
    field->setCalendarPopup(true);
    const QDateTime local = LocalOf(utc);
    field->setDateTime(local.isValid() ? local : QDateTime::currentDateTime());
    return field;
}

} // namespace

QtMeetingEditDialog::QtMeetingEditDialog(const QString& title, const MeetingListController::Entry& entry,
                                         QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(title);
    setObjectName(QStringLiteral("MeetingEditDialog"));
    m_topic = new QLineEdit(Shown(entry.topic));
    m_topic->setMaxLength(int(MeetingListController::kMaxTopicLength));
    m_topic->setToolTip(Text(L"IDS_MEETINGLIST_TOPIC_TOOLTIP"));
    m_start = TimeField(entry.start);
    m_start->setToolTip(Text(L"IDS_MEETINGLIST_START_TOOLTIP"));
    m_end = TimeField(entry.end);
    m_end->setToolTip(Text(L"IDS_MEETINGLIST_END_TOOLTIP"));
    m_password = new QLineEdit(QString::fromStdWString(entry.password));
    m_password->setMaxLength(int(MeetingListController::kMaxPasswordLength));
    m_password->setToolTip(Text(L"IDS_MEETINGLIST_PASSWORD_TOOLTIP"));
    // A new start keeps the meeting's length as the person last set it: the end moves with it. The
    // length is taken from the end's own edits only, as a start being typed passes through values
    // that the field clamps.
    m_length = m_start->dateTime().secsTo(m_end->dateTime());
    connect(m_end, &QDateTimeEdit::dateTimeChanged, this, [this](const QDateTime& end) {
        if (!m_movingEnd)
            m_length = m_start->dateTime().secsTo(end);
    });
    connect(m_start, &QDateTimeEdit::dateTimeChanged, this, [this](const QDateTime& start) {
        if (m_length <= 0)
            return;
        m_movingEnd = true;
        m_end->setDateTime(start.addSecs(m_length));
        m_movingEnd = false;
    });
    // The texts first, then the times: the date fields take Tab for their own sections.
    auto* form = new QFormLayout;
    form->addRow(Text(L"IDS_MEETINGLIST_COLUMN_TOPIC"), m_topic);
    form->addRow(Text(L"IDS_MEETINGLIST_COLUMN_PASSWORD"), m_password);
    form->addRow(Text(L"IDS_MEETINGLIST_COLUMN_START"), m_start);
    form->addRow(Text(L"IDS_MEETINGLIST_COLUMN_END"), m_end);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Ok)->setIcon(ThemeIcon("dialog-ok"));
    buttons->button(QDialogButtonBox::Ok)->setToolTip(Text(L"IDS_MEETINGLIST_SAVE_TOOLTIP"));
    buttons->button(QDialogButtonBox::Cancel)->setIcon(ThemeIcon("dialog-cancel"));
    buttons->button(QDialogButtonBox::Cancel)->setToolTip(Text(L"IDS_MEETINGLIST_CANCEL_TOOLTIP"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
    setMinimumWidth(420);
}

MeetingListController::Entry QtMeetingEditDialog::Entry() const
{
    return {m_topic->text().trimmed().toStdWString(), UtcOf(m_start->dateTime()), UtcOf(m_end->dateTime()),
            m_password->text().toStdWString()};
}

QtMeetingListWindow::QtMeetingListWindow(MeetingListController::Links links, QWidget* parent)
    : QWidget(parent, Qt::Window), m_controller(std::move(links))
{
    setWindowTitle(Text(L"IDS_MEETINGLIST_TITLE"));
    setWindowIcon(ApplicationIcon());
    setObjectName(QStringLiteral("MeetingListWindow"));
    resize(kWidth, kHeight);

    m_list = new QTreeWidget;
    m_list->setObjectName(QStringLiteral("MeetingList"));
    m_list->setRootIsDecorated(false);
    m_list->setUniformRowHeights(true);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setHeaderLabels({Text(L"IDS_MEETINGLIST_COLUMN_ID"), Text(L"IDS_MEETINGLIST_COLUMN_TOPIC"),
                             Text(L"IDS_MEETINGLIST_COLUMN_START"), Text(L"IDS_MEETINGLIST_COLUMN_END"),
                             Text(L"IDS_MEETINGLIST_COLUMN_PASSWORD")});
    m_list->header()->setStretchLastSection(true);
    m_list->setColumnWidth(ColumnId, 120);
    m_list->setColumnWidth(ColumnTopic, 200);
    m_list->setColumnWidth(ColumnStart, 130);
    m_list->setColumnWidth(ColumnEnd, 130);
    m_list->setToolTip(Text(L"IDS_MEETINGLIST_LIST_TOOLTIP"));

    m_schedule = Button(L"IDS_MEETINGLIST_SCHEDULE", "appointment-new", L"IDS_MEETINGLIST_SCHEDULE_TOOLTIP", "schedule");
    m_edit = Button(L"IDS_MEETINGLIST_EDIT", "document-properties", L"IDS_MEETINGLIST_EDIT_TOOLTIP", "edit");
    m_start = Button(L"IDS_MEETINGLIST_START", "call-start", L"IDS_MEETINGLIST_START_TOOLTIP", "start");
    m_invite = Button(L"IDS_MEETINGLIST_INVITE", "mail-message-new", L"IDS_MEETINGLIST_INVITE_TOOLTIP", "invite");
    m_delete = Button(L"IDS_MEETINGLIST_DELETE", "edit-delete", L"IDS_MEETINGLIST_DELETE_TOOLTIP", "delete");
    auto* buttons = new QHBoxLayout;
    for (QPushButton* button : {m_schedule, m_edit, m_start, m_invite, m_delete})
        buttons->addWidget(button);
    buttons->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_list);
    layout->addLayout(buttons);

    connect(m_schedule, &QPushButton::clicked, this, [this] { ScheduleNew(); });
    connect(m_edit, &QPushButton::clicked, this, [this] { EditSelected(); });
    connect(m_start, &QPushButton::clicked, this, [this] { StartSelected(); });
    connect(m_invite, &QPushButton::clicked, this, [this] { InviteSelected(); });
    connect(m_delete, &QPushButton::clicked, this, [this] { DeleteSelected(); });
    connect(m_list, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateButtons(); });
    connect(m_list, &QTreeWidget::itemActivated, this, [this] { EditSelected(); });
    m_schedule->setShortcut(QKeySequence::New);
    m_delete->setShortcut(QKeySequence::Delete);
    auto* copy = new QAction(this);
    copy->setShortcut(QKeySequence::Copy);
    copy->setShortcutContext(Qt::WindowShortcut);
    connect(copy, &QAction::triggered, this, [this] {
        if (const QString line = SelectedLine(); !line.isEmpty())
            QApplication::clipboard()->setText(line);
    });
    addAction(copy);

    // The scheduler announces its changes on any thread; the rows are read again here.
    m_observer = NamedNotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(kRDEventBuddyListMeetingSchedulerChangeNotification),
        [alive = std::weak_ptr<bool>(m_alive), this](const QString&, const QVariantMap&) {
            CMainThreadCall::RunOrPost([alive, this] {
                if (const auto living = alive.lock(); living && *living)
                    Refresh();
            });
        });
    Refresh();
}

QtMeetingListWindow::~QtMeetingListWindow()
{
    *m_alive = false;
    NamedNotificationCenter::defaultCenter().removeObserver(m_observer);
}

QString QtMeetingListWindow::TimeText(const boost::posix_time::ptime& utc)
{
    const QDateTime local = LocalOf(utc);
    return local.isValid() ? local.toString(QString::fromLatin1(QtMeetingEditDialog::kTimeFormat)) : QString();
}

void QtMeetingListWindow::Refresh()
{
    const std::wstring selected = SelectedMeeting();
    m_list->clear();
    for (const MeetingListController::Row& row : m_controller.Rows()) {
        auto* item = new QTreeWidgetItem(m_list);
        item->setText(ColumnId, QString::fromStdWString(row.meetingId));
        item->setText(ColumnTopic, Shown(row.entry.topic));
        item->setText(ColumnStart, TimeText(row.entry.start));
        item->setText(ColumnEnd, TimeText(row.entry.end));
        item->setText(ColumnPassword, row.passwordUnavailable ? Text(L"IDS_MEETINGLIST_PASSWORD_UNAVAILABLE")
                                                              : QString::fromStdWString(row.entry.password));
        item->setData(ColumnId, Qt::UserRole, QString::fromStdWString(row.meetingId));
        if (row.meetingId == selected)
            item->setSelected(true);
    }
    if (m_list->selectedItems().isEmpty() && m_list->topLevelItemCount() > 0)
        m_list->topLevelItem(0)->setSelected(true);
    if (!m_list->selectedItems().isEmpty())
        m_list->setCurrentItem(m_list->selectedItems().first());
    UpdateButtons();
}

std::wstring QtMeetingListWindow::SelectedMeeting() const
{
    const QList<QTreeWidgetItem*> selected = m_list->selectedItems();
    return selected.isEmpty() ? std::wstring() : selected.first()->data(ColumnId, Qt::UserRole).toString().toStdWString();
}

QString QtMeetingListWindow::SelectedLine() const
{
    const QList<QTreeWidgetItem*> selected = m_list->selectedItems();
    if (selected.isEmpty())
        return {};
    QStringList parts;
    for (int column = 0; column < ColumnCount; ++column)
        parts << selected.first()->text(column);
    return parts.join(QLatin1Char('\t'));
}

void QtMeetingListWindow::UpdateButtons()
{
    const bool any = !SelectedMeeting().empty();
    for (QPushButton* button : {m_edit, m_start, m_invite, m_delete})
        button->setEnabled(any);
}

void QtMeetingListWindow::Tell(const std::wstring& key)
{
    if (key.empty())
        return;
    RD_LOG(rdhelper::LogLevel::Info, L"QtMeetingListWindow: " + key);
    QMessageBox box(QMessageBox::Warning, Text(L"IDS_MEETINGLIST_TITLE"), Text(key.c_str()), QMessageBox::Ok, this);
    box.setObjectName(QStringLiteral("MeetingListNotice"));
    box.setTextFormat(Qt::PlainText);
    RunModal(box);
}

bool QtMeetingListWindow::RunEditDialog(const QString& title, MeetingListController::Entry& entry)
{
    QtMeetingEditDialog dialog(title, entry, this);
    if (RunModal(dialog) != QDialog::Accepted)
        return false;
    entry = dialog.Entry();
    return true;
}

void QtMeetingListWindow::ScheduleNew()
{
    MeetingListController::Entry entry = m_controller.NewEntry();
    // Asked again with what was typed until it is sent or the person cancels.
    while (RunEditDialog(Text(L"IDS_MEETINGLIST_SCHEDULE_TITLE"), entry)) {
        const std::wstring why = m_controller.Schedule(entry);
        Tell(why);
        if (why.empty() || why == L"IDS_MEETINGLIST_NOT_SENT")
            return;
    }
}

void QtMeetingListWindow::EditSelected()
{
    const std::wstring id = SelectedMeeting();
    if (id.empty())
        return;
    MeetingListController::Entry entry;
    for (const MeetingListController::Row& row : m_controller.Rows())
        if (row.meetingId == id)
            entry = row.entry;
    while (RunEditDialog(Text(L"IDS_MEETINGLIST_EDIT_TITLE"), entry)) {
        const std::wstring why = m_controller.Change(id, entry);
        Tell(why);
        if (why.empty() || why == L"IDS_MEETINGLIST_NOT_SENT" || why == L"IDS_MEETINGLIST_MEETING_GONE")
            return;
    }
}

void QtMeetingListWindow::StartSelected()
{
    const std::wstring id = SelectedMeeting();
    if (!id.empty())
        Tell(m_controller.Start(id));
}

void QtMeetingListWindow::InviteSelected()
{
    const std::wstring id = SelectedMeeting();
    if (!id.empty())
        Tell(m_controller.Invite(id));
}

void QtMeetingListWindow::DeleteSelected()
{
    const std::wstring id = SelectedMeeting();
    if (id.empty())
        return;
    QMessageBox ask(QMessageBox::Question, Text(L"IDS_MEETINGLIST_DELETE_TITLE"),
                    Text(L"IDS_MEETINGLIST_DELETE_QUESTION").replace(QStringLiteral("%1%"), QString::fromStdWString(id)),
                    QMessageBox::Yes | QMessageBox::No, this);
    ask.setObjectName(QStringLiteral("MeetingDeleteQuestion"));
    ask.setTextFormat(Qt::PlainText);
    ask.setDefaultButton(QMessageBox::No);
    if (RunModal(ask) != QMessageBox::Yes)
        return;
    Tell(m_controller.Delete(id));
}

void QtMeetingListWindow::SetModalRunnerForTesting(ModalRunner runner) { Runner() = std::move(runner); }

namespace {
QPointer<QtMeetingListWindow>& Shared()
{
    static QPointer<QtMeetingListWindow> window;
    return window;
}
} // namespace

void ShowMeetingListWindow()
{
    if (!Shared())
        Shared() = new QtMeetingListWindow(MeetingListController::DefaultLinks());
    Shared()->Refresh();
    Shared()->show();
    Shared()->raise();
    Shared()->activateWindow();
}

void CloseMeetingListWindow() { delete Shared().data(); }

} // namespace rdgui
