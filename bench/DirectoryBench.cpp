// The database road of an event, kept connection against one connection per operation, side by
// side in one run: the employee's phone lookup alone, and the whole road per event without the
// network (datagram parsed, phones looked up, both texts formatted, the recipients picked from
// the phone rows). The directory is a demo installation (SQLite) grown to 1,000 and to 100,000
// phone rows, with its index on PhoneNumbers.EmployeeId. The figures are CPU time of the whole
// process (the kept connection works on a thread of its own) per lookup or event.
//
//   build/bin/bench_directory [--benchmark_repetitions=3]

#include "acsdb/ConnectionManager.h"
#include "acsdb/DbConnection.h"
#include "acsdb/DbValues.h"
#include "acsdb/Directory.h"
#include "acsdb/Statements.h"
#include "core/BotTypes.h"
#include "intake/DatagramParser.h"
#include "messaging/FormatMes.h"
#include "tests/fakes/DemoInstallation.h"

#include <QCoreApplication>
#include <QLocale>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>

namespace {

const QString kEmployee = QStringLiteral("E0000001-0000-4000-8000-000000000001");
const QString kDatagram = QStringLiteral(
    "LogMessageId:1, DriverId:d0000001-0000-4000-8000-000000000001, DateTime:2024-11-14 08:59:12, "
    "IsKeyEvent:True, MessageType:1, MessageSubType:AccessPointEntry, "
    "EmployeeId:e0000001-0000-4000-8000-000000000001, Message:Вход, DriverName:Турникет проходной, "
    "EmployeeFullName:Иванов Иван Иванович");

using TLookup = std::function<QStringList(const QString&)>;

// A demo installation with `rows` phone rows in all, spread over 1,000 further employees.
class TGrownDirectory {
public:
    explicit TGrownDirectory(int rows)
    {
        FDemo.Exec(
            QStringLiteral("with recursive n(i) as (select 1 union all select i+1 from n where i<1000) "
                           "insert into Employee (_id, FullName, IsRemoved) select "
                           "printf('B%07d-0000-4000-8000-000000000000', i), "
                           "'Сотрудник '||i, 0 from n"));
        const int existing = FDemo.Scalar(QStringLiteral("select count(*) from PhoneNumbers")).toInt();
        FDemo.Exec(
            QStringLiteral(
                "with recursive n(i) as (select 1 union all select i+1 from n where i<?) "
                "insert into PhoneNumbers (_id, EmployeeId, CountryCode, CityCode, Number, Description) "
                "select printf('A%07d-0000-4000-8000-000000000000', i), "
                "printf('B%07d-0000-4000-8000-000000000000', 1 + i % 1000), '7', '701', printf('%07d', i), "
                "'TgBot'||i from n"),
            {rows - existing});
        FManager.Define(TConnectionDef::Sqlite(FDemo.DatabasePath()));
    }

    // Kept connection on this thread, its worker and its prepared statement.
    QStringList Kept(const QString& employeeId) const { return FDirectory.GetEmpPhones(employeeId); }

    // The road as it was: a connection opened, the statement prepared and run, everything closed.
    QStringList OnePerOperation(const QString& employeeId) const
    {
        TDbConnection db(FManager);
        QStringList result;
        QSqlQuery& query = db.Exec(Statements::GetEmpPhones(db.Dialect(), employeeId));
        while (query.next())
            result << OwnText(query.value(0)) + u'=' + OwnText(query.value(1));
        TDbConnection::CheckFetch(query);
        return result;
    }

private:
    TDemoInstallation FDemo;
    TConnectionManager FManager;
    TDirectory FDirectory{FManager, {}};
};

TGrownDirectory& Directory(int rows)
{
    static std::map<int, std::unique_ptr<TGrownDirectory>> made;
    auto& slot = made[rows];
    if (!slot)
        slot = std::make_unique<TGrownDirectory>(rows);
    return *slot;
}

TLookup LookupOf(const TGrownDirectory& directory, bool kept)
{
    if (kept)
        return [&directory](const QString& id) { return directory.Kept(id); };
    return [&directory](const QString& id) { return directory.OnePerOperation(id); };
}

void BM_PhoneLookup(benchmark::State& state, bool kept)
{
    const TLookup lookup = LookupOf(Directory(int(state.range(0))), kept);
    for (auto _ : state) {
        const QStringList phones = lookup(kEmployee);
        if (phones.size() != 1) {
            state.SkipWithError("unexpected phone rows");
            return;
        }
        benchmark::DoNotOptimize(phones);
    }
}

// What dispatch does for one event, without sending: parse, look up, format, pick recipients.
void BM_EventRoad(benchmark::State& state, bool kept)
{
    const TLookup lookup = LookupOf(Directory(int(state.range(0))), kept);
    const QLocale locale = QLocale::system();
    const TConf conf;
    for (auto _ : state) {
        const std::optional<TMes> mes = ParseDatagram(kDatagram, locale);
        if (!mes) {
            state.SkipWithError("datagram not parsed");
            return;
        }
        const QStringList phones = lookup(mes->EmployeeId);
        const QString telegram = FormatMes(*mes, conf.TgMessFrm, locale);
        const QString sms = FormatMes(*mes, conf.SmsRuMessFrm, locale);
        int recipients = 0;
        for (const QString& line : phones)
            recipients += line.contains(QStringLiteral("TgBot")) ? 2 : 1;
        benchmark::DoNotOptimize(telegram);
        benchmark::DoNotOptimize(sms);
        benchmark::DoNotOptimize(recipients);
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    for (const bool kept : {false, true}) {
        const char* road = kept ? "kept" : "one_per_operation";
        for (const int rows : {1000, 100000}) {
            benchmark::RegisterBenchmark((std::string("BM_PhoneLookup/") + road).c_str(),
                                         [kept](benchmark::State& state) { BM_PhoneLookup(state, kept); })
                ->Arg(rows)
                ->MeasureProcessCPUTime()
                ->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark((std::string("BM_EventRoad/") + road).c_str(),
                                         [kept](benchmark::State& state) { BM_EventRoad(state, kept); })
                ->Arg(rows)
                ->MeasureProcessCPUTime()
                ->Unit(benchmark::kMicrosecond);
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
