#pragma once

#include "core/BotTypes.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class TConnectionManager;

// One row of the event log: its _id and the event it holds, ids as the database reads them
// ("{UPPER-CASE}").
struct TEventLogRow {
    std::int64_t Id = 0;
    TMes Mes;
};

// Why a read of the event log gave nothing.
struct TEventLogFailure {
    // The database is out of reach: its connection manager has reported the outage already.
    bool Outage = false;
    // The failure as the operator reads it ("<Kind> <Message>"); empty for an outage.
    QString Text;
};

struct TEventLogStart {
    std::int64_t NewestId = 0; // 0 for an empty log
    std::optional<TEventLogFailure> Failure;
};

struct TEventLogRows {
    std::vector<TEventLogRow> Rows; // oldest first
    std::optional<TEventLogFailure> Failure;
};

// The access-control database's event log as its poller reads it: the newest id when it starts,
// then the rows after the last one it handled. Each read runs on the calling thread's kept
// connection, once more on a fresh one after a lost link, and is given up as soon as `cancelled`
// says so. Nothing throws: a failure comes back with the result.
//
// Threads: any; the manager must outlive the object.
class TEventLog {
public:
    using TCancelled = std::function<bool()>;

    explicit TEventLog(const TConnectionManager& manager);

    TEventLogStart NewestId(const TCancelled& cancelled) const;
    TEventLogRows RowsAfter(std::int64_t lastId, const TCancelled& cancelled) const;

private:
    const TConnectionManager& FManager;
};
