#include "sender/SenderPlatform.h"

#include "sender/CommandLine.h"

// winsock2.h must come before windows.h, which would otherwise pull in the old winsock.h.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

namespace SenderPlatform {

namespace {

std::string ToUtf8(const wchar_t* text)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1)
        return {};
    std::string result(std::size_t(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), size, nullptr, nullptr);
    result.pop_back(); // the terminating zero
    return result;
}

// "Socket Error # 10047: An address incompatible ..." when the system has an English text for
// the code, "Socket Error # 10047" otherwise.
std::string SocketErrorText(const char* what, int code)
{
    std::string text = std::string(what) + ": Socket Error # " + std::to_string(code);
    char* message = nullptr;
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, DWORD(code), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                                        reinterpret_cast<char*>(&message), 0, nullptr);
    if (length > 0 && message) {
        std::string_view systemText(message, length);
        while (!systemText.empty() && static_cast<unsigned char>(systemText.back()) <= 0x20)
            systemText.remove_suffix(1);
        text += ": ";
        text += systemText;
    }
    LocalFree(message);
    return text;
}

[[noreturn]] void FailWithLastError(const char* what)
{
    throw SocketError(SocketErrorText(what, WSAGetLastError()));
}

// Winsock for the life of the process, started once; WSACleanup would only run at exit anyway.
void StartWinsock()
{
    static const int status = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data);
    }();
    if (status != 0)
        throw SocketError(SocketErrorText("WSAStartup", status));
}

// How a UDP socket says that its datagram met a port nobody listens on: Windows reports the
// "port unreachable" as WSAECONNRESET; wine passes the system's "connection refused" on.
bool NobodyListens(int error) { return error == WSAECONNRESET || error == WSAECONNREFUSED; }

// Closes the socket on every way out: a retry opens a new one.
class TSocket {
public:
    TSocket()
        : FSocket(::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP))
    {
        if (FSocket == INVALID_SOCKET)
            FailWithLastError("socket");
    }
    ~TSocket() { ::closesocket(FSocket); }
    TSocket(const TSocket&) = delete;
    TSocket& operator=(const TSocket&) = delete;

    SOCKET Native() const { return FSocket; }

private:
    const SOCKET FSocket;
};

} // namespace

std::vector<std::string> ProgramArguments(int, char**)
{
    // The C runtime's argv follows other quoting rules (backslashes escape quotes, "" inside a
    // stretch is a quote): the starter's rules are applied to the raw command line instead.
    return CommandLine::Split(ToUtf8(GetCommandLineW()));
}

TSendOutcome SendToLoopback(std::string_view payload, unsigned short port)
{
    StartWinsock();
    const TSocket socket;
    const BOOL broadcast = FALSE;
    if (::setsockopt(socket.Native(), SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&broadcast),
                     sizeof broadcast) == SOCKET_ERROR)
        FailWithLastError("setsockopt");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket.Native(), reinterpret_cast<const sockaddr*>(&address), sizeof address) ==
        SOCKET_ERROR)
        FailWithLastError("connect");
    if (::send(socket.Native(), payload.data(), int(payload.size()), 0) == SOCKET_ERROR) {
        if (NobodyListens(WSAGetLastError()))
            return TSendOutcome::Refused;
        FailWithLastError("send");
    }
    u_long nonBlocking = 1;
    if (::ioctlsocket(socket.Native(), FIONBIO, &nonBlocking) == SOCKET_ERROR)
        return TSendOutcome::Sent; // the datagram is out; whether anyone took it stays unknown
    char answer = 0;
    if (::recv(socket.Native(), &answer, sizeof answer, 0) == SOCKET_ERROR &&
        NobodyListens(WSAGetLastError()))
        return TSendOutcome::Refused;
    // Wine keeps the refusal as the socket's pending error and reports it to recv only later.
    int pending = 0;
    int size = sizeof pending;
    if (::getsockopt(socket.Native(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&pending), &size) == 0 &&
        NobodyListens(pending))
        return TSendOutcome::Refused;
    return TSendOutcome::Sent;
}

} // namespace SenderPlatform
