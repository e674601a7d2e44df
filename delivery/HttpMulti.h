#pragma once

#include "delivery/HttpClient.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// Many HTTP requests at once on the thread that drives them, over one libcurl multi handle: the
// connections it opens are kept alive and reused by later requests to the same host, and the
// handles of ended requests are kept for the next ones rather than made anew. Each request keeps
// its own limits (THttpTimeouts) and aborts: a stalled one ends on its own limit while the others
// go on. What a request comes to reads exactly as THttpClient::Execute's answer.
//
// Threads: one thread at a time drives it (Start, Wait, Perform, Running); Wake may be called from
// any thread at any time.
class THttpMulti {
public:
    using TId = std::uint64_t;
    struct TDone {
        TId Id = 0;
        THttpResponse Response;
    };

    THttpMulti();
    // Requests still under way are dropped unanswered.
    ~THttpMulti();

    THttpMulti(const THttpMulti&) = delete;
    THttpMulti& operator=(const THttpMulti&) = delete;

    // Whether libcurl could be set up; without it every request ends at once with a failure.
    bool Valid() const;

    // Starts `request`; its answer comes out of a later Perform under the id returned. One of
    // `aborts` (null ones left out) firing ends it (noticed by the next Perform; Wake makes that
    // prompt).
    TId Start(const THttpRequest& request, const THttpTimeouts& timeouts, THttpAborts aborts = {});
    TId Start(const THttpRequest& request, const THttpTimeouts& timeouts,
              const std::vector<const THttpAbort*>& aborts);
    // Moves the requests on and returns those that ended, each once.
    std::vector<TDone> Perform();
    // Blocks until a request has something to do, one of their limits falls due, Wake is called
    // or `limit` has passed. Says whether Wake was called since the last Wait.
    bool Wait(std::chrono::milliseconds limit);
    // Ends a Wait under way at once, or the next one when none is.
    void Wake();

    // Requests started and not yet returned by Perform.
    std::size_t Running() const;
    // Easy handles kept for the next requests.
    std::size_t Pooled() const;

private:
    struct TImpl;
    const std::unique_ptr<TImpl> FImpl;
};
