// Input-method events of a widget reach the remote screen's text input: a pre-edit is the
// composition, a commit the composed text.
#include "ui/qt/remote/QtTextInputAdapter.h"

#include "ui/qt/TestApplication.h"
#include "ui/remote/ClientViewTextInput.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QInputMethodEvent>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

namespace {

using rdgui::KeyboardEvent;

class CountingKeyboard : public rdgui::KeyboardInputTarget {
public:
    void processKeyEvent(const KeyboardEvent&) override {}
    bool processKeyEquivalent(const KeyboardEvent&) override { return false; }
    void processString(const std::u16string& text, const KeyboardEvent&) override { texts.push_back(text); }
    void processDeadKeyEvent(const KeyboardEvent&) override { ++deadKeys; }
    bool doCommand(const std::string&, const KeyboardEvent&) override { return false; }

    std::vector<std::u16string> texts;
    int deadKeys = 0;
};

TEST(QtTextInputAdapterTest, PreeditThenCommitReachesTheTextInput)
{
    rdtest::EnsureApplication();
    const auto keyboard = std::make_shared<CountingKeyboard>();
    rdgui::ClientViewTextInput input(keyboard);
    QWidget widget;
    new rdgui::QtTextInputAdapter(&widget, &input);
    EXPECT_TRUE(widget.testAttribute(Qt::WA_InputMethodEnabled));

    QInputMethodEvent preedit(QStringLiteral("\u00b4"), {});
    QCoreApplication::sendEvent(&widget, &preedit);
    EXPECT_TRUE(input.HasMarkedText());
    EXPECT_EQ(keyboard->deadKeys, 1);

    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("\u00e9"));
    QCoreApplication::sendEvent(&widget, &commit);
    EXPECT_FALSE(input.HasMarkedText());
    EXPECT_EQ(keyboard->texts, (std::vector<std::u16string>{u"\u00e9"}));
}

} // namespace
