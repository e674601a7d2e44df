#pragma once

#include "tests/fakes/FakeHttpServer.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>

// A loopback server whose requests to "/hold" wait until the test releases them (or the server
// goes down), "/drip" answers a byte at a time, and every other request is answered at once with
// its own body. It counts the requests it holds, the most it held at once, and the client ports
// it saw (one per connection).
class THoldingServer {
public:
    THoldingServer()
        : FServer([this](const TFakeHttpServer::TRequest& request) { return Handle(request); })
    {
    }
    ~THoldingServer() { Release(); }

    QString Url(const char* path) const { return FServer.BaseUrl() + QLatin1String(path); }

    void Release()
    {
        {
            std::lock_guard lock(FLock);
            FReleased = true;
        }
        FChanged.notify_all();
    }
    int Held() const
    {
        std::lock_guard lock(FLock);
        return FHeld;
    }
    int MostHeld() const
    {
        std::lock_guard lock(FLock);
        return FMostHeld;
    }
    std::size_t Connections() const
    {
        std::lock_guard lock(FLock);
        return FPorts.size();
    }

private:
    TFakeHttpServer::TResponse Handle(const TFakeHttpServer::TRequest& request)
    {
        std::unique_lock lock(FLock);
        FPorts.insert(request.RemotePort);
        if (request.Path == QLatin1String("/drip"))
            return {200, QByteArray(1000, 'x'), "text/plain", std::chrono::milliseconds(50)};
        if (request.Path == QLatin1String("/hold")) {
            ++FHeld;
            FMostHeld = std::max(FMostHeld, FHeld);
            FChanged.wait(lock, [this] { return FReleased; });
            --FHeld;
        }
        return {200, request.Body, "text/plain"};
    }

    mutable std::mutex FLock;
    std::condition_variable FChanged;
    bool FReleased = false;
    int FHeld = 0;
    int FMostHeld = 0;
    std::set<int> FPorts;
    TFakeHttpServer FServer; // last: its handlers use the members above
};
