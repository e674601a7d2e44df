#include "intake/UdpSocket.h"
#include "tests/intake/TestSockets.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

// The system's side of the datagram listener through its one interface: the POSIX build tests
// UdpSocket_posix.cpp, the Windows build UdpSocket_win.cpp (Winsock; under wine by
// scripts/test-windows-sender). Free of Qt. The error codes differ per system, and so do the tables
// of the classification tests.

namespace {

using UdpSocket::TFamily;

// A socket bound by BindLoopback, closed with the object.
class TBound {
public:
    TBound(TFamily family, std::uint16_t port)
        : FHandle(UdpSocket::BindLoopback(family, port, FError))
    {
    }
    ~TBound()
    {
        if (FHandle)
            UdpSocket::Close(*FHandle);
    }
    TBound(const TBound&) = delete;
    TBound& operator=(const TBound&) = delete;

    explicit operator bool() const { return FHandle.has_value(); }
    UdpSocket::THandle Handle() const { return *FHandle; }
    int Error() const { return FError; }

private:
    int FError = 0;
    const std::optional<UdpSocket::THandle> FHandle;
};

std::vector<TFamily> Families()
{
    std::vector<TFamily> families{TFamily::Ipv4};
    if (TestSockets::HasIpv6Loopback())
        families.push_back(TFamily::Ipv6);
    return families;
}

int SystemFamily(TFamily family) { return family == TFamily::Ipv4 ? AF_INET : AF_INET6; }

class UdpSocketTest : public testing::Test {
protected:
    const UdpSocket::TSession FSession; // Winsock for the test (WSAStartup counts its callers)
};

TEST_F(UdpSocketTest, ReceivesADatagramWithItsLoopbackSender)
{
    for (const TFamily family : Families()) {
        SCOPED_TRACE(int(family));
        const TBound socket(family, 0);
        ASSERT_TRUE(socket) << UdpSocket::ErrorText(socket.Error());
        const std::uint16_t port = UdpSocket::BoundPort(socket.Handle());
        ASSERT_NE(port, 0);
        EXPECT_FALSE(UdpSocket::WaitForDatagram(socket.Handle(), 50));

        const std::string payload = "Message:Вход";
        const TestSockets::TUdpSocket client(SystemFamily(family));
        ASSERT_TRUE(client.SendToLoopback(port, payload));
        ASSERT_TRUE(UdpSocket::WaitForDatagram(socket.Handle(), 5000));
        char buffer[100];
        const UdpSocket::TReceived received = UdpSocket::ReceiveOne(socket.Handle(), buffer, sizeof buffer);
        ASSERT_EQ(received.Size, std::ptrdiff_t(payload.size()));
        EXPECT_EQ(std::string(buffer, std::size_t(received.Size)), payload);
        ASSERT_EQ(received.Source.Family, family);
        EXPECT_EQ(UdpSocket::AddressText(received.Source), family == TFamily::Ipv4 ? "127.0.0.1" : "::1");
    }
}

// The listener drops a datagram longer than it takes; it must still see its length and sender, and
// the next datagram whole.
TEST_F(UdpSocketTest, ADatagramLongerThanTheBufferIsCutToIt)
{
    const TBound socket(TFamily::Ipv4, 0);
    ASSERT_TRUE(socket) << UdpSocket::ErrorText(socket.Error());
    const std::uint16_t port = UdpSocket::BoundPort(socket.Handle());
    const TestSockets::TUdpSocket client;
    ASSERT_TRUE(client.SendToLoopback(port, std::string(100, 'x')));
    ASSERT_TRUE(client.SendToLoopback(port, "next"));

    char buffer[10];
    ASSERT_TRUE(UdpSocket::WaitForDatagram(socket.Handle(), 5000));
    const UdpSocket::TReceived cut = UdpSocket::ReceiveOne(socket.Handle(), buffer, sizeof buffer);
    EXPECT_EQ(cut.Size, std::ptrdiff_t(sizeof buffer));
    EXPECT_EQ(UdpSocket::AddressText(cut.Source), "127.0.0.1");

    ASSERT_TRUE(UdpSocket::WaitForDatagram(socket.Handle(), 5000));
    const UdpSocket::TReceived next = UdpSocket::ReceiveOne(socket.Handle(), buffer, sizeof buffer);
    ASSERT_EQ(next.Size, 4);
    EXPECT_EQ(std::string(buffer, 4), "next");
}

// A second socket on a taken port fails with the system's "address in use", which is neither "no
// IPv6" nor silent: the listener reports it.
TEST_F(UdpSocketTest, ATakenPortIsAddressInUse)
{
    for (const TFamily family : Families()) {
        SCOPED_TRACE(int(family));
        const TBound first(family, 0);
        ASSERT_TRUE(first) << UdpSocket::ErrorText(first.Error());
        const TBound second(family, UdpSocket::BoundPort(first.Handle()));
        ASSERT_FALSE(second);
        EXPECT_FALSE(UdpSocket::MeansNoIpv6(second.Error()));
        const std::string text = UdpSocket::ErrorText(second.Error());
#ifdef _WIN32
        EXPECT_EQ(second.Error(), WSAEADDRINUSE);
        EXPECT_EQ(text.rfind("Address already in use (Winsock error 10048", 0), 0u) << text;
#else
        EXPECT_EQ(second.Error(), EADDRINUSE);
        EXPECT_EQ(text, std::strerror(EADDRINUSE));
#endif
    }
}

// The listener binds ::1 on the port it got for 127.0.0.1; a system without IPv6 answers with one
// of these codes, and the listener then goes on with 127.0.0.1 alone. Any other code is a failure
// it reports.
TEST(UdpSocketErrors, NoIpv6IsToldFromOtherFailures)
{
    const struct {
        int Error;
        bool NoIpv6;
    } cases[] = {
#ifdef _WIN32
        {WSAEAFNOSUPPORT, true},
        {WSAEPFNOSUPPORT, true},
        {WSAEPROTONOSUPPORT, true},
        {WSAEADDRNOTAVAIL, true},
        {WSAEADDRINUSE, false},
        {WSAEACCES, false},
        {WSAENOBUFS, false},
        {WSANOTINITIALISED, false},
        // The C runtime's errno numbers are not what Winsock answers with.
        {EAFNOSUPPORT, false},
        {EADDRNOTAVAIL, false},
        {EPROTONOSUPPORT, false},
#else
        {EAFNOSUPPORT, true}, {EADDRNOTAVAIL, true}, {EPROTONOSUPPORT, true},
        {EADDRINUSE, false},  {EACCES, false},       {ENOBUFS, false},
#endif
        {0, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UdpSocket::MeansNoIpv6(c.Error), c.NoIpv6) << c.Error;
}

TEST(UdpSocketErrors, EveryCodeHasAText)
{
#ifdef _WIN32
    EXPECT_EQ(UdpSocket::ErrorText(WSAEACCES).rfind("Winsock error 10013", 0), 0u);
    // A code the system has no text for is still named.
    EXPECT_EQ(UdpSocket::ErrorText(987654), "Winsock error 987654");
#else
    EXPECT_EQ(UdpSocket::ErrorText(EACCES), std::strerror(EACCES));
#endif
}

TEST_F(UdpSocketTest, KernelDropCountWhereTheSystemTellsIt)
{
    const TBound socket(TFamily::Ipv4, 0);
    ASSERT_TRUE(socket) << UdpSocket::ErrorText(socket.Error());
#ifdef _WIN32
    EXPECT_FALSE(UdpSocket::KernelDropCount(socket.Handle()).has_value());
#else
    EXPECT_EQ(UdpSocket::KernelDropCount(socket.Handle()), std::optional<std::uint32_t>(0));
#endif
}

TEST(UdpSocketAddresses, AddressTextWritesBothFamilies)
{
    UdpSocket::TAddress v4;
    v4.Family = TFamily::Ipv4;
    v4.Bytes = {127, 0, 0, 2};
    EXPECT_EQ(UdpSocket::AddressText(v4), "127.0.0.2");
    UdpSocket::TAddress mapped;
    mapped.Family = TFamily::Ipv6;
    mapped.Bytes = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 10, 0, 0, 1};
    EXPECT_EQ(UdpSocket::AddressText(mapped), "::ffff:10.0.0.1");
    EXPECT_EQ(UdpSocket::AddressText(UdpSocket::TAddress{}), "");
}

} // namespace
