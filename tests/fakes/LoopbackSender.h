#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <cstdint>

// A UDP socket that sends datagrams to 127.0.0.1:port, as PelorinSend does. `from`, when given,
// is the local IPv4 address it sends from: another address on the loopback interface stands for
// another host whose datagrams reach 127.0.0.1.
class TLoopbackSender {
public:
    // Throws std::runtime_error when no socket can be had or `from` cannot be bound.
    explicit TLoopbackSender(quint16 port, const QString& from = QString());
    ~TLoopbackSender();

    TLoopbackSender(const TLoopbackSender&) = delete;
    TLoopbackSender& operator=(const TLoopbackSender&) = delete;

    // Whether the whole datagram went out.
    bool Send(const QByteArray& datagram) const;

private:
    const quint16 FPort;
    std::intptr_t FSocket = -1;
};

// One datagram to 127.0.0.1:port from a socket of its own.
bool SendLoopbackDatagram(quint16 port, const QByteArray& datagram);
