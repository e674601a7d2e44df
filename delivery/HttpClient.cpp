#include "delivery/HttpClient.h"

#include "delivery/HttpMulti.h"

#include <QUrl>

#include <algorithm>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Longest single wait of a request; libcurl wakes it earlier for its own timers and I/O. It is also
// how soon an abort is noticed.
constexpr std::chrono::milliseconds kMaxPoll{100};

// A multi handle for one request at a time. The multi handle keeps the connection cache, so
// requests made one after another through the same pair reuse their connection; its easy handle
// is set up once and kept between requests.
struct TCurlPair {
    THttpMulti Multi;
    std::thread::id LastThread; // the thread of the pair's last request
};

} // namespace

// The client's pairs: the free ones, and how many are out with a request. A request takes the pair
// its thread used last if that one is free, else the one given back longest ago (the likeliest to
// be of a thread that is gone or idle, rather than of one about to send again), else a new one, and
// gives it back when it ends; a request started from within another on the same thread simply gets
// another pair. All of a client's requests go to one service, so whichever pair a request gets,
// its kept connection serves it.
struct THttpClient::TPairs {
    mutable std::mutex Lock;
    std::vector<std::unique_ptr<TCurlPair>> Free; // in the order they were given back
    std::size_t Out = 0;

    std::unique_ptr<TCurlPair> Take()
    {
        const std::thread::id self = std::this_thread::get_id();
        std::unique_ptr<TCurlPair> pair;
        {
            std::lock_guard lock(Lock);
            ++Out;
            if (!Free.empty()) {
                auto chosen = std::find_if(Free.begin(), Free.end(),
                                           [self](const auto& free) { return free->LastThread == self; });
                if (chosen == Free.end())
                    chosen = Free.begin();
                pair = std::move(*chosen);
                Free.erase(chosen);
            }
        }
        // Made outside the lock: the first one costs libcurl's start.
        if (!pair)
            pair = std::make_unique<TCurlPair>();
        pair->LastThread = self;
        return pair;
    }

    void GiveBack(std::unique_ptr<TCurlPair> pair)
    {
        {
            std::lock_guard lock(Lock);
            --Out;
            if (pair->Multi.Valid() && Free.size() < kMaxFreePairs)
                Free.push_back(std::move(pair));
        }
        // A pair not kept is freed here, outside the lock: closing its connections takes a moment.
    }
};

THttpRequest THttpRequest::FormPost(const QString& url, std::vector<THttpFormField> fields)
{
    THttpRequest request;
    request.Url = url;
    request.Body = TBody::Form;
    request.Form = std::move(fields);
    return request;
}

THttpRequest THttpRequest::JsonPost(const QString& url, const QByteArray& json)
{
    THttpRequest request;
    request.Url = url;
    request.Body = TBody::Json;
    request.Json = json;
    return request;
}

THttpRequest THttpRequest::MultipartPost(const QString& url, std::vector<THttpPart> parts)
{
    THttpRequest request;
    request.Url = url;
    request.Body = TBody::Multipart;
    request.Parts = std::move(parts);
    return request;
}

THttpClient::THttpClient(THttpTimeouts timeouts)
    : FTimeouts(timeouts)
    , FPairs(std::make_unique<TPairs>())
{
}

THttpClient::~THttpClient() = default;

std::size_t THttpClient::Pairs() const
{
    std::lock_guard lock(FPairs->Lock);
    return FPairs->Free.size() + FPairs->Out;
}

QByteArray THttpClient::FormEncode(const std::vector<THttpFormField>& fields)
{
    QByteArray encoded;
    for (const THttpFormField& field : fields) {
        if (!encoded.isEmpty())
            encoded += '&';
        encoded += QUrl::toPercentEncoding(field.Name) + '=' + QUrl::toPercentEncoding(field.Value);
    }
    return encoded;
}

THttpResponse THttpClient::Execute(const THttpRequest& request, THttpAborts aborts) const
{
    // The pair goes back on every way out of here.
    struct TLease {
        TPairs& Pairs;
        std::unique_ptr<TCurlPair> Pair;
        ~TLease() { Pairs.GiveBack(std::move(Pair)); }
    } lease{*FPairs, FPairs->Take()};
    THttpMulti& multi = lease.Pair->Multi;
    multi.Start(request, FTimeouts, aborts);
    for (;;) {
        std::vector<THttpMulti::TDone> done = multi.Perform();
        if (!done.empty())
            return std::move(done.front().Response);
        multi.Wait(kMaxPoll);
    }
}
