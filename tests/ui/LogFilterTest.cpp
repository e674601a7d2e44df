/*
 * Checks the rule that marks a log report as a failure, and the proxy filter that uses it to show
 * failures only. The case table pairs a status and text, written the way the program writes them,
 * with the expected verdict. The second test loads every case into a log model, turns the filter
 * on, adds reports while it is on, and turns it off again, checking that rows are hidden but never
 * removed.
 */
#include "ui/LogFilter.h"

#include "ui/LogModel.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// One report: its status, its text, and whether IsFailure must call it a failure.
struct TCase {
    const char* Name;
    TStatus Status;
    QString Text;
    bool Failure;
};

// Reports as the program makes them, each a failure or not.
const std::vector<TCase> kCases{
    {"connection error", TstConErr, QStringLiteral("Нет подключения к сети"), true},
    {"dropped datagram", TstProc, QStringLiteral("Датаграмма отброшена (нет поля DateTime): x"), true},
    {"outbox overflow", TstProc, QStringLiteral("Очередь SMS переполнена: отброшено старых сообщений: 3"),
     true},
    {"database failure", TstProc, QStringLiteral("Exception Timeout expired"), true},
    {"undelivered at the stop", TstProc, QStringLiteral("Не доставлено событий при остановке: 2"), true},
    {"test without recipients", TstProc,
     QStringLiteral("Тестовое сообщение не отправлено: нет доп. получателей"), true},
    {"poller started", TstProc, QStringLiteral("Чтение событий запущено"), false},
    {"poller stopped", TstProc, QStringLiteral("Чтение событий остановлено"), false},
    {"test handed over", TstProc, QStringLiteral("Тестовое сообщение передано на отправку, получателей: 2"),
     false},
    {"recovered", TstConNorm, QStringLiteral("Подключение к сети"), false},
    {"sent", TstSendMes, QStringLiteral("ошибка в тексте сообщения"), false},
    {"received", TstRecMes, QStringLiteral("DateTime:14.11.2024"), false},
    {"plain", TStNone, QStringLiteral("Tg Bot запущен"), false},
    {"database unreachable", TStNone,
     QStringLiteral("Ошибка подключения к базе. Запустите программу на сервере Kestrava"), true},
};

TEST(LogFilter, FailuresAreConnectionErrorsAndProcessingReportsThatSaySomethingWentWrong)
{
    // The verdict depends on the text as well as the status. A processing report or a plain one
    // fails only for some texts. A sent message is not a failure even when its text contains the
    // word for error.
    for (const TCase& c : kCases)
        EXPECT_EQ(TLogFilter::IsFailure(c.Status, c.Text), c.Failure) << c.Name;
}

// The filter hides rows from the view only: the model keeps them, and they come back.
TEST(LogFilter, ErrorsOnlyHidesTheOthersWithoutDroppingThem)
{
    TLogModel model;
    for (const TCase& c : kCases)
        model.Add(TUiReport{QDateTime(QDate(2026, 3, 2), QTime(9, 0)), TobjTg, c.Status, c.Text});
    TLogFilter filter;
    filter.setSourceModel(&model);
    // With the filter off, every row passes.
    ASSERT_EQ(filter.rowCount(), int(kCases.size()));

    filter.SetErrorsOnly(true);
    QStringList shown;
    for (int row = 0; row < filter.rowCount(); ++row)
        shown << filter.index(row, TLogModel::ColMess).data().toString();
    // The model shows the newest row first, so prepending each failure in table order yields the
    // order the filter shows them in.
    QStringList failures;
    for (const TCase& c : kCases)
        if (c.Failure)
            failures.prepend(c.Text); // newest first
    EXPECT_EQ(shown, failures);
    EXPECT_EQ(model.rowCount(), int(kCases.size()));

    // A report that comes while the filter is on is filtered too.
    model.Add(
        TUiReport{QDateTime(QDate(2026, 3, 2), QTime(9, 1)), TobjSmsru, TstSendMes, QStringLiteral("ok")});
    model.Add(
        TUiReport{QDateTime(QDate(2026, 3, 2), QTime(9, 1)), TobjSmsru, TstConErr, QStringLiteral("нет")});
    // Of the two new rows only the connection error passes. Being the newest, it lands at row 0 of
    // the filtered view.
    EXPECT_EQ(filter.rowCount(), failures.size() + 1);
    EXPECT_EQ(filter.index(0, TLogModel::ColMess).data().toString(), QStringLiteral("нет"));

    filter.SetErrorsOnly(false);
    // Turning the filter off brings back every row, including the two added while it was on.
    EXPECT_EQ(filter.rowCount(), int(kCases.size()) + 2);
}

} // namespace
