// The database road of an event, side by side in one run: the employee's phone lookup alone, and
// the whole road per event without the network (datagram parsed, phones looked up, both texts
// formatted, the recipients picked from the phone rows). The roads:
//   floor              the statement prepared once on a bare connection of this thread: the least
//                      a lookup can cost
//   kept               the directory on a thread that holds a TThreadEnd, as the program's threads
//                      do: the read runs on the thread's own kept connection
//   worker             the same kept connection behind the thread's worker (the road of SQL Server
//                      and of threads without a TThreadEnd): one hand-off per call
//   one_per_operation  a connection opened, the statement prepared and run, everything closed
// The directory is a demo installation (SQLite) grown to 1,000, 100,000 and 200,000 phone rows,
// with its index on PhoneNumbers.EmployeeId. The figures are CPU time of the whole process (the
// worker is a thread of its own) per lookup or event; "x_floor" is a lookup's CPU time against the
// floor's at the same size (goal for "kept": at most 1.5, and at most 15 µs).
//
//   build/bin/bench_directory [--benchmark_repetitions=3] [--benchmark_filter=PhoneLookup]

#include "acsdb/ConnectionManager.h"
#include "acsdb/DbConnection.h"
#include "acsdb/DbValues.h"
#include "acsdb/Directory.h"
#include "acsdb/Statements.h"
#include "core/BotTypes.h"
#include "core/ThreadEnd.h"
#include "intake/DatagramParser.h"
#include "messaging/FormatMes.h"
#include "tests/fakes/DemoInstallation.h"

#include <QCoreApplication>
#include <QLocale>

#include <benchmark/benchmark.h>

#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>

namespace {

const QString kEmployee = QStringLiteral("E0000001-0000-4000-8000-000000000001");
const QString kDatagram = QStringLiteral(
    "LogMessageId:1, DriverId:d0000001-0000-4000-8000-000000000001, DateTime:2024-11-14 08:59:12, "
    "IsKeyEvent:True, MessageType:1, MessageSubType:AccessPointEntry, "
    "EmployeeId:e0000001-0000-4000-8000-000000000001, Message:Вход, DriverName:Турникет проходной, "
    "EmployeeFullName:Иванов Иван Иванович");

using TLookup = std::function<QStringList(const QString&)>;

enum class TRoad { Floor, Kept, Worker, OnePerOperation };

const char* NameOf(TRoad road)
{
    switch (road) {
    case TRoad::Floor: return "floor";
    case TRoad::Kept: return "kept";
    case TRoad::Worker: return "worker";
    case TRoad::OnePerOperation: return "one_per_operation";
    }
    return "";
}

TDbLimits WorkerOnly()
{
    TDbLimits limits;
    limits.SqliteOnCaller = false;
    return limits;
}

QStringList PhoneLines(TDbConnection& db, const QString& employeeId)
{
    QStringList result;
    QSqlQuery& query = db.Exec(Statements::GetEmpPhones(db.Dialect(), employeeId));
    while (query.next())
        result << OwnText(query.value(0)) + u'=' + OwnText(query.value(1));
    TDbConnection::CheckFetch(query);
    db.FinishQueries();
    return result;
}

// A demo installation with `rows` phone rows in all, spread over 1,000 further employees.
// Made and dropped on the thread that runs the benchmarks.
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
        const TConnectionDef def = TConnectionDef::Sqlite(FDemo.DatabasePath());
        FManager.Define(def);
        FWorkerManager.Define(def);
    }

    // The thread's kept connection and its prepared statement: on this thread when it holds a
    // TThreadEnd, else through its worker.
    QStringList Kept(const QString& employeeId) const { return FDirectory.GetEmpPhones(employeeId); }
    // Always through the thread's worker.
    QStringList Worker(const QString& employeeId) const { return FWorkerDirectory.GetEmpPhones(employeeId); }
    // A bare connection of the calling thread and its prepared statement, nothing around them.
    QStringList Floor(const QString& employeeId)
    {
        if (!FFloor)
            FFloor = std::make_unique<TDbConnection>(FManager);
        return PhoneLines(*FFloor, employeeId);
    }

    // The road as it was: a connection opened, the statement prepared and run, everything closed.
    QStringList OnePerOperation(const QString& employeeId) const
    {
        TDbConnection db(FManager);
        return PhoneLines(db, employeeId);
    }

private:
    TDemoInstallation FDemo;
    TConnectionManager FManager;
    TConnectionManager FWorkerManager{{}, WorkerOnly()};
    TDirectory FDirectory{FManager, {}};
    TDirectory FWorkerDirectory{FWorkerManager, {}};
    std::unique_ptr<TDbConnection> FFloor; // made and closed on the thread that runs the benchmarks
};

std::map<int, std::unique_ptr<TGrownDirectory>>& Directories()
{
    static std::map<int, std::unique_ptr<TGrownDirectory>> made;
    return made;
}

TGrownDirectory& Directory(int rows)
{
    auto& made = Directories()[rows];
    if (!made)
        made = std::make_unique<TGrownDirectory>(rows);
    return *made;
}

TLookup LookupOf(TGrownDirectory& directory, TRoad road)
{
    switch (road) {
    case TRoad::Floor: return [&directory](const QString& id) { return directory.Floor(id); };
    case TRoad::Kept: return [&directory](const QString& id) { return directory.Kept(id); };
    case TRoad::Worker: return [&directory](const QString& id) { return directory.Worker(id); };
    case TRoad::OnePerOperation: break;
    }
    return [&directory](const QString& id) { return directory.OnePerOperation(id); };
}

// Process CPU time in seconds, to set a lookup against the floor's.
double ProcessCpuSeconds() { return double(std::clock()) / CLOCKS_PER_SEC; }

// CPU seconds per lookup of the floor, by directory size: measured first, read by the other roads.
std::map<int, double>& FloorCost()
{
    static std::map<int, double> cost;
    return cost;
}

void BM_PhoneLookup(benchmark::State& state, TRoad road)
{
    const int rows = int(state.range(0));
    const TLookup lookup = LookupOf(Directory(rows), road);
    (void)lookup(kEmployee); // warm: the connection open and the statement prepared
    const double cpuBefore = ProcessCpuSeconds();
    for (auto _ : state) {
        const QStringList phones = lookup(kEmployee);
        if (phones.size() != 1) {
            state.SkipWithError("unexpected phone rows");
            return;
        }
        benchmark::DoNotOptimize(phones);
    }
    const double perLookup = (ProcessCpuSeconds() - cpuBefore) / double(state.iterations());
    if (road == TRoad::Floor)
        FloorCost()[rows] = perLookup;
    else if (FloorCost().count(rows) != 0 && FloorCost()[rows] > 0)
        state.counters["x_floor"] = perLookup / FloorCost()[rows];
}

// What dispatch does for one event, without sending: parse, look up, format, pick recipients.
void BM_EventRoad(benchmark::State& state, TRoad road)
{
    const TLookup lookup = LookupOf(Directory(int(state.range(0))), road);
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
    for (const TRoad road : {TRoad::Floor, TRoad::Kept, TRoad::Worker, TRoad::OnePerOperation}) {
        const std::string name = NameOf(road);
        for (const int rows : {1000, 100000, 200000}) {
            benchmark::RegisterBenchmark(("BM_PhoneLookup/" + name).c_str(),
                                         [road](benchmark::State& state) { BM_PhoneLookup(state, road); })
                ->Arg(rows)
                ->MeasureProcessCPUTime()
                ->Unit(benchmark::kMicrosecond);
            if (road == TRoad::Floor)
                continue;
            benchmark::RegisterBenchmark(("BM_EventRoad/" + name).c_str(),
                                         [road](benchmark::State& state) { BM_EventRoad(state, road); })
                ->Arg(rows)
                ->MeasureProcessCPUTime()
                ->Unit(benchmark::kMicrosecond);
        }
    }
    // On a thread that holds a TThreadEnd, as every thread the program starts does; the
    // directories and their connections are closed on it too.
    std::thread([] {
        TThreadEnd threadEnd;
        benchmark::RunSpecifiedBenchmarks();
        Directories().clear();
    }).join();
    benchmark::Shutdown();
    return 0;
}
