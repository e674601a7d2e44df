/*
 * Checks how an event becomes the text a recipient reads: FormatMes walks a template of
 * "$Code&argument" segments over a sample event, and FormatTemperature writes a temperature given
 * in tenths. Every call names its locale, so decimal marks, date separators and grouping never
 * depend on the machine running the tests. The cases pin down parsing edges (case of codes,
 * blanks, quotes, line breaks), the control characters left out of the text, the fields that
 * silence a code, and regional number forms.
 */
#include "messaging/FormatMes.h"

#include <gtest/gtest.h>

namespace {

// Two fixed locales: Russian writes "37,2", "14.11" and groups with a no-break space; US English
// writes "37.2", "11/14/24" and groups with a comma.
const QLocale kRussian(QLocale::Russian, QLocale::Russia);
const QLocale kEnglish(QLocale::English, QLocale::UnitedStates);

// Name is streamed into each failed expectation, so the output shows which row broke.
struct TTemplateCase {
    const char* Name;
    QString Template;
    QString Expected;
};

// The sample event through whole templates, Russian regional settings.
TEST(FormatMes, TemplatesOfTheSampleEvent)
{
    // The expectations show that name and message codes append one blank ("$Fn&" gives "Иван "),
    // that "$Ww&" writes its argument as fixed text, and that a template with no valid code gives
    // an empty string. An empty template, however, gives the default one.
    const std::vector<TTemplateCase> cases{
        {"default template", DefaultMessTemplate(), QStringLiteral("13.30 Иван Вход через Турникет 14/11")},
        {"empty template is the default", QString(), QStringLiteral("13.30 Иван Вход через Турникет 14/11")},
        {"names and device",
         QStringLiteral("$Dd&dd$Ww&/$Dm&mm$Ww& $Th&hh$Ww&.$Tn&nn$Ww& $Ln&$Fn&$Sn&$Mn&$Dn&"),
         QStringLiteral("14/11 13.30 Иванов Иван Иванович Вход Турникет ")},
        {"with temperature and an empty segment",
         QStringLiteral(
             "$Dd&dd$Ww&/$Dm&mm$Ww& $Th&hh$Ww&.$Tn&nn$Ww& $Ln&$Fn&$Sn&$Mn&$Dn&$Ww& Температура: $$Wt&"),
         QStringLiteral("14/11 13.30 Иванов Иван Иванович Вход Турникет  Температура: 37,2 ")},
        {"initials", QStringLiteral("$Lw&$Fw&"), QStringLiteral("И. И. ")},
        {"only blanks", QStringLiteral("   "), QString()},
        {"blanks and line breaks", QStringLiteral(" \r\n \n"), QString()},
        {"segment without ampersand", QStringLiteral("$Fn"), QString()},
        {"code in other letter case", QStringLiteral("$fn&"), QString()},
        {"unknown code", QStringLiteral("$Xx&abc"), QString()},
        {"code with a blank before the ampersand", QStringLiteral("$Fn &"), QString()},
        {"text before the first dollar is dropped", QStringLiteral("Событие $Mn&"), QStringLiteral("Вход ")},
        {"blank after the dollar is skipped", QStringLiteral("$ Fn&"), QStringLiteral("Иван ")},
        {"blanks after the ampersand belong to the argument", QStringLiteral("$Ww&   "),
         QStringLiteral("   ")},
        {"further ampersands belong to the argument", QStringLiteral("$Ww&a&b"), QStringLiteral("a&b")},
        {"argument ignored by name codes", QStringLiteral("$Fn&xyz$Mn&dd"), QStringLiteral("Иван Вход ")},
        {"second line is a segment of its own", QStringLiteral("$Fn&\r\nWw&x"), QStringLiteral("Иван x")},
        {"second line without a code is dropped", QStringLiteral("$Fn&\nпривет $Mn&"),
         QStringLiteral("Иван Вход ")},
        {"line break ends the fixed text", QStringLiteral("$Ww&a\nb"), QStringLiteral("a")},
        {"unclosed apostrophe quotes the rest", QStringLiteral("$Ww&it's $Fn&"), QStringLiteral("it's $Fn&")},
        {"closed quotes keep dollar and marks", QStringLiteral("$Ww&\"a$b\"$Fn&"),
         QStringLiteral("\"a$b\"Иван ")},
        {"quoted line break stays", QStringLiteral("$Ww&'a\nb'"), QStringLiteral("'a\nb'")},
        {"date code with empty argument", QStringLiteral("$Dd&"), QStringLiteral("14.11.2024 13:30:00")},
        {"regional date separator in a pattern", QStringLiteral("$Dd&dd/mm"), QStringLiteral("14.11")},
        {"slash as fixed text stays", QStringLiteral("$Ww&/"), QStringLiteral("/")},
        {"minutes after hours", QStringLiteral("$Th&hh:mm"), QStringLiteral("13:30")},
        {"upper-case year", QStringLiteral("$Dy&YYYY"), QStringLiteral("2024")},
        {"the argument decides, not the code", QStringLiteral("$Dd&yyyy$Tn&dd"), QStringLiteral("202414")},
        {"Kazakh subtype text for an unknown subtype", QStringLiteral("$Mk&"), QStringLiteral(" ")},
    };
    // The sample event's values (13:30 on 14.11.2024, Иванов Иван Иванович, "Вход", device
    // "Турникет", temperature 37,2) are what the expected strings are built from.
    const TMes mes = SampleMes();
    for (const TTemplateCase& c : cases)
        EXPECT_EQ(FormatMes(mes, c.Template, kRussian), c.Expected) << c.Name;
}

// NUL, ESC and CR that a datagram's fields (or a template) carry never reach a recipient; tabs
// and line feeds do.
TEST(FormatMes, ControlCharactersOtherThanTabAndLineFeedAreLeftOut)
{
    // Each row swaps in its own message field and template, so one control character can be tried
    // in a field or in the template.
    struct TCase {
        const char* Name;
        QString Message;
        QString Template;
        QString Expected;
    };
    // A one-character QString holding NUL, spliced between literals so the field carries it in the
    // middle.
    const QString nul(QChar(0));
    const std::vector<TCase> cases{
        {"NUL in a field", QStringLiteral("Вх") + nul + QStringLiteral("од"), QStringLiteral("$Mn&"),
         QStringLiteral("Вход ")},
        {"ESC sequence in a field", QStringLiteral("\x1B[31mВход\x1B[0m"), QStringLiteral("$Mn&"),
         QStringLiteral("[31mВход[0m ")},
        {"tab and line feed in a field", QStringLiteral("Вход\tпо\nкарте"), QStringLiteral("$Mn&"),
         QStringLiteral("Вход\tпо\nкарте ")},
        {"CR LF of a quoted template line", QStringLiteral("Вход"), QStringLiteral("$Ww&'a\r\nb'$Mn&"),
         QStringLiteral("'a\nb'Вход ")},
        {"other C0 characters", QStringLiteral("\x01\x02\x07\x08\x0B\x0C\x0E\x1F|"), QStringLiteral("$Mn&"),
         QStringLiteral("| ")},
    };
    // A single event is reused across the rows; only Message changes, so every other field stays
    // the sample's.
    TMes mes = SampleMes();
    for (const TCase& c : cases) {
        mes.Message = c.Message;
        EXPECT_EQ(FormatMes(mes, c.Template, kRussian), c.Expected) << c.Name;
    }
}

// The fields that decide whether a code writes anything at all.
TEST(FormatMes, FieldDependentCodes)
{
    TMes mes = SampleMes();
    // A check state of 0 silences "$Wt&" even with a result of 400 tenths, so the brackets close
    // on nothing.
    mes.TemperatureCheckState = 0;
    mes.TemperatureResult = 400;
    EXPECT_EQ(FormatMes(mes, QStringLiteral("$Ww&[$Wt&$Ww&]"), kRussian), QStringLiteral("[]"));

    // With a one-word full name, first-name and patronymic initials write nothing, while "$Fn&"
    // and "$Sn&" still write their blank each, hence the two blanks in "[  ]".
    mes.SetEmployeeFullName(QStringLiteral("Иванов"));
    EXPECT_EQ(FormatMes(mes, QStringLiteral("$Ww&[$Fw&$Sw&$Ww&]"), kRussian), QStringLiteral("[]"));
    EXPECT_EQ(FormatMes(mes, QStringLiteral("$Ww&[$Fn&$Sn&$Ww&]"), kRussian), QStringLiteral("[  ]"));

    // "$Mk&" translates only a known subtype; the numeric subtype "66" leaves just the trailing
    // blank.
    mes.MessageSubType = QStringLiteral("accesspointfaceentry");
    EXPECT_EQ(FormatMes(mes, QStringLiteral("$Mk&"), kRussian), QStringLiteral("Бет арқылы кіру "));
    mes.MessageSubType = QStringLiteral("66"); // a subtype number from the database log
    EXPECT_EQ(FormatMes(mes, QStringLiteral("$Mk&"), kRussian), QStringLiteral(" "));

    // At midnight the date code with an empty argument writes the locale's date alone, with no
    // time, unlike the "14.11.2024 13:30:00" of the sample event's 13:30.
    mes.DateTime = QDateTime(QDate(2024, 11, 14), QTime(0, 0));
    EXPECT_EQ(FormatMes(mes, QStringLiteral("$Dd&"), kRussian), QStringLiteral("14.11.2024"));
    EXPECT_EQ(FormatMes(mes, QStringLiteral("$Dd&"), kEnglish), QStringLiteral("11/14/24"));
    // An invalid date-time makes the date code write nothing, even when it has a pattern.
    mes.DateTime = QDateTime();
    EXPECT_EQ(FormatMes(mes, QStringLiteral("$Ww&<$Dd&dd.mm$Ww&>"), kRussian), QStringLiteral("<>"));
}

TEST(FormatMes, TemperatureInRegionalForm)
{
    struct TCase {
        int Tenths;
        QString Russian;
        QString English;
    };
    // Every value keeps exactly one decimal; 12345 tenths becomes "1 234,5" in Russian. The lowest
    // int is written as -2147483647 - 1 because the literal 2147483648 does not fit an int.
    const std::vector<TCase> cases{
        {372, QStringLiteral("37,2"), QStringLiteral("37.2")},
        {1005, QStringLiteral("100,5"), QStringLiteral("100.5")},
        {0, QStringLiteral("0,0"), QStringLiteral("0.0")},
        {-5, QStringLiteral("-0,5"), QStringLiteral("-0.5")},
        {12345, QStringLiteral("1\u00A0234,5"), QStringLiteral("1,234.5")},
        {-2147483647 - 1, QStringLiteral("-214\u00A0748\u00A0364,8"), QStringLiteral("-214,748,364.8")},
    };
    // Each value is checked in both locales, so the separators are shown to come from the locale
    // and not from the number.
    for (const TCase& c : cases) {
        EXPECT_EQ(FormatTemperature(c.Tenths, kRussian), c.Russian) << c.Tenths;
        EXPECT_EQ(FormatTemperature(c.Tenths, kEnglish), c.English) << c.Tenths;
    }
}

} // namespace
