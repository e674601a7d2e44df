/*
 * Tests the free functions that read a UDP datagram. SplitDatagramItems cuts the text into items,
 * DatagramField finds a name among those items, and ParseDatagram builds a TMes, refusing it when
 * DateTime or IsKeyEvent is missing or does not convert. ParseKeyEventFlag and
 * ParseRegionalDateTime convert those two required values according to a QLocale, and
 * ApplyDatagram lays the carried fields over an existing event. Most checks are gtest
 * value-parameterised tables, and each case's Name becomes the test name, so a failure points at
 * its row.
 */
#include "intake/DatagramParser.h"

#include <gtest/gtest.h>

namespace {

// Most cases use the Russian locale, with day-first dates and a decimal comma; the US locale shows
// the month-first form, AM/PM times and the decimal point.
const QLocale kRu(QLocale::Russian, QLocale::Russia);
const QLocale kUs(QLocale::English, QLocale::UnitedStates);

// The smallest text that ParseDatagram accepts: both required fields are present and both convert.
const QString kRequired = QStringLiteral("DateTime:14.11.2024 13:30:00, IsKeyEvent:1");

struct TFieldCase {
    const char* Name;
    QString Text;
    QString Field; // which field the case looks at
    // An empty optional means the name was not found at all, while an empty QString means it was
    // found with nothing after the colon, as in the EmptyValue case.
    std::optional<QString> Expected;
};

class DatagramFields : public ::testing::TestWithParam<TFieldCase> {};

// Splitting and lookup run one after the other, so item boundaries and name matching are checked
// together.
TEST_P(DatagramFields, LookUpLikeTheListener)
{
    const TFieldCase& c = GetParam();
    EXPECT_EQ(DatagramField(SplitDatagramItems(c.Text), c.Field), c.Expected);
}

// The name must be the whole text before the colon, matched without regard to case (Cyrillic too)
// and with no blank before the colon, so DataX never answers for Data. The value is everything
// after the first colon, trimmed, which keeps the colons of a time. Quotes protect commas and stay
// in the value, and of two equal names the first wins.
INSTANTIATE_TEST_SUITE_P(
    Cases, DatagramFields,
    ::testing::Values(
        TFieldCase{"AnyOrder", QStringLiteral("Message:Вход,DriverId:7"), QStringLiteral("DriverId"),
                   QStringLiteral("7")},
        TFieldCase{"BlankAfterComma", QStringLiteral("LogMessageId:5, DriverId:7"),
                   QStringLiteral("DriverId"), QStringLiteral("7")},
        TFieldCase{"NameInOtherCase", QStringLiteral("driverid:7"), QStringLiteral("DriverId"),
                   QStringLiteral("7")},
        TFieldCase{"CyrillicNameInOtherCase", QStringLiteral("ИМЯ:x"), QStringLiteral("имя"),
                   QStringLiteral("x")},
        TFieldCase{"BlankBeforeColonDoesNotMatch", QStringLiteral("DriverId :7"), QStringLiteral("DriverId"),
                   std::nullopt},
        TFieldCase{"ColonsInValueKept", QStringLiteral("DateTime:14.11.2024 13:30:00"),
                   QStringLiteral("DateTime"), QStringLiteral("14.11.2024 13:30:00")},
        TFieldCase{"UnquotedCommaEndsValue", QStringLiteral("Message:a,b, Details:c"),
                   QStringLiteral("Message"), QStringLiteral("a")},
        TFieldCase{"QuotesKeepCommasAndStay", QStringLiteral("Message:\"Вход, выход\", Details:c"),
                   QStringLiteral("Message"), QStringLiteral("\"Вход, выход\"")},
        TFieldCase{"SingleQuotesToo", QStringLiteral("Message:'a,b',Details:c"), QStringLiteral("Details"),
                   QStringLiteral("c")},
        TFieldCase{"FirstOccurrenceWins", QStringLiteral("DriverId:1,DriverId:2"), QStringLiteral("DriverId"),
                   QStringLiteral("1")},
        TFieldCase{"LineBreaksSeparate", QStringLiteral("DriverId:1\r\nMessage:m\nDetails:d"),
                   QStringLiteral("Details"), QStringLiteral("d")},
        TFieldCase{"ValueTrimmed", QStringLiteral("Message:  Вход \t"), QStringLiteral("Message"),
                   QStringLiteral("Вход")},
        TFieldCase{"PrefixOfAnotherName", QStringLiteral("DataX:1,Data:2"), QStringLiteral("Data"),
                   QStringLiteral("2")},
        TFieldCase{"EmptyValue", QStringLiteral("Details:"), QStringLiteral("Details"), QString()},
        TFieldCase{"Absent", QStringLiteral("Message:m"), QStringLiteral("Details"), std::nullopt}),
    [](const auto& info) { return std::string(info.param.Name); });

// Blank and empty items are removed and leading blanks and line breaks are cut, but "b:2 " keeps
// its trailing blank, because values are trimmed only on lookup.
TEST(DatagramItems, EmptyItemsAndLeadingBreaksAreDropped)
{
    EXPECT_EQ(SplitDatagramItems(QStringLiteral(" ,,\r\n a:1,\n\n b:2 ,")),
              (QStringList{QStringLiteral("a:1"), QStringLiteral("b:2 ")}));
    // A quote that is never closed keeps its comma inside one item that runs to the end of the
    // text.
    EXPECT_EQ(SplitDatagramItems(QStringLiteral("a:\"x,y")), QStringList{QStringLiteral("a:\"x,y")})
        << "an unclosed quote runs to the end";
}

// Each known field lands in its member, while the Unknown item is ignored. The full employee name
// is split at blanks into LASTNAME, FIRSTNAME and SecondName in that order. "True" shows that
// IsKeyEvent accepts text as well as a number.
TEST(DatagramParse, FillsTheEventFromAllFields)
{
    const QString text = QStringLiteral(
        "LogMessageId:9001, DriverId:{D1}, DateTime:14.11.2024 13:30:05, IsKeyEvent:True, MessageType:1,"
        " MessageSubType:AccessGranted, EmployeeId:{E1}, Message:Вход, Details:Дверь 2, OperatorId:op,"
        " Data:x, DriverName:Турникет, EmployeeFullName:Иванов Иван Иванович, Unknown:1");
    // The Russian locale is what lets the day-first DateTime convert.
    const std::optional<TMes> mes = ParseDatagram(text, kRu);
    ASSERT_TRUE(mes);
    EXPECT_EQ(mes->LogMessageId, QStringLiteral("9001"));
    EXPECT_EQ(mes->DriverId, QStringLiteral("{D1}"));
    EXPECT_EQ(mes->DateTime, QDateTime(QDate(2024, 11, 14), QTime(13, 30, 5)));
    EXPECT_TRUE(mes->IsKeyEvent);
    EXPECT_EQ(mes->MessageType, QStringLiteral("1"));
    EXPECT_EQ(mes->MessageSubType, QStringLiteral("AccessGranted"));
    EXPECT_EQ(mes->EmployeeId, QStringLiteral("{E1}"));
    EXPECT_EQ(mes->Message, QStringLiteral("Вход"));
    EXPECT_EQ(mes->Details, QStringLiteral("Дверь 2"));
    EXPECT_EQ(mes->OperatorId, QStringLiteral("op"));
    EXPECT_EQ(mes->Data, QStringLiteral("x"));
    EXPECT_EQ(mes->DriverName, QStringLiteral("Турникет"));
    EXPECT_EQ(mes->LASTNAME, QStringLiteral("Иванов"));
    EXPECT_EQ(mes->FIRSTNAME, QStringLiteral("Иван"));
    EXPECT_EQ(mes->SecondName, QStringLiteral("Иванович"));
    EXPECT_FALSE(mes->MessFromBase);
    EXPECT_EQ(mes->TemperatureResult, 0);
}

TEST(DatagramParse, OnlyRequiredFieldsIsEnough)
{
    // Optional fields that are absent leave empty members instead of making the parse fail.
    const std::optional<TMes> mes = ParseDatagram(kRequired, kRu);
    ASSERT_TRUE(mes);
    EXPECT_TRUE(mes->Message.isEmpty());
    EXPECT_TRUE(mes->EmployeeFullName().isEmpty());
}

struct TRequiredCase {
    const char* Name;
    QString Text;
    // Whether ParseDatagram yields an event at all.
    bool Dispatched;
};

class DatagramRequired : public ::testing::TestWithParam<TRequiredCase> {};

TEST_P(DatagramRequired, DecideWhetherTheEventGoesOn)
{
    EXPECT_EQ(ParseDatagram(GetParam().Text, kRu).has_value(), GetParam().Dispatched);
}

// Each failing row breaks exactly one requirement. DateTime may be missing, empty or carry a day
// past the month's end; IsKeyEvent may be missing or be neither a number nor true/false. A blank
// before the colon hides the name, which then counts as missing.
INSTANTIATE_TEST_SUITE_P(
    Cases, DatagramRequired,
    ::testing::Values(
        TRequiredCase{"Both", kRequired, true},
        TRequiredCase{"NoIsKeyEvent", QStringLiteral("DateTime:14.11.2024"), false},
        TRequiredCase{"EmptyDateTime", QStringLiteral("DateTime:, IsKeyEvent:1"), false},
        TRequiredCase{"NoDateTime", QStringLiteral("IsKeyEvent:1"), false},
        TRequiredCase{"BadDate", QStringLiteral("DateTime:32.11.2024, IsKeyEvent:1"), false},
        TRequiredCase{"BadKeyEvent", QStringLiteral("DateTime:14.11.2024, IsKeyEvent:yes"), false},
        TRequiredCase{"NameBlankColon", QStringLiteral("DateTime :14.11.2024, IsKeyEvent:1"), false}),
    [](const auto& info) { return std::string(info.param.Name); });

struct TKeyCase {
    QString Text;
    std::optional<bool> Expected;
};

TEST(DatagramParse, IsKeyEventConversions)
{
    // A flag converts as a number of the locale, where any nonzero value is true: -2 is true, and
    // "0,0" with the Russian decimal comma is false. It also converts as true/false in any letter
    // case. Other words and empty text give nullopt.
    const std::vector<TKeyCase> cases{{QStringLiteral("1"), true},    {QStringLiteral("0"), false},
                                      {QStringLiteral("-2"), true},   {QStringLiteral("0,0"), false},
                                      {QStringLiteral("true"), true}, {QStringLiteral("FALSE"), false},
                                      {QStringLiteral("TrUe"), true}, {QStringLiteral("yes"), std::nullopt},
                                      {QString(), std::nullopt}};
    for (const TKeyCase& c : cases)
        EXPECT_EQ(ParseKeyEventFlag(c.Text, kRu), c.Expected) << c.Text.toStdString();
    // Under the US locale the decimal point is a dot, so 0.5 parses, and being nonzero it is true.
    EXPECT_EQ(ParseKeyEventFlag(QStringLiteral("0.5"), kUs), true);
}

struct TDateCase {
    const char* Locale;
    QString Text;
    std::optional<QDateTime> Expected;
};

TEST(DatagramParse, DateTimeByRegionalSettings)
{
    // A date written without a year takes the current year, so that expectation has to be computed
    // at run time.
    const int year = QDate::currentDate().year();
    // Under the Russian locale, day-first dates convert with or without seconds, with a two-digit
    // year and with milliseconds. ISO text converts too, and a time alone lands on the fixed base
    // day shown in its row. Under the US locale, 12 AM means hour 0. The C locale rejects a
    // two-digit year, a day past the month's length and a one-digit minute.
    const std::vector<TDateCase> cases{
        {"ru", QStringLiteral("14.11.2024 13:30:00"), QDateTime(QDate(2024, 11, 14), QTime(13, 30))},
        {"ru", QStringLiteral("14.11.2024 13:30"), QDateTime(QDate(2024, 11, 14), QTime(13, 30))},
        {"ru", QStringLiteral("14.11.2024"), QDateTime(QDate(2024, 11, 14), QTime(0, 0))},
        {"ru", QStringLiteral("14.11.24 9:05:07.250"), QDateTime(QDate(2024, 11, 14), QTime(9, 5, 7, 250))},
        {"ru", QStringLiteral("14.11"), QDateTime(QDate(year, 11, 14), QTime(0, 0))},
        {"ru", QStringLiteral("2024-11-14T13:30:00"), QDateTime(QDate(2024, 11, 14), QTime(13, 30))},
        {"ru", QStringLiteral("13:30:00"), QDateTime(QDate(1899, 12, 30), QTime(13, 30))},
        {"ru", QStringLiteral("11/14/2024"), std::nullopt},
        {"ru", QStringLiteral("14.11.2024 25:00"), std::nullopt},
        {"ru", QStringLiteral("вчера"), std::nullopt},
        {"us", QStringLiteral("11/14/2024 1:30:00 PM"), QDateTime(QDate(2024, 11, 14), QTime(13, 30))},
        {"us", QStringLiteral("11/14/2024 12:00 AM"), QDateTime(QDate(2024, 11, 14), QTime(0, 0))},
        // The server's own form still converts where the regional form does not.
        {"us", QStringLiteral("14.11.2024"), QDateTime(QDate(2024, 11, 14), QTime(0, 0))},
        {"us", QStringLiteral("14.11.2024 13:30:05"), QDateTime(QDate(2024, 11, 14), QTime(13, 30, 5))},
        {"C", QStringLiteral("14.11.2024 13:30"), QDateTime(QDate(2024, 11, 14), QTime(13, 30))},
        {"C", QStringLiteral("2024-11-14 13:30:00"), QDateTime(QDate(2024, 11, 14), QTime(13, 30))},
        {"C", QStringLiteral("14.11.24 13:30"), std::nullopt},
        {"C", QStringLiteral("31.11.2024"), std::nullopt},
        {"C", QStringLiteral("14.11.2024 13:3"), std::nullopt},
    };
    const QLocale cLocale(QLocale::C);
    for (const TDateCase& c : cases) {
        const std::string name(c.Locale);
        // Any tag other than "ru" or "us" falls to the C locale.
        const QLocale& locale = name == "ru" ? kRu : name == "us" ? kUs : cLocale;
        EXPECT_EQ(ParseRegionalDateTime(c.Text, locale), c.Expected)
            << c.Locale << " " << c.Text.toStdString();
    }
}

// An empty optional means every carried field converted. Fields the text does not carry keep their
// earlier values, as Message does here.
TEST(DatagramApply, PutsOnlyCarriedFieldsOverAnEvent)
{
    TMes mes;
    mes.Message = QStringLiteral("Вход");
    mes.DateTime = QDateTime(QDate(2024, 11, 14), QTime(13, 30));
    EXPECT_FALSE(ApplyDatagram(QStringLiteral("DriverName:Дверь"), kRu, mes, false));
    EXPECT_EQ(mes.Message, QStringLiteral("Вход"));
    EXPECT_EQ(mes.DriverName, QStringLiteral("Дверь"));

    // A value that does not convert is reported together with the name of the field it came from.
    const std::optional<TDatagramError> error =
        ApplyDatagram(QStringLiteral("IsKeyEvent:maybe"), kRu, mes, false);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->Field, QStringLiteral("IsKeyEvent"));
}

} // namespace
