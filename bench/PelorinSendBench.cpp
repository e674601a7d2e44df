// The whole cost of one event on the sender's side: starting PelorinSend with a realistic command
// line until it has sent its datagram and ended, next to the floors it is held against: starting
// /bin/true, the cheapest program the server could start, and a static C program that does nothing
// but one sendto. All are measured in the same run, with a socket listening on 127.0.0.1:5014 as
// KestravaPelorin does, so the ratios hold for this machine; BM_PelorinSendAgainstFloor starts the
// two senders in turn and reports the ratio of their times pair by pair. BM_PelorinSendNobodyListens
// is the cost when the program is not running: the sender's whole retry budget.

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace {

using TClock = std::chrono::steady_clock;

// The arguments the access-control server passes for an entry through a turnstile.
const std::vector<std::string> kEvent{"LogMessageId:123456,",
                                      "DriverId:{0A1B2C3D-1111-2222-3333-444455556666},",
                                      "DateTime:14.11.2024 13:30:00,",
                                      "IsKeyEvent:True,",
                                      "MessageType:1,",
                                      "MessageSubType:AccessGranted,",
                                      "EmployeeId:{9F8E7D6C-AAAA-BBBB-CCCC-DDDDEEEEFFFF},",
                                      "Message:Вход по карте,",
                                      "DriverName:Турникет 1,",
                                      "EmployeeFullName:Иванов Иван Иванович"};

// A program and its arguments, ready for posix_spawn.
class TCommand {
public:
    TCommand(const std::string& program, const std::vector<std::string>& arguments)
        : FParts{program}
    {
        FParts.insert(FParts.end(), arguments.begin(), arguments.end());
        for (std::string& part : FParts)
            FArgv.push_back(part.data());
        FArgv.push_back(nullptr);
    }
    TCommand(const TCommand&) = delete;
    TCommand& operator=(const TCommand&) = delete;

    // Starts the program and waits for its end; false when it could not be started.
    bool Run() const
    {
        pid_t pid = 0;
        if (posix_spawn(&pid, FArgv[0], nullptr, nullptr, FArgv.data(), environ) != 0)
            return false;
        int status = 0;
        waitpid(pid, &status, 0);
        return true;
    }

private:
    std::vector<std::string> FParts;
    std::vector<char*> FArgv;
};

const TCommand& PelorinSend()
{
    static const TCommand command(PELORIN_BIN_DIR "/PelorinSend", kEvent);
    return command;
}
const TCommand& SendtoFloor()
{
    static const TCommand command(PELORIN_BIN_DIR "/bench_sendto_floor", kEvent);
    return command;
}

// A socket on 127.0.0.1:5014 for the length of a benchmark, as the listening program; what
// arrives is left unread (a full buffer drops datagrams without telling the sender).
class TListeningPort {
public:
    TListeningPort()
        : FFd(::socket(AF_INET, SOCK_DGRAM, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(5014);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        FBound = FFd >= 0 && ::bind(FFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~TListeningPort()
    {
        if (FFd >= 0)
            ::close(FFd);
    }
    TListeningPort(const TListeningPort&) = delete;
    TListeningPort& operator=(const TListeningPort&) = delete;

    bool Bound() const { return FBound; }

private:
    const int FFd;
    bool FBound = false;
};

void RunToCompletion(benchmark::State& state, const TCommand& command)
{
    const TListeningPort port;
    if (!port.Bound())
        return state.SkipWithError("127.0.0.1:5014 is taken: run in a network namespace of its own");
    for (auto _ : state)
        if (!command.Run())
            return state.SkipWithError("posix_spawn failed");
}

void BM_StartTrue(benchmark::State& state)
{
    static const TCommand command("/bin/true", {});
    RunToCompletion(state, command);
}

void BM_SendtoFloorOneEvent(benchmark::State& state) { RunToCompletion(state, SendtoFloor()); }

void BM_PelorinSendOneEvent(benchmark::State& state) { RunToCompletion(state, PelorinSend()); }

// Each iteration starts both senders, in alternating order so that neither always follows the
// other; ratio = PelorinSend's time / the floor's time, over the whole run.
void BM_PelorinSendAgainstFloor(benchmark::State& state)
{
    const TListeningPort port;
    if (!port.Bound())
        return state.SkipWithError("127.0.0.1:5014 is taken: run in a network namespace of its own");
    TClock::duration pelorin{};
    TClock::duration floor{};
    bool pelorinFirst = true;
    const auto timed = [](const TCommand& command, TClock::duration& total) {
        const TClock::time_point start = TClock::now();
        const bool ran = command.Run();
        total += TClock::now() - start;
        return ran;
    };
    for (auto _ : state) {
        const bool ran = pelorinFirst ? timed(PelorinSend(), pelorin) && timed(SendtoFloor(), floor)
                                      : timed(SendtoFloor(), floor) && timed(PelorinSend(), pelorin);
        if (!ran)
            return state.SkipWithError("posix_spawn failed");
        pelorinFirst = !pelorinFirst;
    }
    const double runs = double(state.iterations());
    state.counters["pelorin_us"] = std::chrono::duration<double, std::micro>(pelorin).count() / runs;
    state.counters["floor_us"] = std::chrono::duration<double, std::micro>(floor).count() / runs;
    state.counters["ratio"] = double(pelorin.count()) / double(floor.count());
}

void BM_PelorinSendNobodyListens(benchmark::State& state)
{
    for (auto _ : state)
        if (!PelorinSend().Run())
            return state.SkipWithError("posix_spawn failed");
}

} // namespace

BENCHMARK(BM_StartTrue)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_SendtoFloorOneEvent)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_PelorinSendOneEvent)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_PelorinSendAgainstFloor)->Unit(benchmark::kMicrosecond)->MinTime(4.0)->UseRealTime();
BENCHMARK(BM_PelorinSendNobodyListens)->Unit(benchmark::kMillisecond)->Iterations(3);
