#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// What PelorinSend needs from the operating system: its arguments and one UDP datagram. One
// implementation per system (SenderPlatform_posix.cpp, SenderPlatform_win.cpp), chosen by the build.
namespace SenderPlatform {

// The socket could not be created or used; the message names the system's error.
class SocketError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The program's arguments in UTF-8, the program path first. On Windows they come from the raw
// command line, split by CommandLine::Split, so that the starter's quoting rules hold; elsewhere
// they are argv as the system hands it over.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// What became of one datagram.
enum class TSendOutcome {
    Sent,    // nothing said otherwise
    Refused, // nothing listens on the port: the datagram is lost
};

// Sends `payload` as one datagram to 127.0.0.1:`port`, broadcast off, from a port the system
// chooses, over a connected socket, and then reads the socket once without waiting: on loopback
// a datagram to a port that nobody listens on comes back as "port unreachable" on the sending
// socket by the time the send returns (ECONNREFUSED; WSAECONNRESET on Windows). Throws SocketError.
TSendOutcome SendToLoopback(std::string_view payload, unsigned short port);

} // namespace SenderPlatform
