/*
 * Checks the log model behind the window's grid: the texts for each source and each kind, the
 * padded left-aligned headers, rows kept newest first, the regional date column, and the cap on
 * how many rows are kept. Report builds a report at one fixed moment with a default source and
 * kind. Cell reads a cell's display text the way the grid would.
 */
#include "ui/LogModel.h"
#include "ui/LogLabels.h"

#include <gtest/gtest.h>

namespace {

// The moment has nonzero seconds, so the long time format visibly includes them.
const QDateTime kAt(QDate(2026, 12, 12), QTime(14, 5, 9));

TUiReport Report(const QString& mess, Tobj obj = TobjTg, TStatus status = TstSendMes)
{
    return TUiReport{kAt, obj, status, mess};
}

// Reads a cell through the default display role.
QString Cell(const TLogModel& model, int row, int column)
{
    return model.data(model.index(row, column)).toString();
}

// Both tables include the "none" value, which maps to empty text.
TEST(LogLabels, EverySourceAndKindHasItsText)
{
    const struct {
        Tobj Obj;
        const char16_t* Text;
    } sources[] = {
        {TObjNone, u""},     {TobjBase, u"Сервер данных"}, {TobjLog, u"События из БД"},
        {TobjTg, u"Tg Bot"}, {TobjSmsru, u"SMS.RU"},       {TobjServMes, u"Сервер"},
    };
    for (const auto& c : sources)
        EXPECT_EQ(TobjText(c.Obj), QString::fromUtf16(c.Text)) << int(c.Obj);

    const struct {
        TStatus Status;
        const char16_t* Text;
    } kinds[] = {
        {TStNone, u""},
        {TstConErr, u"Ошибка связи"},
        {TstConNorm, u"Связь восстановлена"},
        {TstRecMes, u"Вх. сообщение"},
        {TstSendMes, u"Исх. сообщение"},
        {TstProc, u"Обработка данных"},
        {TstChanRec, u"Сообщение канала"},
        {TstGetId, u"Добавление в получатели"},
        {TStStatus, u"Статус"},
    };
    for (const auto& c : kinds)
        EXPECT_EQ(TStatusText(c.Status), QString::fromUtf16(c.Text)) << int(c.Status);
}

TEST(LogModel, HeaderTextsArePaddedAndAlignedLeft)
{
    TLogModel model;
    const struct {
        const char16_t* Text;
        int Width;
    } columns[] = {{u"Дата", 29}, {u"Обьект", 29}, {u"Статус", 29}, {u"Сообщение", 164}};
    ASSERT_EQ(model.columnCount(), 4);
    for (int column = 0; column < 4; ++column) {
        const QString header = model.headerData(column, Qt::Horizontal).toString();
        // Headers are padded with trailing spaces to a fixed width in characters: 29 for each of
        // the first three columns and 164 for the message.
        EXPECT_EQ(header.size(), columns[column].Width);
        EXPECT_EQ(header.trimmed(), QString::fromUtf16(columns[column].Text));
        // startsWith together with trimmed shows that all the padding is on the right, after the
        // caption.
        EXPECT_TRUE(header.startsWith(QString::fromUtf16(columns[column].Text)));
        EXPECT_EQ(model.headerData(column, Qt::Horizontal, Qt::TextAlignmentRole).value<Qt::Alignment>(),
                  Qt::AlignLeft | Qt::AlignVCenter);
    }
}

TEST(LogModel, RowsShowTheReportNewestFirstAndCannotBeSelectedOrEdited)
{
    TLogModel model(nullptr, QLocale(QLocale::Russian, QLocale::Russia));
    model.Add(Report(QStringLiteral("первый"), TobjSmsru, TstConErr));
    model.Add(Report(QStringLiteral("второй\nв две строки"), TobjBase, TstProc));
    model.Add(Report(QString(), TObjNone, TStNone)); // an empty text still adds a row

    ASSERT_EQ(model.rowCount(), 3);
    // Newest first: the empty report added last is row 0, and the first report added is row 2.
    EXPECT_EQ(Cell(model, 0, TLogModel::ColMess), QString());
    EXPECT_EQ(Cell(model, 1, TLogModel::ColDate), QStringLiteral("12.12.2026 14:05:09"));
    EXPECT_EQ(Cell(model, 1, TLogModel::ColObj), QStringLiteral("Сервер данных"));
    EXPECT_EQ(Cell(model, 1, TLogModel::ColStatus), QStringLiteral("Обработка данных"));
    EXPECT_EQ(Cell(model, 1, TLogModel::ColMess), QStringLiteral("второй\nв две строки"));
    EXPECT_EQ(Cell(model, 2, TLogModel::ColObj), QStringLiteral("SMS.RU"));
    EXPECT_EQ(Cell(model, 2, TLogModel::ColMess), QStringLiteral("первый"));
    // Rows can be selected (to be copied), never edited.
    EXPECT_EQ(model.flags(model.index(0, 0)), Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    // StatusRole gives the raw status as an integer on any column. Here the date cell of the first
    // report yields TstConErr.
    EXPECT_EQ(model.data(model.index(2, TLogModel::ColDate), TLogModel::StatusRole).toInt(), int(TstConErr));
}

TEST(LogModel, DateIsRegionalShortDateAndLongTimeWithoutZone)
{
    // The date follows the locale's short date format and the time its long format. At exactly
    // midnight the time part is left out, as the second Russian row shows. The German short date
    // uses a two-digit year.
    const struct {
        QLocale Locale;
        QDateTime At;
        const char* Expected;
    } cases[] = {
        {QLocale(QLocale::Russian, QLocale::Russia), kAt, "12.12.2026 14:05:09"},
        {QLocale(QLocale::Russian, QLocale::Russia), QDateTime(QDate(2026, 12, 12), QTime(0, 0)),
         "12.12.2026"},
        {QLocale(QLocale::German, QLocale::Germany), QDateTime(QDate(2026, 1, 2), QTime(7, 8, 9)),
         "02.01.26 07:08:09"},
    };
    for (const auto& c : cases) {
        const TLogModel model(nullptr, c.Locale);
        EXPECT_EQ(model.DateText(c.At), QString::fromUtf8(c.Expected)) << c.Locale.name().toStdString();
    }
}

// The grid keeps 100 rows counting its header: every report, short or long, pushes the oldest out.
TEST(LogModel, KeepsTheNewestReportsWhenFull)
{
    const struct {
        const char* Name;
        QString Text;
    } cases[] = {
        {"long texts", QStringLiteral("Сообщение длиннее двадцати знаков №%1")},
        {"short texts", QStringLiteral("№%1")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TLogModel model;
        for (int i = 1; i <= 150; ++i) {
            model.Add(Report(c.Text.arg(i)));
            // The row count grows by one per report until it reaches MaxEntries (99), then stays
            // there while the oldest rows drop out.
            ASSERT_EQ(model.rowCount(), std::min(i, TLogModel::MaxEntries));
        }
        EXPECT_EQ(TLogModel::MaxEntries, 99);
        EXPECT_EQ(Cell(model, 0, TLogModel::ColMess), c.Text.arg(150));
        // With 150 reports added and 99 kept, the oldest kept is number 150 − 99 + 1 = 52, at the
        // last row, 98.
        EXPECT_EQ(Cell(model, 98, TLogModel::ColMess), c.Text.arg(52));
        // Row 99 does not exist, so its index is invalid.
        EXPECT_FALSE(model.index(99, 0).isValid());
    }
}

} // namespace
