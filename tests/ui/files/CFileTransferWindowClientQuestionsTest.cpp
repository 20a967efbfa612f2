// The engine's questions as the window client asks them: on the engine's thread, answered in a
// box the main thread shows; the answers, the texts of the boxes, and the end of the session.
#include "gui/shell/LocalizedStrings.h"
#include "support/FakeDialogViews.h"
#include "ui/files/FileTransferWindowClientFixture.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace filetransferwindowclientquestionstest {
namespace {

using Box = rdshared::IMessageBox;
using rdgui::CFileTransferWindowClient;

// Puts the engine's questions to the window client and checks both sides of each: the box the user
// would see and the number the engine gets back. A question is asked on another thread, while its
// box is shown by the main thread's loop and answered from the list of prepared button presses in
// the fake views. The shown boxes pile up in those views, so tests clear or count them between
// questions. The last tests cover what ends or bypasses a question: closing the window, the end of
// the session and plain log texts.
class FileTransferWindowClientQuestionsTest : public rdtest::FileTransferWindowClientFixture {
protected:
    uint32_t AskExists(std::wstring partnerDate = L"1/2/26, 10:00", std::wstring localDate = L"1/3/26, 11:00")
    {
        // The name holds a quote and an ampersand so that the texts show where they are escaped.
        // The size 2048 belongs to the file in C:/data and 10 to the one in /home/u.
        return OnEngineThread([&] {
            return client->AskFileExists(L"a\"b&.txt", 2048, 10, partnerDate, localDate, L"C:/data", L"/home/u");
        });
    }

    rdtest::ScopedDialogViews views;
};

TEST_F(FileTransferWindowClientQuestionsTest, TheExistingFileQuestionAnswersByItsButton)
{
    Shown();
    // The order matters: the last press is overwrite all, after which no box appears and a further
    // case would never use its button. Plain overwrite gives the same 1 but covers one file, as
    // the case after it is asked again. A box closed without a choice counts as skip.
    const struct {
        Box::MessageBoxButton pressed;
        uint32_t answer;
    } cases[] = {{Box::DefaultButton, 5}, {Box::AlternateButton, 6}, {Box::OtherButton, 1}, {Box::NoButton, 5},
                 {Box::MiscellaneousButton, 1}};
    for (const auto& c : cases) {
        views->answers = {c.pressed};
        EXPECT_EQ(AskExists(), c.answer) << c.pressed;
    }
    // Overwrite all holds for the rest of the transfer: no further box.
    const std::size_t boxes = views->boxes.size();
    EXPECT_EQ(AskExists(), 1u);
    EXPECT_EQ(views->boxes.size(), boxes);
}

TEST_F(FileTransferWindowClientQuestionsTest, TheExistingFileQuestionNamesBothFilesWithTheirSizesAndDates)
{
    Shown();
    views->answers = {Box::DefaultButton};
    AskExists(L"", L"");
    ASSERT_EQ(views->boxes.size(), 1u);
    const rdtest::ShownBox& box = views->boxes[0];
    EXPECT_EQ(box.title, L"IDS_CONFIRMATION");
    EXPECT_EQ(box.message, L"IDS_FT_FILE_ALREADY_EXISTS");
    const std::wstring unknown = GetLocalizedWString(L"IDS_FT_UNKNOWN_DATE2");
    // Only the first text, the quoted name, is escaped: the inner quote becomes &" and the
    // ampersand is doubled. The paths carry the name unchanged. The local file comes first, and an
    // empty date is replaced by the text for an unknown one.
    EXPECT_EQ(box.replacements, (std::vector<std::wstring>{L"\"a&\"b&&.txt\"", L"/home/u/a\"b&.txt", L"10 Bytes", unknown,
                                                           L"C:/data/a\"b&.txt", L"2.00 kB", unknown}));
    EXPECT_EQ(box.buttons, (std::map<int, std::wstring>{{0, L"IDS_FT_BUTTON_SKIP"},
                                                        {1, L"IDS_CANCEL"},
                                                        {2, L"IDS_FT_BUTTON_OVERWRITE"},
                                                        {3, L"IDS_FT_BUTTON_OVERWRITEALL"}}));
}

TEST_F(FileTransferWindowClientQuestionsTest, ALocalErrorOffersSkipOnlyWhenAllowed)
{
    Shown();
    using K = CFileTransferWindowClient::LocalFileError;
    // The buttons mean the reverse of the existing-file box: here Alternate skips (5) and Default
    // cancels (6), and no choice cancels as well. When skipping is not allowed, even an Alternate
    // press gives 6, and the title changes to an error.
    const struct {
        K kind;
        bool skip;
        Box::MessageBoxButton pressed;
        uint32_t answer;
        const wchar_t* title;
        const wchar_t* message;
    } cases[] = {
        {K::WriteFailed, true, Box::AlternateButton, 5, L"IDS_CONFIRMATION", L"IDS_FT_ERROR_WRITE_FAILED"},
        {K::WriteFailed, true, Box::DefaultButton, 6, L"IDS_CONFIRMATION", L"IDS_FT_ERROR_WRITE_FAILED"},
        {K::ReadFailed, false, Box::AlternateButton, 6, L"IDS_ERROR", L"IDS_FT_ERROR_FILE"},
        {K::OpenFailed, true, Box::NoButton, 6, L"IDS_CONFIRMATION", L"IDS_FT_ERROR_OPEN_FAILED"},
    };
    for (const auto& c : cases) {
        views->boxes.clear();
        views->answers = {c.pressed};
        EXPECT_EQ(OnEngineThread([&] { return client->AskLocalFileError(c.kind, L"a.bin", L"/tmp", 28, c.skip); }),
                  c.answer);
        ASSERT_EQ(views->boxes.size(), 1u);
        EXPECT_EQ(views->boxes[0].title, c.title);
        EXPECT_EQ(views->boxes[0].message, c.message);
        EXPECT_EQ(views->boxes[0].replacements, (std::vector<std::wstring>{L"/tmp/a.bin", L"28", L"28"}));
        // Button 1 is the skip button, so it may exist only where skipping is allowed.
        EXPECT_EQ(views->boxes[0].buttons.count(1), c.skip ? 1u : 0u);
    }
}

TEST_F(FileTransferWindowClientQuestionsTest, ARemoteErrorNamesItsReason)
{
    Shown();
    // Consumed one per box in this order, so the first question is skipped with 5 and the second
    // cancelled with 6.
    views->answers = {Box::AlternateButton, Box::DefaultButton};
    EXPECT_EQ(OnEngineThread([&] { return client->AskRemoteError(L"x.doc", L"C:/data", 7, 5); }), 5u);
    EXPECT_EQ(OnEngineThread([&] { return client->AskRemoteError(L"", L"", 11, 5); }), 6u);
    ASSERT_EQ(views->boxes.size(), 2u);
    EXPECT_EQ(views->boxes[0].message, L"IDS_FT_ERROR_GENERAL_REMOTE");
    // Code 7 selects the reason text, and the system error 5 is passed twice. The second question,
    // with code 11 and no path, gets a message without any replacements.
    EXPECT_EQ(views->boxes[0].replacements,
              (std::vector<std::wstring>{L"C:/data/x.doc", GetLocalizedWString(L"IDS_FT_MSG_FOLDER_ACCESS_DENIED"),
                                         L"5", L"5"}));
    EXPECT_EQ(views->boxes[1].message, L"IDS_FT_MSG_SYSTEM_ERROR");
    EXPECT_TRUE(views->boxes[1].replacements.empty());
}

// A question that waits for the user must not hold up a close that releases the engine's thread.
TEST_F(FileTransferWindowClientQuestionsTest, ClosingTheWindowAnswersAWaitingQuestion)
{
    Shown();
    // Needs a real thread: a deferred call would run only inside get(), after the close. The close
    // may come before or after the question is asked, and both orders must give 5.
    auto answer = std::async(std::launch::async, [&] {
        return client->AskFileExists(L"a", 1, 2, L"", L"", L"C:/", L"/tmp");
    });
    client->CloseWindow();
    // The loop has not run yet, so the answer can only come from the close itself; otherwise get()
    // would block forever. Running the loop afterwards shows that a box still queued is dropped.
    EXPECT_EQ(answer.get(), 5u);
    loop->RunPending();
    EXPECT_TRUE(views->boxes.empty());
}

TEST_F(FileTransferWindowClientQuestionsTest, TheEndOfTheSessionClosesTheWindowAfterItsBox)
{
    const struct {
        CFileTransferWindowClient::StopReason reason;
        std::vector<std::wstring> titles;
    } cases[] = {{CFileTransferWindowClient::StopReasonUnknown, {}},
                 {CFileTransferWindowClient::StopReasonUser, {GetLocalizedWString(L"IDS_FT_STOPPED")}}};
    for (const auto& c : cases) {
        views->boxes.clear();
        // Both counters carry over between the cases, so they are reset for each one. An unknown
        // reason closes the window without a box, a stop by the user shows one first, and either
        // way the window closes exactly once.
        window->closed = 0;
        Shown();
        client->SessionEnded(c.reason);
        loop->RunPending();
        std::vector<std::wstring> titles;
        for (const auto& box : views->boxes)
            titles.push_back(box.title);
        EXPECT_EQ(titles, c.titles);
        EXPECT_EQ(window->Get(window->closed), 1);
        EXPECT_FALSE(client->HasWindow());
    }
}

TEST_F(FileTransferWindowClientQuestionsTest, StatusTextsBecomeLogLines)
{
    Shown();
    client->AddLog(L"Copied a.txt.\nFake line", rddatatransceiver::MessageType::LogLine, 0);
    loop->RunPending();
    const auto log = window->Get(window->log);
    ASSERT_EQ(log.size(), 1u);
    // The first eight characters are a prefix that is not compared. The line break inside the text
    // becomes U+FFFD, so one status text cannot pose as two log lines; the only real line break is
    // the one at the end.
    EXPECT_EQ(log[0].substr(8), L" Copied a.txt.\uFFFDFake line\n");
}

} // namespace
} // namespace filetransferwindowclientquestionstest
