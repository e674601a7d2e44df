// The CPU an event costs the whole program, held against a floor: what a hand-written program
// would spend on the same work. Both run as children of this benchmark, one after the other in
// each round, in the order program-floor, then floor-program, and so on, so that whatever else the
// shared machine does falls on both alike. The parent hosts the stand-ins (the Bot API and the SMS
// gateway, without limits and delays) and a demo installation whose directory is grown to 200,000
// phone rows; it sends the events as datagrams, one a millisecond (--interval-us: one every so
// many microseconds), and waits until the stand-ins have taken every message.
//
//   program  the driver built as the headless program builds it: the journal on (--journal=off
//            leaves it out, to show its share), Telegram pacing and joined messages off, reports
//            written by the report writer into /dev/null; Telegram to two extra chats and the
//            employee's subscriber, SMS to two extra numbers.
//   floor    one thread: the datagram read from its socket, the employee's phones read by one
//            SQLite prepared statement, the same five POSTs through one libcurl multi handle with
//            kept-alive connections and easy handles reused.
//
// Per child the figures run from its "ready" (bot confirmed, SMS balance read) to the last
// delivery: CPU from /proc/PID/stat, context switches summed over /proc/PID/task/*/status (the
// process's own file counts its main thread only). The whole life's CPU and switches (from the
// rusage of the ended child) are printed beside them as a cross-check. The summary gives the
// median and range over the rounds of CPU and switches per event and of the program's CPU over the
// floor's.
//
// Events (--lookup):
//   subscriber  (default) the realistic event: 3 Telegram messages + 2 SMS + 1 phone lookup;
//   with        an employee of the grown directory, whose two phones are read but none is
//               subscribed: 2 Telegram + 2 SMS + 1 lookup;
//   without     no employee: 2 Telegram + 2 SMS, no lookup;
//   both        with and without in each round, for program and floor: the lookup's cost per event
//               is the difference, the program's against the floor's.
//
// --attach runs a tool on each child while its events run, "{pid}" standing for the child's id;
// its report follows the child's figures. strace slows the child down: take its counts only.
// --threads=on adds, for each child, its CPU and context switches per event per kind of thread
// (threads of one name but their number counted together), so that a hand-off shows where it costs.
//
//   build/bin/bench_event [--rounds=5] [--events=2000] [--lookup=subscriber|with|without|both]
//                         [--journal=on|off] [--threads=on] [--interval-us=1000]
//                         [--attach="perf stat -e task-clock,context-switches -p {pid}"]

#include "app/BotDriver.h"
#include "app/HeadlessStop.h"
#include "bench/GrownDirectory.h"
#include "core/LocalTimeZone.h"
#include "core/ReportLine.h"
#include "core/ReportLineWriter.h"
#include "tests/fakes/ChildProcess.h"
#include "tests/fakes/DemoInstallation.h"
#include "tests/fakes/FakeBotApi.h"
#include "tests/fakes/FakeSmsGateway.h"
#include "tests/fakes/LoopbackSender.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <curl/curl.h>
#include <sqlite3.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr const char* kToken = "7770002:AAH-bench-token";
constexpr const char* kSmsKey = "BENCH-SMS-KEY";
const std::vector<std::string> kExtraChats{"100200300", "100200301"};
const std::vector<std::string> kSmsNumbers{"79001112233", "79001112244"};
constexpr const char* kSubscriberMarker = "TgBot";
constexpr const char* kSubscriberChat = "400111222";
constexpr const char* kSubscribedPhoneId = "F0000001-0000-4000-8000-000000000001";
constexpr const char* kSubscribedEmployee = "e0000001-0000-4000-8000-000000000001";
constexpr int kGrownEmployees = 100000; // two phone rows each
constexpr int kLookedUpGrownEmployee = 54321;
// What the default template makes of the event below; the floor sends it as it is.
constexpr const char* kMessageText = "08.59 Иван Вход через Турникет проходной 14/11";
constexpr auto kChildStartLimit = 60s;

enum class TRole { Program, Floor };
enum class TEventKind { Subscriber, WithLookup, WithoutLookup };

const char* RoleName(TRole role) { return role == TRole::Program ? "program" : "floor"; }

const char* KindName(TEventKind kind)
{
    switch (kind) {
    case TEventKind::Subscriber: return "subscriber";
    case TEventKind::WithLookup: return "with";
    case TEventKind::WithoutLookup: return "without";
    }
    return "";
}

int TelegramPerEvent(TEventKind kind) { return kind == TEventKind::Subscriber ? 3 : 2; }
int MessagesPerEvent(TEventKind kind) { return TelegramPerEvent(kind) + int(kSmsNumbers.size()); }

std::string EmployeeOf(TEventKind kind)
{
    switch (kind) {
    case TEventKind::Subscriber: return kSubscribedEmployee;
    case TEventKind::WithLookup: return GrownEmployeeId(kLookedUpGrownEmployee).toLower().toStdString();
    case TEventKind::WithoutLookup: return {};
    }
    return {};
}

// The datagram PelorinSend sends for an entry through a turnstile.
QByteArray EventDatagram(int logMessageId, const std::string& employeeId)
{
    return QByteArray::fromStdString(
        "LogMessageId:" + std::to_string(logMessageId) +
        ", DriverId:d0000001-0000-4000-8000-000000000001, DateTime:2024-11-14 08:59:12, IsKeyEvent:True, "
        "MessageType:1, MessageSubType:AccessPointEntry, EmployeeId:" +
        employeeId + ", Message:Вход, DriverName:Турникет проходной, EmployeeFullName:Иванов Иван Иванович");
}

std::string JoinedLines(const std::vector<std::string>& lines)
{
    std::string joined;
    for (const std::string& line : lines)
        joined += (joined.empty() ? "" : "\r\n") + line;
    return joined;
}

// --name=value arguments.
class TArguments {
public:
    TArguments(int argc, char** argv)
    {
        for (int i = 1; i < argc; ++i) {
            const std::string argument = argv[i];
            const auto equals = argument.find('=');
            if (argument.rfind("--", 0) != 0 || equals == std::string::npos)
                throw std::runtime_error("unknown argument " + argument);
            FValues[argument.substr(2, equals - 2)] = argument.substr(equals + 1);
        }
    }
    std::string Get(const std::string& name, const std::string& otherwise = {}) const
    {
        const auto found = FValues.find(name);
        return found == FValues.end() ? otherwise : found->second;
    }
    int Number(const std::string& name, int otherwise) const
    {
        const std::string value = Get(name);
        return value.empty() ? otherwise : std::max(1, std::stoi(value));
    }

private:
    std::map<std::string, std::string> FValues;
};

// ---- The program ----------------------------------------------------------------------------

// Waits for the reports that say both channels are up: the bot confirmed, the SMS balance read.
class TChannelsUp {
public:
    void Note(Tobj obj, TStatus status, const QString& text)
    {
        const bool bot = text.startsWith(QStringLiteral("Bot валидный"));
        const bool sms =
            obj == TobjSmsru && status == TstConNorm && text.startsWith(QStringLiteral("Баланс"));
        if (!bot && !sms)
            return;
        {
            std::lock_guard lock(FLock);
            FBot = FBot || bot;
            FSms = FSms || sms;
        }
        FChanged.notify_all();
    }
    bool Wait(std::chrono::milliseconds limit)
    {
        std::unique_lock lock(FLock);
        return FChanged.wait_for(lock, limit, [this] { return FBot && FSms; });
    }

private:
    std::mutex FLock;
    std::condition_variable FChanged;
    bool FBot = false;
    bool FSms = false;
};

// The program's own options with the stand-ins for the services, pacing and joins off.
TDriverOptions ProgramOptions(const TArguments& arguments, const QString& journalPath)
{
    TDriverOptions options;
    options.UdpPort = 0;
    options.TelegramApiUrl = QString::fromStdString(arguments.Get("bot"));
    options.SmsApiUrl = QString::fromStdString(arguments.Get("sms"));
    options.Journal = arguments.Get("journal", "on") != "off";
    options.JournalPath = journalPath;
    options.TgRateBot = TRateLimit{0};
    options.TgRatePrivateChat = TRateLimit{0};
    options.TgRateGroupChat = TRateLimit{0};
    options.TgJoinMessages = false;
    return options;
}

void StartChannels(TKvBotDriver& driver)
{
    driver.SetTgAdd(QString::fromStdString(JoinedLines(kExtraChats)));
    driver.SetTgOnlyAdd(false);
    driver.SetTgId(QString::fromLatin1(kToken));
    driver.SetSmsRuAdd(QString::fromStdString(JoinedLines(kSmsNumbers)));
    driver.SetSmsRuOnlyAdd(true);
    driver.SetSmsRuId(QString::fromLatin1(kSmsKey));
    driver.SetTgEn(true);
    driver.SetSmsRuEn(true);
}

// The driver as the headless program runs it, until a stop signal. Prints "ready <udp port>" once
// both channels are up.
int RunProgram(const TArguments& arguments)
{
    const QTemporaryDir journalDir;
    TChannelsUp channelsUp;
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const auto writer = std::make_shared<TReportLineWriter>(
        devNull, 4 * 1024 * 1024, [](std::size_t) { return QByteArray("dropped\n"); });
    const TLogState sink = [writer, &channelsUp](Tobj obj, TStatus status, const QString& text) {
        channelsUp.Note(obj, status, text);
        writer->Write(ReportLine(QDateTime::currentMSecsSinceEpoch(), obj, status, text));
    };
    int exitCode = 0;
    {
        TKvBotDriver driver(QCoreApplication::applicationFilePath(),
                            ProgramOptions(arguments, journalDir.filePath(QStringLiteral("Journal.sqlite"))));
        driver.SetLogState(sink);
        driver.Init();
        StartChannels(driver);
        if (channelsUp.Wait(kChildStartLimit)) {
            std::printf("ready %u\n", unsigned(driver.UdpPort()));
            std::fflush(stdout);
            HeadlessStop::Wait();
        } else {
            std::fprintf(stderr, "the channels did not come up at the stand-ins\n");
            exitCode = 1;
        }
        driver.Destroy();
    }
    writer->Stop(500ms);
    ::close(devNull);
    return exitCode;
}

// ---- The floor ------------------------------------------------------------------------------

struct TCurlMultiFree {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct TCurlEasyFree {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct TCurlListFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct TSqliteClose {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct TSqliteFinalize {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};

using TCurlList = std::unique_ptr<curl_slist, TCurlListFree>;

TCurlList HeaderList(const char* contentType)
{
    TCurlList list(curl_slist_append(nullptr, contentType));
    curl_slist_append(list.get(), "Expect:");
    return list;
}

size_t DiscardBody(char*, size_t size, size_t count, void*) { return size * count; }

// One easy handle kept for reuse, with the body it is sending.
struct TFloorTransfer {
    std::unique_ptr<CURL, TCurlEasyFree> Easy{curl_easy_init()};
    std::string Body;
};

// Everything the floor does, on one thread.
class TFloor {
public:
    TFloor(const std::string& databasePath, const std::string& botUrl, const std::string& smsUrl)
        : FTelegramUrl(botUrl + "/bot" + kToken + "/sendMessage")
        , FSmsUrl(smsUrl + "/sms/send")
        , FJsonHeaders(HeaderList("Content-Type: application/json"))
        , FFormHeaders(HeaderList("Content-Type: application/x-www-form-urlencoded"))
        , FSocket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0))
    {
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(databasePath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
            throw std::runtime_error("cannot open " + databasePath);
        FDb.reset(db);
        // The program's statement for an employee's phones.
        const char* sql = "select Description,ifnull(CountryCode,'')||ifnull(CityCode,'')||ifnull(Number,'') "
                          "Phone from PhoneNumbers P inner join Employee E on E._id=P.EmployeeId and "
                          "E.IsRemoved=0 where P.EmployeeId=?";
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(FDb.get(), sql, -1, &statement, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(FDb.get()));
        FPhones.reset(statement);
        // At most 8 connections to each service, as many as the program's Telegram sends in flight;
        // more transfers wait in the multi handle for one of them, so that a stall of the machine
        // never makes the floor open and close connections.
        curl_multi_setopt(FMulti.get(), CURLMOPT_MAX_HOST_CONNECTIONS, 8L);
        curl_multi_setopt(FMulti.get(), CURLMOPT_MAXCONNECTS, 16L);
        char* escaped = curl_easy_escape(nullptr, kMessageText, 0);
        FEscapedText = escaped;
        curl_free(escaped);
        // The room the program's listener asks for, so that a stall of the shared machine costs
        // neither of them an event.
        int bufferBytes = 8 * 1024 * 1024;
        if (setsockopt(FSocket, SOL_SOCKET, SO_RCVBUFFORCE, &bufferBytes, sizeof bufferBytes) != 0)
            setsockopt(FSocket, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof bufferBytes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(FSocket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("cannot bind the floor's socket");
    }
    ~TFloor() { ::close(FSocket); }
    TFloor(const TFloor&) = delete;
    TFloor& operator=(const TFloor&) = delete;

    quint16 Port() const
    {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        ::getsockname(FSocket, reinterpret_cast<sockaddr*>(&address), &length);
        return ntohs(address.sin_port);
    }

    // Serves events until the process is ended.
    [[noreturn]] void Run()
    {
        for (;;) {
            curl_waitfd socket{FSocket, CURL_WAIT_POLLIN, 0};
            curl_multi_poll(FMulti.get(), &socket, 1, 1000, nullptr);
            if (socket.revents & CURL_WAIT_POLLIN)
                ReceiveAll();
            int running = 0;
            curl_multi_perform(FMulti.get(), &running);
            TakeBackEnded();
        }
    }

private:
    void ReceiveAll()
    {
        char buffer[2048];
        for (;;) {
            const ssize_t size = ::recv(FSocket, buffer, sizeof buffer, 0);
            if (size < 0)
                return;
            Serve(std::string(buffer, std::size_t(size)));
        }
    }

    // Extra recipients first, then the employee's subscribed phones, as the program does.
    void Serve(const std::string& datagram)
    {
        for (const std::string& chat : kExtraChats)
            PostTelegram(chat);
        for (const std::string& number : kSmsNumbers)
            PostSms(number);
        const std::string employee = EmployeeIdOf(datagram);
        if (employee.empty())
            return;
        for (const std::string& description : PhoneDescriptions(employee))
            if (description.rfind(kSubscriberMarker, 0) == 0)
                PostTelegram(description.substr(std::char_traits<char>::length(kSubscriberMarker)));
    }

    static std::string EmployeeIdOf(const std::string& datagram)
    {
        const std::string key = "EmployeeId:";
        const auto start = datagram.find(key);
        if (start == std::string::npos)
            return {};
        const auto from = start + key.size();
        std::string id = datagram.substr(from, datagram.find(',', from) - from);
        id.erase(
            std::remove_if(id.begin(), id.end(), [](char c) { return c == '{' || c == '}' || c == ' '; }),
            id.end());
        std::transform(id.begin(), id.end(), id.begin(),
                       [](unsigned char c) { return char(std::toupper(c)); });
        return id;
    }

    std::vector<std::string> PhoneDescriptions(const std::string& employee)
    {
        std::vector<std::string> descriptions;
        sqlite3_reset(FPhones.get());
        sqlite3_bind_text(FPhones.get(), 1, employee.c_str(), int(employee.size()), SQLITE_TRANSIENT);
        while (sqlite3_step(FPhones.get()) == SQLITE_ROW) {
            const auto* text = sqlite3_column_text(FPhones.get(), 0);
            descriptions.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
        }
        return descriptions;
    }

    void PostTelegram(const std::string& chat)
    {
        Start(FTelegramUrl, "{\"chat_id\":" + chat + ",\"text\":\"" + kMessageText + "\"}",
              FJsonHeaders.get());
    }

    void PostSms(const std::string& number)
    {
        Start(FSmsUrl,
              std::string("api_id=") + kSmsKey + "&to=" + number + "&msg=" + FEscapedText + "&json=1",
              FFormHeaders.get());
    }

    void Start(const std::string& url, std::string body, curl_slist* headers)
    {
        std::unique_ptr<TFloorTransfer> transfer = FreeTransfer();
        transfer->Body = std::move(body);
        CURL* easy = transfer->Easy.get();
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, transfer->Body.data());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, long(transfer->Body.size()));
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
        curl_multi_add_handle(FMulti.get(), easy);
        FUnderWay[easy] = std::move(transfer);
    }

    std::unique_ptr<TFloorTransfer> FreeTransfer()
    {
        if (!FFree.empty()) {
            std::unique_ptr<TFloorTransfer> transfer = std::move(FFree.back());
            FFree.pop_back();
            return transfer;
        }
        auto transfer = std::make_unique<TFloorTransfer>();
        CURL* easy = transfer->Easy.get();
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, DiscardBody);
        return transfer;
    }

    void TakeBackEnded()
    {
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(FMulti.get(), &left)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            CURL* easy = message->easy_handle;
            long status = 0;
            curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
            if (message->data.result != CURLE_OK || status != 200)
                std::fprintf(stderr, "floor: a request failed (%d, HTTP %ld)\n", int(message->data.result),
                             status);
            curl_multi_remove_handle(FMulti.get(), easy);
            const auto found = FUnderWay.find(easy);
            FFree.push_back(std::move(found->second));
            FUnderWay.erase(found);
        }
    }

    const std::string FTelegramUrl;
    const std::string FSmsUrl;
    std::string FEscapedText;
    const TCurlList FJsonHeaders;
    const TCurlList FFormHeaders;
    std::unique_ptr<sqlite3, TSqliteClose> FDb;
    std::unique_ptr<sqlite3_stmt, TSqliteFinalize> FPhones;
    const int FSocket;
    std::unique_ptr<CURLM, TCurlMultiFree> FMulti{curl_multi_init()};
    std::map<CURL*, std::unique_ptr<TFloorTransfer>> FUnderWay;
    std::vector<std::unique_ptr<TFloorTransfer>> FFree; // after FMulti: cleaned up before it
};

int RunFloor(const TArguments& arguments)
{
    curl_global_init(CURL_GLOBAL_DEFAULT);
    TFloor floor(arguments.Get("db"), arguments.Get("bot"), arguments.Get("sms"));
    std::printf("ready %u\n", unsigned(floor.Port()));
    std::fflush(stdout);
    floor.Run();
}

// ---- The parent -----------------------------------------------------------------------------

// The Bot API and the SMS gateway, counting the messages they took.
class TStandIns {
public:
    TStandIns()
        : FBotApi(QString::fromLatin1(kToken),
                  [this](const TFakeBotApi::TRequest& request) {
                      if (request.Method == QLatin1String("sendMessage") && request.Authorised)
                          Took();
                  })
        , FSmsGateway(QString::fromLatin1(kSmsKey), [this](const TFakeSmsGateway::TRequest& request) {
            if (request.Path == QLatin1String("/sms/send") && request.Authorised)
                Took();
        })
    {
    }

    QString BotUrl() const { return FBotApi.BaseUrl(); }
    QString SmsUrl() const { return FSmsGateway.BaseUrl(); }

    bool WaitFor(long count, std::chrono::milliseconds limit)
    {
        std::unique_lock lock(FLock);
        return FChanged.wait_for(lock, limit, [&] { return FTaken >= count; });
    }
    long Taken() const
    {
        std::lock_guard lock(FLock);
        return FTaken;
    }

private:
    void Took()
    {
        {
            std::lock_guard lock(FLock);
            ++FTaken;
        }
        FChanged.notify_all();
    }

    mutable std::mutex FLock;
    std::condition_variable FChanged;
    long FTaken = 0;
    TFakeBotApi FBotApi;
    TFakeSmsGateway FSmsGateway; // last: stopped before the counter goes
};

// A thread's CPU time (in nanoseconds, from its schedstat) and context switches so far.
struct TTaskSample {
    long long CpuNanoseconds = 0;
    long long Switches = 0;
    std::string Name; // the thread's name, without the number of a worker ("tg-out-3": "tg-out")
};

// A child's figures so far, from /proc: per thread, and the process's CPU time in clock ticks,
// which also holds the threads that ended but only in steps of 10 ms.
struct TProcSample {
    double TickCpuSeconds = 0;
    std::map<pid_t, TTaskSample> Tasks;
};

std::string FileText(const std::filesystem::path& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

long long FieldOf(const std::string& status, const std::string& name)
{
    const auto at = status.find("\n" + name + ":");
    return at == std::string::npos ? 0 : std::stoll(status.substr(at + name.size() + 2));
}

double TickCpuSecondsOf(const std::filesystem::path& folder)
{
    // utime and stime are the 14th and 15th fields; the name before them may hold blanks.
    const std::string stat = FileText(folder / "stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    const std::vector<std::string> values{std::istream_iterator<std::string>(fields), {}};
    if (values.size() <= 12)
        return 0;
    return double(std::stoll(values[11]) + std::stoll(values[12])) / double(sysconf(_SC_CLK_TCK));
}

// "tg-out-3" and "tg-out-1" are counted as one: "tg-out".
std::string ThreadKindOf(std::string name)
{
    while (!name.empty() && (name.back() == '\n' || name.back() == ' '))
        name.pop_back();
    const auto dash = name.find_last_of('-');
    if (dash != std::string::npos && dash + 1 < name.size() &&
        std::all_of(name.begin() + long(dash) + 1, name.end(), [](char c) { return c >= '0' && c <= '9'; }))
        name.erase(dash);
    return name.empty() ? std::string("?") : name;
}

TProcSample SampleOf(pid_t pid)
{
    const std::filesystem::path folder = "/proc/" + std::to_string(pid);
    TProcSample sample;
    sample.TickCpuSeconds = TickCpuSecondsOf(folder);
    for (const auto& task : std::filesystem::directory_iterator(folder / "task")) {
        const std::string status = FileText(task.path() / "status");
        const std::string schedstat = FileText(task.path() / "schedstat");
        sample.Tasks[pid_t(std::stoi(task.path().filename().string()))] = {
            schedstat.empty() ? 0 : std::stoll(schedstat),
            FieldOf(status, "voluntary_ctxt_switches") + FieldOf(status, "nonvoluntary_ctxt_switches"),
            ThreadKindOf(FileText(task.path() / "comm"))};
    }
    return sample;
}

bool NoThreadEnded(const TProcSample& start, const TProcSample& end)
{
    return std::all_of(start.Tasks.begin(), start.Tasks.end(),
                       [&](const auto& task) { return end.Tasks.count(task.first) != 0; });
}

// The threads' own CPU time between two samples, to the nanosecond; when a thread ended meanwhile
// (its time is gone from the sum), the process's, in steps of 10 ms.
double CpuSecondsBetween(const TProcSample& start, const TProcSample& end)
{
    if (!NoThreadEnded(start, end))
        return end.TickCpuSeconds - start.TickCpuSeconds;
    long long nanoseconds = 0;
    for (const auto& [tid, task] : end.Tasks) {
        const auto before = start.Tasks.find(tid);
        nanoseconds +=
            task.CpuNanoseconds - (before != start.Tasks.end() ? before->second.CpuNanoseconds : 0);
    }
    return double(nanoseconds) / 1e9;
}

// Context switches of the threads alive at the end (those of a thread that ended are not counted).
long long SwitchesBetween(const TProcSample& start, const TProcSample& end)
{
    long long switches = 0;
    for (const auto& [tid, task] : end.Tasks) {
        const auto before = start.Tasks.find(tid);
        switches += task.Switches - (before != start.Tasks.end() ? before->second.Switches : 0);
    }
    return switches;
}

// Per kind of thread, what its threads used between two samples (threads that ended meanwhile are
// not counted).
void AddPerThread(const TProcSample& start, const TProcSample& end, std::map<std::string, TTaskSample>& sums)
{
    for (const auto& [tid, task] : end.Tasks) {
        const auto before = start.Tasks.find(tid);
        TTaskSample& sum = sums[task.Name];
        sum.CpuNanoseconds +=
            task.CpuNanoseconds - (before != start.Tasks.end() ? before->second.CpuNanoseconds : 0);
        sum.Switches += task.Switches - (before != start.Tasks.end() ? before->second.Switches : 0);
    }
}

struct TChildUsage {
    double CpuSeconds = 0;
    long long Switches = 0;
};

TChildUsage ChildrenUsage()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    const auto seconds = [](const timeval& value) {
        return double(value.tv_sec) + double(value.tv_usec) / 1e6;
    };
    return {seconds(usage.ru_utime) + seconds(usage.ru_stime), usage.ru_nvcsw + usage.ru_nivcsw};
}

std::string NameOf(TRole role, TEventKind kind) { return std::string(RoleName(role)) + "/" + KindName(kind); }

// A stretch of events of one kind, one an interval.
struct TPhase {
    TEventKind Kind;
    int Events;
};

// The phases of a child in one round: all its events of one kind, or, for the lookup's cost,
// blocks with and without the lookup in turn (the first of them changing every round), so that
// whatever the shared machine does meanwhile falls on both alike and the difference is the lookup.
std::vector<TPhase> PhasesOf(const std::string& lookup, int events, int round)
{
    if (lookup == "both") {
        constexpr int kBlocks = 10;
        std::vector<TPhase> phases;
        for (int block = 0; block < kBlocks; ++block)
            phases.push_back({(block + round) % 2 == 0 ? TEventKind::WithLookup : TEventKind::WithoutLookup,
                              std::max(1, events / kBlocks)});
        return phases;
    }
    if (lookup == "subscriber")
        return {{TEventKind::Subscriber, events}};
    if (lookup == "with")
        return {{TEventKind::WithLookup, events}};
    if (lookup == "without")
        return {{TEventKind::WithoutLookup, events}};
    throw std::runtime_error("--lookup takes subscriber, with, without or both");
}

struct TKindFigures {
    double CpuSeconds = 0;
    long long Switches = 0;
    int Events = 0;
};

struct TChildFigures {
    std::map<TEventKind, TKindFigures> Kinds;
    std::map<std::string, TTaskSample> PerThread; // over all phases
    int Events = 0;
    double Seconds = 0;
    TChildUsage WholeLife;
};

struct TBenchSetup {
    QString Program;
    QString DatabasePath;
    bool Journal = true;
    // A tool attached to each child while its events run ({pid} stands for the child's), e.g.
    // "perf stat -e task-clock,context-switches -p {pid}"; stopped with SIGINT, its report printed.
    QString Attach;
    bool PerThread = false; // --threads: each round also shows CPU and switches per kind of thread
    // Between two events (--interval-us): a shorter one shows how the cost of an event depends on
    // how busy the threads are kept.
    std::chrono::microseconds Interval{1000};
};

// The tool of --attach, started on the child; none when not asked for.
std::unique_ptr<TChildProcess> AttachTool(const QString& command, pid_t pid)
{
    if (command.isEmpty())
        return nullptr;
    QStringList words = QString(command)
                            .replace(QStringLiteral("{pid}"), QString::number(pid))
                            .split(u' ', Qt::SkipEmptyParts);
    const QString program = QStandardPaths::findExecutable(words.takeFirst());
    if (program.isEmpty())
        throw std::runtime_error("--attach: no such program");
    auto tool = std::make_unique<TChildProcess>(program, words);
    std::this_thread::sleep_for(500ms); // attached before the first event
    return tool;
}

void PrintToolReport(std::unique_ptr<TChildProcess> tool)
{
    if (!tool)
        return;
    tool->Signal(SIGINT);
    tool->WaitForExit(30s);
    std::printf("%s%s", tool->Output().constData(), tool->ErrorOutput().constData());
}

// Starts the child and reads its "ready <port>"; throws when it does not come up.
quint16 AwaitReady(TChildProcess& child, TRole role)
{
    const bool ready =
        child.Started() &&
        child.ReadUntil([](const QByteArray& out) { return out.contains('\n'); }, kChildStartLimit);
    if (!ready || !child.Output().startsWith("ready "))
        throw std::runtime_error(std::string(RoleName(role)) +
                                 " did not start: " + child.ErrorOutput().toStdString());
    return quint16(child.Output().mid(6).trimmed().toUInt());
}

// Starts the child, sends each phase's events one an interval and waits for every message of
// the phase, measuring each; throws when the child does not come up or a message does not arrive.
TChildFigures RunChild(const TBenchSetup& setup, TStandIns& standIns, TRole role,
                       const std::vector<TPhase>& phases)
{
    TChildProcess child(setup.Program,
                        {QStringLiteral("--role=") + QLatin1String(RoleName(role)),
                         QStringLiteral("--bot=") + standIns.BotUrl(),
                         QStringLiteral("--sms=") + standIns.SmsUrl(),
                         QStringLiteral("--db=") + setup.DatabasePath,
                         QStringLiteral("--journal=") + QLatin1String(setup.Journal ? "on" : "off")});
    const TLoopbackSender sender(AwaitReady(child, role));
    std::unique_ptr<TChildProcess> tool = AttachTool(setup.Attach, child.Pid());
    TChildFigures figures;
    const auto started = std::chrono::steady_clock::now();
    // Whatever the start still sends (the bot's first getUpdates answered, the balance) is done.
    long due = standIns.Taken();
    int logMessageId = 0;
    for (const TPhase& phase : phases) {
        const TProcSample start = SampleOf(child.Pid());
        const auto phaseStart = std::chrono::steady_clock::now();
        const std::string employee = EmployeeOf(phase.Kind);
        for (int i = 0; i < phase.Events; ++i) {
            std::this_thread::sleep_until(phaseStart + i * setup.Interval);
            sender.Send(EventDatagram(++logMessageId, employee));
        }
        due += long(phase.Events) * MessagesPerEvent(phase.Kind);
        if (!standIns.WaitFor(due, 60s + std::chrono::duration_cast<std::chrono::milliseconds>(
                                             phase.Events * setup.Interval)))
            throw std::runtime_error(NameOf(role, phase.Kind) + ": " +
                                     std::to_string(due - standIns.Taken()) +
                                     " messages missing; its errors: " + child.ErrorOutput().toStdString());
        const TProcSample end = SampleOf(child.Pid());
        TKindFigures& kind = figures.Kinds[phase.Kind];
        kind.CpuSeconds += CpuSecondsBetween(start, end);
        kind.Switches += SwitchesBetween(start, end);
        kind.Events += phase.Events;
        AddPerThread(start, end, figures.PerThread);
        figures.Events += phase.Events;
    }
    figures.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    PrintToolReport(std::move(tool));

    // A child's rusage is added to the parent's when it is reaped: the child's whole life is what
    // its reaping adds.
    const TChildUsage before = ChildrenUsage();
    child.Signal(SIGTERM);
    child.WaitForExit(30s);
    const TChildUsage after = ChildrenUsage();
    figures.WholeLife = {after.CpuSeconds - before.CpuSeconds, after.Switches - before.Switches};
    return figures;
}

struct TSpread {
    double Median = 0;
    double Low = 0;
    double High = 0;
};

TSpread SpreadOf(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return {median, values.front(), values.back()};
}

void PrintSpread(const std::string& what, const std::vector<double>& values, const char* unit)
{
    const TSpread spread = SpreadOf(values);
    std::printf("  %-46s median %8.3f%s  range %.3f-%.3f\n", what.c_str(), spread.Median, unit, spread.Low,
                spread.High);
}

// Per role and kind of event, one figure a round.
struct TRoundFigures {
    std::vector<double> CpuMsPerEvent;
    std::vector<double> SwitchesPerEvent;
};
using TResults = std::map<std::string, TRoundFigures>;

// Per round, the program's figure over the floor's.
std::vector<double> Ratios(const std::vector<double>& program, const std::vector<double>& floor)
{
    std::vector<double> ratios;
    for (std::size_t i = 0; i < program.size() && i < floor.size(); ++i)
        ratios.push_back(program[i] / floor[i]);
    return ratios;
}

// Per round, the CPU of an event with the lookup less one without, in microseconds.
std::vector<double> LookupMicros(const TResults& results, TRole role)
{
    const auto& with = results.at(NameOf(role, TEventKind::WithLookup)).CpuMsPerEvent;
    const auto& without = results.at(NameOf(role, TEventKind::WithoutLookup)).CpuMsPerEvent;
    std::vector<double> micros;
    for (std::size_t i = 0; i < with.size() && i < without.size(); ++i)
        micros.push_back(1000 * (with[i] - without[i]));
    return micros;
}

void PrintSummary(const TResults& results, int rounds)
{
    std::printf("\nOver %d rounds:\n", rounds);
    const auto kinds = {TEventKind::Subscriber, TEventKind::WithLookup, TEventKind::WithoutLookup};
    for (const TEventKind kind : kinds)
        for (const TRole role : {TRole::Program, TRole::Floor})
            if (results.count(NameOf(role, kind))) {
                const TRoundFigures& figures = results.at(NameOf(role, kind));
                PrintSpread(NameOf(role, kind) + " CPU per event", figures.CpuMsPerEvent, " ms");
                PrintSpread(NameOf(role, kind) + " context switches per event", figures.SwitchesPerEvent,
                            "   ");
            }
    for (const TEventKind kind : kinds)
        if (results.count(NameOf(TRole::Program, kind)))
            PrintSpread(std::string("program/floor CPU per event, ") + KindName(kind),
                        Ratios(results.at(NameOf(TRole::Program, kind)).CpuMsPerEvent,
                               results.at(NameOf(TRole::Floor, kind)).CpuMsPerEvent),
                        "x  ");
    if (results.count(NameOf(TRole::Program, TEventKind::WithLookup)) &&
        results.count(NameOf(TRole::Program, TEventKind::WithoutLookup))) {
        PrintSpread("program's lookup (with - without)", LookupMicros(results, TRole::Program), " us");
        PrintSpread("floor's lookup (with - without)", LookupMicros(results, TRole::Floor), " us");
        std::printf("  program's lookup over the floor's (medians): %.2fx\n",
                    SpreadOf(LookupMicros(results, TRole::Program)).Median /
                        SpreadOf(LookupMicros(results, TRole::Floor)).Median);
    }
    std::fflush(stdout);
}

void PrintPerThread(const TChildFigures& figures)
{
    std::vector<std::pair<std::string, TTaskSample>> threads(figures.PerThread.begin(),
                                                             figures.PerThread.end());
    std::sort(threads.begin(), threads.end(),
              [](const auto& a, const auto& b) { return a.second.CpuNanoseconds > b.second.CpuNanoseconds; });
    for (const auto& [name, sum] : threads)
        if (sum.CpuNanoseconds > 0 || sum.Switches > 0)
            std::printf("           %-16s %7.1f us CPU/event  %6.2f switches/event\n", name.c_str(),
                        double(sum.CpuNanoseconds) / 1000 / figures.Events,
                        double(sum.Switches) / figures.Events);
}

void PrintRun(int round, TRole role, const TChildFigures& figures, bool perThread)
{
    for (const auto& [kind, figure] : figures.Kinds)
        std::printf("round %d  %-18s %7.3f ms CPU/event  %6.1f switches/event\n", round,
                    NameOf(role, kind).c_str(), 1000 * figure.CpuSeconds / figure.Events,
                    double(figure.Switches) / figure.Events);
    std::printf("round %d  %-18s %.2f s; whole life %.2f s CPU, %lld switches\n", round, RoleName(role),
                figures.Seconds, figures.WholeLife.CpuSeconds, figures.WholeLife.Switches);
    if (perThread && figures.Events > 0)
        PrintPerThread(figures);
    std::fflush(stdout);
}

int RunParent(const TArguments& arguments)
{
    TBenchSetup setup;
    setup.Program = QCoreApplication::applicationFilePath();
    setup.Journal = arguments.Get("journal", "on") != "off";
    setup.Attach = QString::fromStdString(arguments.Get("attach"));
    setup.PerThread = arguments.Get("threads", "off") != "off";
    const int events = arguments.Number("events", 2000);
    setup.Interval = std::chrono::microseconds(arguments.Number("interval-us", 1000));
    const int rounds = arguments.Number("rounds", 5);
    const std::string lookup = arguments.Get("lookup", "subscriber");
    PhasesOf(lookup, events, 0); // refuses a wrong --lookup before the set-up

    TDemoInstallation demo;
    demo.Exec(QStringLiteral("update PhoneNumbers set Description=? where _id=?"),
              {QString::fromLatin1(kSubscriberMarker) + QLatin1String(kSubscriberChat),
               QString::fromLatin1(kSubscribedPhoneId)});
    GrowDirectory(demo, kGrownEmployees);
    setup.DatabasePath = demo.DatabasePath();
    std::printf(
        "%d events a round, one every %lld us; %s phone rows; journal %s\n", events,
        static_cast<long long>(setup.Interval.count()),
        demo.Scalar(QStringLiteral("select count(*) from PhoneNumbers")).toString().toUtf8().constData(),
        setup.Journal ? "on" : "off");
    TStandIns standIns;

    TResults results;
    for (int round = 0; round < rounds; ++round) {
        // Program first in one round, floor first in the next.
        const std::vector<TRole> order =
            round % 2 ? std::vector{TRole::Floor, TRole::Program} : std::vector{TRole::Program, TRole::Floor};
        for (const TRole role : order) {
            const TChildFigures figures = RunChild(setup, standIns, role, PhasesOf(lookup, events, round));
            for (const auto& [kind, figure] : figures.Kinds) {
                TRoundFigures& kept = results[NameOf(role, kind)];
                kept.CpuMsPerEvent.push_back(1000 * figure.CpuSeconds / figure.Events);
                kept.SwitchesPerEvent.push_back(double(figure.Switches) / figure.Events);
            }
            PrintRun(round + 1, role, figures, setup.PerThread);
        }
    }
    PrintSummary(results, rounds);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        const TArguments arguments(argc, argv);
        const std::string role = arguments.Get("role");
        if (role == "program") {
            // Before any thread starts, as the program does.
            ReadLocalTimeZoneOnce();
            HeadlessStop::Intercept();
        }
        QCoreApplication app(argc, argv);
        if (role == "program")
            return RunProgram(arguments);
        if (role == "floor")
            return RunFloor(arguments);
        return RunParent(arguments);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_event: %s\n", error.what());
        return 1;
    }
}
