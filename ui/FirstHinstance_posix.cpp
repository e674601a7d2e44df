#include "ui/FirstHinstance.h"

#include <QCryptographicHash>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>

#include <unistd.h>

#include <utility>

// The marker is a local socket in the abstract namespace: the kernel removes the name with the
// last descriptor, so a copy that was killed leaves no file or shared block behind. The name holds
// the user id, so the copies of different users do not see each other.
struct TFirstHinstance::TImpl {
    std::unique_ptr<QLocalServer> Server;
    std::function<void()> Activate;
};

namespace {

constexpr int kConnectTimeoutMs = 1000;
constexpr int kAnswerTimeoutMs = 800;
// An abstract socket name has at most 107 bytes.
constexpr qsizetype kMaxKeyBytes = 64;

QString MarkerName(int Mode, const std::filesystem::path& AppPath)
{
    const QString key = QFile::decodeName(Mode == 0 ? AppPath.c_str() : AppPath.filename().c_str());
    QByteArray keyBytes = key.toUtf8();
    if (keyBytes.size() > kMaxKeyBytes)
        keyBytes = QCryptographicHash::hash(keyBytes, QCryptographicHash::Sha256).toHex();
    return QStringLiteral("KestravaPelorin-%1-%2").arg(getuid()).arg(QString::fromUtf8(keyBytes));
}

// Asks the copy that holds the marker to show its window; true when one answered the call.
bool AskFirstCopy(const QString& name)
{
    QLocalSocket socket;
    socket.setSocketOptions(QLocalSocket::AbstractNamespaceOption);
    socket.connectToServer(name);
    if (!socket.waitForConnected(kConnectTimeoutMs))
        return false;
    socket.write("show\n");
    socket.waitForBytesWritten(kConnectTimeoutMs);
    // The first copy answers once it has raised its window; a busy one still counts as running.
    socket.waitForReadyRead(kAnswerTimeoutMs);
    socket.disconnectFromServer();
    return true;
}

} // namespace

TFirstHinstance::TFirstHinstance()
    : FImpl(std::make_unique<TImpl>())
{
}

TFirstHinstance::~TFirstHinstance() = default;

bool TFirstHinstance::ActivatePrevInstance(int Mode, const std::filesystem::path& AppPath)
{
    if (Mode != 0 && Mode != 1)
        return false;
    const QString name = MarkerName(Mode, AppPath);
    if (AskFirstCopy(name))
        return true;

    auto server = std::make_unique<QLocalServer>();
    server->setSocketOptions(QLocalServer::AbstractNamespaceOption);
    if (!server->listen(name)) {
        // Another copy took the name between our call and our listen: it is the first one.
        if (server->serverError() == QAbstractSocket::AddressInUseError && AskFirstCopy(name))
            return true;
        return false; // no marker: run as the first copy
    }
    TImpl* const impl = FImpl.get();
    QObject::connect(server.get(), &QLocalServer::newConnection, server.get(), [impl] {
        while (QLocalSocket* socket = impl->Server->nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            if (impl->Activate)
                impl->Activate();
            socket->write("ok\n");
            socket->flush();
            socket->disconnectFromServer();
        }
    });
    FImpl->Server = std::move(server);
    return false;
}

void TFirstHinstance::SetMainWindow(void*, std::function<void()> Activate)
{
    FImpl->Activate = std::move(Activate);
}
