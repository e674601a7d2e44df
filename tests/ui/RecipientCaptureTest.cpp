/*
 * Tests the rule that turns an incoming chat text into a recipient line, the appending of that
 * line to a memo, and TRecipientCapture's code lifetime. The lifetime is driven by a TManualClock,
 * so expiry is tested without real waiting.
 */
#include "ui/RecipientCapture.h"

#include "tests/fakes/ManualClock.h"

#include <QCoreApplication>

#include <QTest>

#include <gtest/gtest.h>

#include <optional>

namespace {

TEST(RecipientCapture, CaptureRule)
{
    // Line is nullopt when nothing is captured. Otherwise it is the text before the first
    // occurrence of the code, less one character, or the whole text when the code is at index 0.
    // For example, "4711" at index 10 of "123456789:4711" gives "123456789", and "345" at index 2
    // of "1234567:345" gives "1".
    const struct {
        const char* Name;
        Tobj Obj;
        TStatus Status;
        const char* Code;
        const char* Text;
        std::optional<QString> Line;
    } cases[] = {
        {"the recipient sent exactly the code", TobjTg, TstGetId, "4711", "123456789:4711", "123456789"},
        {"a group chat's negative id", TobjTg, TstGetId, "4711", "-1001234:4711", "-1001234"},
        {"the code inside a longer word", TobjTg, TstGetId, "4711", "123456789:x4711y", "123456789:"},
        {"another code", TobjTg, TstGetId, "4711", "123456789:4712", std::nullopt},
        {"no capture open", TobjTg, TstGetId, "", "123456789:4711", std::nullopt},
        {"another kind", TobjTg, TstRecMes, "4711", "123456789:4711", std::nullopt},
        {"another source", TobjServMes, TstGetId, "4711", "123456789:4711", std::nullopt},
        // The code occurs inside the chat id: a shortened line the operator can delete.
        {"code inside the chat id", TobjTg, TstGetId, "345", "1234567:345", "1"},
        {"code at the very start", TobjTg, TstGetId, "123", "12345:hello", "12345:hello"},
        {"code right after the first digit", TobjTg, TstGetId, "234", "12345:hello", ""},
    };
    // Each case names itself in the failure message, so a broken row can be found.
    for (const auto& c : cases)
        EXPECT_EQ(CapturedRecipient(c.Obj, c.Status, QString::fromUtf8(c.Code), QString::fromUtf8(c.Text)),
                  c.Line)
            << c.Name;
}

// A trailing newline in the memo is not doubled, and an empty memo gets just the line.
TEST(RecipientCapture, CapturedLineBecomesTheLastLineOfTheMemo)
{
    const struct {
        const char* Text;
        const char* Expected;
    } cases[] = {
        {"", "42"},
        {"111", "111\n42"},
        {"111\n", "111\n42"},
        {"111=Вход\n222", "111=Вход\n222\n42"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WithLineAppended(QString::fromUtf8(c.Text), QStringLiteral("42")),
                  QString::fromUtf8(c.Expected))
            << c.Text;
}

TEST(RecipientCapture, CodeIsADrawnNumberAndStaysUntilTheTimeIsUp)
{
    TManualClock clock;
    // The capture is given the fake clock, so the tests move time forward with Advance.
    TRecipientCapture capture(nullptr, TRecipientCapture::OpenFor, clock);
    int closed = 0;
    QObject::connect(&capture, &TRecipientCapture::Closed, [&] { ++closed; });

    // Two hundred draws check that every code lies in 100..10098.
    for (int i = 0; i < 200; ++i) {
        const int code = capture.NewCode().toInt();
        ASSERT_GE(code, 100);
        ASSERT_LE(code, 10098);
    }
    // NewCode alone does not open the capture.
    EXPECT_FALSE(capture.IsOpen()); // the operator still reads the code
    const QString code = capture.Code();
    // Processing pending events must leave the drawn code in place.
    QCoreApplication::processEvents();
    EXPECT_EQ(capture.Code(), code);

    capture.Open();
    EXPECT_TRUE(capture.IsOpen());
    // One millisecond short of OpenFor, CloseIfDue neither closes the capture nor clears the code.
    clock.Advance(TRecipientCapture::OpenFor - std::chrono::milliseconds(1));
    capture.CloseIfDue();
    EXPECT_EQ(closed, 0);
    EXPECT_EQ(capture.Code(), code);
    // The timer itself sees the time is up.
    clock.Advance(std::chrono::milliseconds(1));
    // After the last millisecond the capture's own timer closes it: Closed fires once, the code is
    // cleared, and IsOpen turns false.
    ASSERT_TRUE(QTest::qWaitFor([&] { return closed == 1; }));
    EXPECT_TRUE(capture.Code().isEmpty());
    EXPECT_FALSE(capture.IsOpen());
}

TEST(RecipientCapture, NewCodeWhileOpenWaitsForTheOperatorAgain)
{
    TManualClock clock;
    TRecipientCapture capture(nullptr, TRecipientCapture::OpenFor, clock);
    int closed = 0;
    QObject::connect(&capture, &TRecipientCapture::Closed, [&] { ++closed; });
    capture.NewCode();
    capture.Open();
    // A new code while the capture is open closes it without emitting Closed, so the expiry no
    // longer runs.
    const QString second = capture.NewCode(); // pressed again: the new dialog holds the time
    // Even four times OpenFor later, the pending code stays and nothing closes.
    clock.Advance(4 * TRecipientCapture::OpenFor);
    QCoreApplication::processEvents();
    capture.CloseIfDue();
    EXPECT_EQ(closed, 0);
    EXPECT_EQ(capture.Code(), second);
    EXPECT_FALSE(capture.IsOpen());
    // Reopening starts a new full period, after which Closed fires once.
    capture.Open();
    clock.Advance(TRecipientCapture::OpenFor);
    ASSERT_TRUE(QTest::qWaitFor([&] { return closed == 1; }));
}

} // namespace
