// An ID field as the user types into it: keys, backspace and a paste go through the edit rule, a
// text the program sets stays as it is.
#include "ui/qt/kit/IDFieldFormatter.h"

#include "gui/support/InstantSupportIdFormatter.h"
#include "ui/qt/TestApplication.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>

namespace rdgui {
namespace {

void Press(QLineEdit& field, int key, const QString& text = {})
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(&field, &press);
    QApplication::sendEvent(&field, &release);
}

void Type(QLineEdit& field, const QString& text)
{
    for (const QChar c : text)
        Press(field, c.isDigit() ? Qt::Key_0 + c.digitValue() : Qt::Key_A, QString(c));
}

TEST(IDFieldFormatterTest, TypedDigitsShowGroupedAndBackspaceTakesTheBlankWithItsDigit)
{
    rdtest::EnsureApplication();
    QLineEdit field;
    new IDFieldFormatter(&field, std::make_unique<RDIDFormatter>());
    Type(field, QStringLiteral("12a3"));
    EXPECT_EQ(field.text(), QStringLiteral("123 "));
    Press(field, Qt::Key_Backspace);
    EXPECT_EQ(field.text(), QStringLiteral("12"));
    Type(field, QStringLiteral("345678901"));
    EXPECT_EQ(field.text(), QStringLiteral("1 234 567 890"));
    EXPECT_EQ(field.cursorPosition(), 13);
    Press(field, Qt::Key_Backspace);
    EXPECT_EQ(field.text(), QStringLiteral("123 456 789"));

    // Set by the program (a history entry, say): not rewritten.
    field.setText(QStringLiteral("m12-345-678"));
    EXPECT_EQ(field.text(), QStringLiteral("m12-345-678"));
    field.clear();
    QApplication::clipboard()->setText(QStringLiteral("ID 987-654-321, call me"));
    field.paste();
    EXPECT_EQ(field.text(), QStringLiteral("987 654 321"));
    field.selectAll();
    field.cut();
    EXPECT_EQ(field.text(), QString());
}

// A field that takes addresses too: only a text of digits is grouped; any other text stands as
// typed, without the blanks the grouping put in before it stopped being an ID.
TEST(IDFieldFormatterTest, AFieldThatTakesAddressesGroupsOnlyDigits)
{
    rdtest::EnsureApplication();
    const struct {
        QString typed;
        QString shown;
    } cases[] = {
        {QStringLiteral("123456789"), QStringLiteral("123 456 789")},
        {QStringLiteral("192.168.1.20"), QStringLiteral("192.168.1.20")},
        {QStringLiteral("12345a"), QStringLiteral("12345a")},
        {QStringLiteral("pc7"), QStringLiteral("pc7")},
    };
    for (const auto& c : cases) {
        QLineEdit field;
        new IDFieldFormatter(&field, std::make_unique<RDIDFormatter>(), IDFieldFormatter::OtherText::Kept);
        for (const QChar k : c.typed)
            Press(field, k.isDigit() ? Qt::Key_0 + k.digitValue() : k == '.' ? Qt::Key_Period : Qt::Key_A, QString(k));
        EXPECT_EQ(field.text(), c.shown) << c.typed.toStdString();
        EXPECT_EQ(field.cursorPosition(), c.shown.size()) << c.typed.toStdString();
    }
    // Back to digits only, the grouping returns.
    QLineEdit field;
    new IDFieldFormatter(&field, std::make_unique<RDIDFormatter>(), IDFieldFormatter::OtherText::Kept);
    Type(field, QStringLiteral("1234a"));
    Press(field, Qt::Key_Backspace);
    EXPECT_EQ(field.text(), QStringLiteral("123 4"));
}

// The main window's partner field: a support session's code is grouped as the customer's window
// shows it, while IDs, meeting IDs and names that begin with the same letter keep their own rule.
TEST(IDFieldFormatterTest, APartnerFieldGroupsSessionCodesAndLeavesNamesBeginningWithTheirLetter)
{
    rdtest::EnsureApplication();
    const struct {
        QString typed;
        QString shown;
    } cases[] = {
        {QStringLiteral("s12345678"), QStringLiteral("s12-345-678")},
        {QStringLiteral("S12345678"), QStringLiteral("s12-345-678")},
        {QStringLiteral("s123456789"), QStringLiteral("s123-456-789")},
        {QStringLiteral("s1234567890123"), QStringLiteral("s1234-567-890")},
        {QStringLiteral("server7"), QStringLiteral("server7")},
        {QStringLiteral("123456789"), QStringLiteral("123 456 789")},
    };
    for (const auto& c : cases) {
        QLineEdit field;
        auto* formatter = new IDFieldFormatter(&field, std::make_unique<RDIDFormatter>(), IDFieldFormatter::OtherText::Kept);
        formatter->SetPrefixedFormatter(std::make_unique<InstantSupportIdFormatter>());
        for (const QChar k : c.typed)
            Press(field, k.isDigit() ? Qt::Key_0 + k.digitValue() : Qt::Key_A, QString(k));
        EXPECT_EQ(field.text(), c.shown) << c.typed.toStdString();
    }
}

} // namespace
} // namespace rdgui
