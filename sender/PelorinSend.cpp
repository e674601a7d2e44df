// PelorinSend: started by the access-control server once per event; sends its joined arguments
// as one UTF-8 datagram to KestravaPelorin on 127.0.0.1:5014 and ends. It must start fast, so it
// uses the standard library and the socket API only. Exit code 0 always.
//
// When nothing listens on the port (KestravaPelorin restarts, or is not running), the system says
// so at once, and the datagram is sent again after short growing pauses for up to a second: a
// restart's gap is a fraction of that, and the server that started us may be waiting for us.

#include "sender/CommandLine.h"
#include "sender/SenderPlatform.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

constexpr unsigned short kListenerPort = 5014;
constexpr auto kRetryBudget = 1000ms;
constexpr auto kFirstPause = 10ms;
constexpr auto kLongestPause = 200ms;

// Sends the text until it is taken or the budget is spent; a datagram the system refused never
// arrived, so nothing arrives twice.
void SendWhileNobodyListens(const std::string& text)
{
    using TClock = std::chrono::steady_clock;
    const TClock::time_point giveUpAt = TClock::now() + kRetryBudget;
    std::chrono::milliseconds pause = kFirstPause;
    while (SenderPlatform::SendToLoopback(text, kListenerPort) == SenderPlatform::TSendOutcome::Refused) {
        const TClock::time_point now = TClock::now();
        if (now >= giveUpAt)
            return;
        std::this_thread::sleep_for(std::min<TClock::duration>(pause, giveUpAt - now));
        pause = std::min(pause * 2, std::chrono::milliseconds(kLongestPause));
    }
}

} // namespace

int main(int argc, char** argv)
{
    try {
        const std::string text = CommandLine::JoinArguments(SenderPlatform::ProgramArguments(argc, argv));
        if (!text.empty())
            SendWhileNobodyListens(text);
    } catch (const SenderPlatform::SocketError& error) {
        std::printf("SocketError: %s\n", error.what());
    } catch (const std::exception& error) {
        std::printf("Exception: %s\n", error.what());
    }
    std::fflush(stdout);
    return 0;
}
