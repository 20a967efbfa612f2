// The file box's Qt content offscreen: the list's height by its rows, the rows' size and texts,
// the add-files button and its menu, and drops of files from the desktop, refused while the own
// side may not share.
#include "gui/widgets/WidgetFixture.h"

#include "session/CConnectParam.h"
#include "session/CParticipantManager.h"
#include "session/RCAccessControl.h"
#include "ui/qt/TestApplication.h"
#include "ui/qt/widgets/QtFileShareView.h"
#include "ui/qt/widgets/QtFileShareWidget.h"
#include "ui/qt/widgets/QtFileShareWidgetRegistration.h"
#include "ui/qt/widgets/QtWidgetFrame.h"
#include "ui/qt/widgets/QtWidgetFrameRegistration.h"
#include "ui/widgets/FileBoxFixture.h"

#include <gtest/gtest.h>

#include <QDragEnterEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QToolButton>
#include <QUrl>

#include <memory>
#include <string>
#include <vector>

namespace qtfileshareviewtest {
namespace {

using filebox::FakeController;
using rdgui::QtFileShareView;
using rdshared::CConnectParam;

// Each test gets one widget with no session and one view on it. Rights come in only through
// Attach; the list tests feed files to the widget without any session.
class QtFileShareViewTest : public ::testing::Test {
protected:
    QtFileShareViewTest()
    {
        rdtest::QtTestApplication::Ensure();
        // The manager is reached through a process-wide instance, so it is installed before the
        // view is made and cleared again in the destructor.
        rdgui::CWidgetManager::SetInstance(env.manager);
        widget->SetWeakSelf(widget);
        widget->SetViewSelf(widget);
        view = std::make_unique<QtFileShareView>(widget);
    }
    ~QtFileShareViewTest() override
    {
        // The view goes before the widget it was built on, and the loop then runs what is still
        // pending while the manager is installed. env is a member, so it outlives this body.
        view.reset();
        widget.reset();
        env.loop->RunPending();
        rdgui::CWidgetManager::SetInstance(nullptr);
    }

    // A remote-control session in which the own files may be shared or not.
    void Attach(bool mayShare)
    {
        // The member is overwritten, so a test that attaches twice has to remove the first session
        // from the widget before the second call.
        session = env.Session(2, 60);
        const auto& params = session->GetConnectParam();
        params->SetConnectionMode(CConnectParam::ModeRemoteControl);
        params->ParticipantManager = std::make_shared<rdshared::CParticipantManager>();
        rdclientbase::RCAccessControl access(rdclientbase::RCAccessControl::Custom);
        access.setShareMyFiles(mayShare ? rdclientbase::RCAccessControl::Allowed : rdclientbase::RCAccessControl::Denied);
        params->AccessControl = access;
        widget->AddSession(session, {});
        widget->OnUpdate({}, rdgui::RDWidgetFileShare2::FSUpdateEvent::Initialize);
    }
    bool DragAccepted(const QMimeData& data)
    {
        QDragEnterEvent event(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        // Starting from refused, a true result can only come from a handler that accepted the
        // event.
        event.ignore();
        QApplication::sendEvent(view.get(), &event);
        return event.isAccepted();
    }

    // Members are built in this order and destroyed in reverse: widget takes its control from env,
    // so env has to stay above it.
    widgettest::WidgetEnvironment env{{}};
    std::shared_ptr<rdgui::QtFileShareWidget> widget = std::make_shared<rdgui::QtFileShareWidget>(env.control, false);
    std::shared_ptr<FakeController> files = std::make_shared<FakeController>();
    std::shared_ptr<widgettest::TestSession> session;
    std::unique_ptr<QtFileShareView> view;
};

TEST_F(QtFileShareViewTest, TheListShowsUpToFourRowsInFullAndFiveBeyond)
{
    // A row is 34 high: 3 rows give 3 * 34 = 102, and from 5 rows on the height stays at 5 * 34 =
    // 170, also for 12 files.
    const struct {
        int files;
        int height;
    } cases[] = {{0, 0}, {1, 34}, {3, 102}, {4, 136}, {5, 170}, {12, 170}};
    // Runs on across the cases, since they share one list that grows. The cases must stay in
    // ascending order of files: going from 3 to 4 adds just one file.
    int added = 0;
    for (const auto& c : cases) {
        for (; added < c.files; ++added)
            widget->OnFileAdded(files, files->Add(L"file " + std::to_wstring(added) + L".txt"));
        EXPECT_EQ(view->list()->count(), c.files);
        EXPECT_EQ(view->list()->height(), c.height) << c.files;
    }
    // Beyond five rows the height stays, and the frame hears of no change.
    const int changes = view->heightChanges();
    widget->OnFileAdded(files, files->Add(L"one more"));
    EXPECT_EQ(view->heightChanges(), changes);
    ASSERT_NE(view->row(0), nullptr);
    EXPECT_EQ(view->row(0)->size(), QSize(255, 34));
    EXPECT_EQ(view->list()->item(0)->sizeHint(), QSize(255, 34));
    // A removal shrinks the list again once fewer than five are left.
    const auto ids = widget->GetEntryIds();
    // Thirteen entries exist by now, twelve from the cases and one more; the loop removes indices
    // 0 to 9 and leaves three. Writing i + 3 < size avoids the wrap that size - 3 would give on a
    // smaller unsigned size.
    for (std::size_t i = 0; i + 3 < ids.size(); ++i)
        widget->OnFileInfoEvent(rdgui::RDWidgetFileShare2::FSFileInfoEvent::FileRemoved, ids[i]);
    EXPECT_EQ(view->list()->count(), 3);
    EXPECT_EQ(view->list()->height(), 102);
}

TEST_F(QtFileShareViewTest, ARowShowsThePartnersNameAsPlainTextWithItsProgress)
{
    // The name carries a folder part and markup. What follows the slash is shown, and its tags
    // stay visible as characters because the label takes them as plain text.
    const uint32_t id = files->Add(L"../<i>bold<i>.txt");
    files->File(id)->state = 2;
    files->progress = 37;
    widget->OnFileAdded(files, id);
    const auto* row = view->row(0);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->nameLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(row->nameLabel()->text(), QStringLiteral("<i>bold<i>.txt"));
    // A tooltip has no plain-text setting: Qt guesses whether its text is rich, so a name put
    // there could be rendered as markup.
    EXPECT_TRUE(row->nameLabel()->toolTip().isEmpty());
    EXPECT_EQ(row->loadLabel()->text(), QStringLiteral("37%"));
    EXPECT_FALSE(row->menuButton()->icon().isNull());
    EXPECT_FALSE(row->menuButton()->toolTip().isEmpty());
    files->options = 8;
    QMenu menu;
    view->row(0)->fillMenu(menu);
    ASSERT_EQ(menu.actions().size(), 6);
    EXPECT_TRUE(menu.actions()[0]->isEnabled());  // open
    EXPECT_TRUE(menu.actions()[1]->isEnabled());  // its folder
    EXPECT_FALSE(menu.actions()[2]->isEnabled()); // download
}

TEST_F(QtFileShareViewTest, TheAddButtonOffersThePlacesFilesComeFrom)
{
    EXPECT_FALSE(view->addButton()->icon().isNull());
    EXPECT_FALSE(view->addButton()->toolTip().isEmpty());
    QMenu menu;
    view->fillAddMenu(menu);
    ASSERT_FALSE(menu.actions().isEmpty());
    EXPECT_FALSE(menu.actions()[0]->isEnabled());
    Attach(true);
    // The same menu is filled a second time. The enabled entry has to stand at index 0, so
    // fillAddMenu can't just append: the disabled entry of the first call would still come first.
    view->fillAddMenu(menu);
    ASSERT_FALSE(menu.actions().isEmpty());
    EXPECT_TRUE(menu.actions()[0]->isEnabled());
    EXPECT_EQ(menu.actions()[0]->text(), QStringLiteral("Add files from this computer"));
}

TEST_F(QtFileShareViewTest, FilesAreDroppedOnlyWhileTheOwnSideMayShare)
{
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/a.txt"))});
    Attach(false);
    EXPECT_FALSE(view->dropAllowed());
    EXPECT_FALSE(DragAccepted(data));
    widget->RemoveSession(session);
    Attach(true);
    EXPECT_TRUE(view->dropAllowed());
    EXPECT_TRUE(DragAccepted(data));
    QMimeData text;
    // The same path as text is no file drop: setText fills text/plain, not the URL list.
    text.setText(QStringLiteral("/tmp/a.txt"));
    EXPECT_FALSE(DragAccepted(text));
}

TEST(QtFileShareRegistrationTest, TheSidePanelMakesTheFileBoxWithItsListInItsFrame)
{
    rdtest::QtTestApplication::Ensure();
    widgettest::WidgetEnvironment env{{}};
    // Both registrations come before the query that relies on them, and are undone at the end in
    // reverse order.
    rdgui::RegisterQtWidgetFrames();
    rdgui::RegisterQtFileShareWidget();
    const auto session = env.Session(1, 61);
    const auto widget = env.manager->QueryServerWidget(rdgui::RDWidgetFileShare2::kWidgetType, env.control, session,
                                                       false, false, false, false, -1, false);
    ASSERT_NE(std::dynamic_pointer_cast<rdgui::QtFileShareWidget>(widget), nullptr);
    const auto view = rdgui::ViewBridgeOf(widget);
    ASSERT_NE(view, nullptr);
    auto* frame = dynamic_cast<rdgui::QtWidgetFrame*>(static_cast<QWidget*>(view->GetViewController()));
    ASSERT_NE(frame, nullptr);
    EXPECT_NE(frame->findChild<QtFileShareView*>(), nullptr);
    EXPECT_EQ(view->GetTitle(), L"File box");
    EXPECT_NE(rdgui::FileBoxDialogsInstance.Get(), nullptr);
    env.manager->RemoveSessionFromWidgets(rdgui::WidgetTypeAll, session);
    env.loop->RunPending();
    // Objects given to deleteLater are destroyed when their DeferredDelete event is delivered. No
    // Qt event loop runs here, so those events are sent by hand before the registrations are
    // undone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    rdgui::UnregisterQtFileShareWidget();
    rdgui::UnregisterQtWidgetFrames();
    EXPECT_EQ(rdgui::FileBoxDialogsInstance.Get(), nullptr);
}

// Three URLs go in and two paths come out, in the order given: the web address is left out, and
// "e" plus U+0301 becomes the single U+00E9. Uncomposed, the name would compare as a different
// string.
TEST(QtFileShareDropTest, ADropYieldsItsLocalFilesInPrecomposedForm)
{
    QMimeData data;
    // "é" written as "e" and a combining acute accent, as some file managers send it.
    data.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/caf") + QChar(u'e') + QChar(0x0301) + QStringLiteral(".txt")),
                  QUrl(QStringLiteral("https://example.com/x")), QUrl::fromLocalFile(QStringLiteral("/tmp/b c.txt"))});
    EXPECT_EQ(QtFileShareView::DroppedPaths(data),
              (QStringList{QStringLiteral("/tmp/caf") + QChar(0x00e9) + QStringLiteral(".txt"), QStringLiteral("/tmp/b c.txt")}));
    QMimeData none;
    none.setText(QStringLiteral("file:///etc/passwd"));
    EXPECT_TRUE(QtFileShareView::DroppedPaths(none).isEmpty());
}

} // namespace
} // namespace qtfileshareviewtest
