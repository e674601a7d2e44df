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

// Sends `payload` as one datagram to 127.0.0.1:`port`, broadcast off, from a port the system chooses.
// Throws SocketError.
void SendToLoopback(std::string_view payload, unsigned short port);

} // namespace SenderPlatform
