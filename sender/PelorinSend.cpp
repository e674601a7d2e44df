// PelorinSend: started by the access-control server once per event; sends its joined arguments
// as one UTF-8 datagram to KestravaPelorin on 127.0.0.1:5014 and ends. It must start fast, so it
// uses the standard library and the socket API only. Exit code 0 always.

#include "sender/CommandLine.h"
#include "sender/SenderPlatform.h"

#include <cstdio>
#include <exception>
#include <string>

namespace {

constexpr unsigned short kListenerPort = 5014;

} // namespace

int main(int argc, char** argv)
{
    try {
        const std::string text = CommandLine::JoinArguments(SenderPlatform::ProgramArguments(argc, argv));
        if (!text.empty())
            SenderPlatform::SendToLoopback(text, kListenerPort);
    } catch (const SenderPlatform::SocketError& error) {
        std::printf("SocketError: %s\n", error.what());
    } catch (const std::exception& error) {
        std::printf("Exception: %s\n", error.what());
    }
    std::fflush(stdout);
    return 0;
}
