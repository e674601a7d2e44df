#include "core/TextItems.h"

#include <gtest/gtest.h>

namespace {

// What a recipient's text keeps of the control characters: tab and line feed only.
TEST(TextItems, WithoutControlsKeepsTabAndLineFeedOnly)
{
    QString everyC0;
    for (char16_t c = 0; c < 0x20; ++c)
        everyC0.append(QChar(c));
    struct TCase {
        QString Text;
        QString Expected;
    };
    const TCase cases[] = {
        {QString(), QString()},
        {QStringLiteral("Иванов И. Вход\tТурникет 1\nпо карте"),
         QStringLiteral("Иванов И. Вход\tТурникет 1\nпо карте")},
        {QStringLiteral("Вход") + QChar(0) + QStringLiteral("по карте"), QStringLiteral("Входпо карте")},
        {QStringLiteral("\x1B[31mТревога\x1B[0m"), QStringLiteral("[31mТревога[0m")},
        {QStringLiteral("строка 1\r\nстрока 2\r"), QStringLiteral("строка 1\nстрока 2")},
        {everyC0, QStringLiteral("\t\n")},
        // Blanks, DEL and the C1 range are ordinary text here.
        {QStringLiteral(" a \x7F b \u0085 "), QStringLiteral(" a \x7F b \u0085 ")},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(WithoutControls(c.Text), c.Expected) << c.Text.toStdString();
}

} // namespace
