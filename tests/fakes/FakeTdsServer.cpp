#include "tests/fakes/FakeTdsServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <variant>

namespace {

using TBytes = std::vector<std::uint8_t>;

// Packet types of the client.
constexpr std::uint8_t kSqlBatch = 0x01;
constexpr std::uint8_t kRpc = 0x03;
constexpr std::uint8_t kAttention = 0x06;
constexpr std::uint8_t kLogin7 = 0x10;
constexpr std::uint8_t kPrelogin = 0x12;
constexpr std::uint8_t kReply = 0x04;

// Stored procedures FreeTDS calls by number: statements with a cursor (the ones that may scroll),
// prepared statements and their end.
constexpr std::uint16_t kCursorOpen = 2;
constexpr std::uint16_t kExecuteSql = 10;
constexpr std::uint16_t kPrepare = 11;
constexpr std::uint16_t kExecute = 12;
constexpr std::uint16_t kPrepExec = 13;

// Latin1_General_CI_AS, SQL Server's usual collation.
constexpr std::uint8_t kCollation[5] = {0x09, 0x04, 0xD0, 0x00, 0x34};

void PutLe16(TBytes& out, std::uint16_t value)
{
    out.push_back(std::uint8_t(value & 0xFF));
    out.push_back(std::uint8_t(value >> 8));
}

void PutLe32(TBytes& out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(std::uint8_t((value >> (8 * i)) & 0xFF));
}

void PutUcs2(TBytes& out, std::u16string_view text)
{
    for (const char16_t c : text)
        PutLe16(out, std::uint16_t(c));
}

void PutUcs2(TBytes& out, const QString& text)
{
    for (const QChar c : text)
        PutLe16(out, c.unicode());
}

// A string with its length in characters in one byte.
void PutShortText(TBytes& out, const QString& text)
{
    out.push_back(std::uint8_t(text.size()));
    PutUcs2(out, text);
}

void Append(TBytes& out, const TBytes& more) { out.insert(out.end(), more.begin(), more.end()); }

std::uint32_t Le32(const TBytes& data, std::size_t at)
{
    if (at + 4 > data.size())
        return 0;
    return std::uint32_t(data[at]) | (std::uint32_t(data[at + 1]) << 8) |
           (std::uint32_t(data[at + 2]) << 16) | (std::uint32_t(data[at + 3]) << 24);
}

std::uint16_t Le16(const TBytes& data, std::size_t at)
{
    if (at + 2 > data.size())
        return 0;
    return std::uint16_t(data[at] | (data[at + 1] << 8));
}

QString Ucs2(const TBytes& data, std::size_t at, std::size_t chars)
{
    QString text;
    for (std::size_t i = 0; i < chars && at + 2 * i + 1 < data.size(); ++i)
        text += QChar(char16_t(Le16(data, at + 2 * i)));
    return text;
}

void Send(int fd, std::uint8_t type, const TBytes& payload)
{
    TBytes packet{type, 0x01, 0, 0, 0, 0, 1, 0};
    const std::size_t length = payload.size() + 8;
    packet[2] = std::uint8_t(length >> 8);
    packet[3] = std::uint8_t(length & 0xFF);
    Append(packet, payload);
    (void)::send(fd, packet.data(), packet.size(), MSG_NOSIGNAL);
}

TBytes PreloginReply()
{
    // VERSION (6 bytes) and ENCRYPTION = not supported, then the terminator.
    TBytes reply{0x00, 0, 11, 0, 6, 0x01, 0, 17, 0, 1, 0xFF};
    const TBytes version{16, 0, 0x10, 0x00, 0, 0};
    Append(reply, version);
    reply.push_back(0x02);
    return reply;
}

// DONE, DONEPROC and DONEINPROC share their layout.
constexpr std::uint8_t kDone = 0xFD;
constexpr std::uint8_t kDoneProc = 0xFE;
constexpr std::uint8_t kDoneInProc = 0xFF;
constexpr std::uint16_t kDoneMore = 0x0001;
constexpr std::uint16_t kDoneError = 0x0002;
constexpr std::uint16_t kDoneCount = 0x0010;
constexpr std::uint16_t kDoneAttention = 0x0020;

void PutDone(TBytes& out, std::uint8_t token, std::uint16_t status, std::uint16_t command, std::uint64_t rows)
{
    out.push_back(token);
    PutLe16(out, status);
    PutLe16(out, command);
    PutLe32(out, std::uint32_t(rows & 0xFFFFFFFF));
    PutLe32(out, std::uint32_t(rows >> 32));
}

TBytes LoginRefusal(bool longLineNumber)
{
    const std::u16string_view message = TFakeTdsServer::kRefusal;
    const std::u16string_view server = u"FAKE";
    TBytes token;
    PutLe32(token, 18456);
    token.push_back(1);  // state
    token.push_back(14); // class
    PutLe16(token, std::uint16_t(message.size()));
    PutUcs2(token, message);
    token.push_back(std::uint8_t(server.size()));
    PutUcs2(token, server);
    token.push_back(0); // procedure name
    if (longLineNumber)
        PutLe32(token, 1);
    else
        PutLe16(token, 1);

    TBytes reply{0xAA};
    PutLe16(reply, std::uint16_t(token.size()));
    Append(reply, token);
    reply.push_back(kDone);
    PutLe16(reply, kDoneError);
    PutLe16(reply, 0);
    if (longLineNumber)
        PutLe32(reply, 0), PutLe32(reply, 0);
    else
        PutLe32(reply, 0);
    return reply;
}

// An ENVCHANGE token with a new and an old value of text.
void PutTextChange(TBytes& out, std::uint8_t type, const QString& now, const QString& before)
{
    TBytes change{type};
    PutShortText(change, now);
    PutShortText(change, before);
    out.push_back(0xE3);
    PutLe16(out, std::uint16_t(change.size()));
    Append(out, change);
}

TBytes LoginAcceptance(const QString& database)
{
    TBytes reply;
    PutTextChange(reply, 1, database.isEmpty() ? QStringLiteral("master") : database,
                  QStringLiteral("master"));
    PutTextChange(reply, 2, QStringLiteral("us_english"), QString());
    // The collation of the database, which FreeTDS needs to convert its single-byte texts.
    TBytes collation{7, 5};
    collation.insert(collation.end(), std::begin(kCollation), std::end(kCollation));
    collation.push_back(0);
    reply.push_back(0xE3);
    PutLe16(reply, std::uint16_t(collation.size()));
    Append(reply, collation);

    TBytes ack{1, 0x74, 0x00, 0x00, 0x04}; // SQL interface, TDS 7.4
    PutShortText(ack, QStringLiteral("Microsoft SQL Server"));
    const TBytes version{16, 0, 0x10, 0x00}; // 16.0.4096
    Append(ack, version);
    reply.push_back(0xAD);
    PutLe16(reply, std::uint16_t(ack.size()));
    Append(reply, ack);

    PutTextChange(reply, 4, QStringLiteral("4096"), QStringLiteral("4096"));
    PutDone(reply, kDone, 0, 0, 0);
    return reply;
}

// COLMETADATA and ROW tokens of a table of nvarchar columns.
void PutTable(TBytes& out, const TFakeTdsServer::TTable& table)
{
    out.push_back(0x81);
    PutLe16(out, std::uint16_t(table.Columns.size()));
    for (const QString& column : table.Columns) {
        PutLe32(out, 0);      // user type
        PutLe16(out, 0x0001); // nullable
        out.push_back(0xE7);  // NVARCHAR
        PutLe16(out, 8000);   // longest value in bytes
        out.insert(out.end(), std::begin(kCollation), std::end(kCollation));
        PutShortText(out, column);
    }
    for (const QStringList& row : table.Rows) {
        out.push_back(0xD1);
        for (qsizetype i = 0; i < table.Columns.size(); ++i) {
            const QString value = i < row.size() ? row[i] : QString();
            PutLe16(out, std::uint16_t(value.size() * 2));
            PutUcs2(out, value);
        }
    }
}

// An output parameter of type int, as the handle of a statement prepared by sp_prepare(exec).
void PutIntOutput(TBytes& out, std::uint16_t ordinal, std::int32_t value)
{
    out.push_back(0xAC);
    PutLe16(out, ordinal);
    PutShortText(out, QStringLiteral("@handle"));
    out.push_back(0x01); // output parameter
    PutLe32(out, 0);     // user type
    PutLe16(out, 0x0001);
    out.push_back(0x26); // INTN
    out.push_back(4);
    out.push_back(4);
    PutLe32(out, std::uint32_t(value));
}

// The parameters of a remote procedure call that matter here: texts and whole numbers.
using TParam = std::variant<std::monostate, QString, std::int64_t>;

struct TCall {
    std::uint16_t ProcId = 0;
    QString ProcName;
    std::vector<TParam> Params;
};

// Skips ALL_HEADERS, which every request starts with since TDS 7.2.
std::size_t AfterHeaders(const TBytes& body)
{
    const std::uint32_t length = Le32(body, 0);
    return length >= 4 && length <= body.size() ? length : 0;
}

std::optional<TParam> ReadValue(const TBytes& body, std::size_t& at)
{
    if (at >= body.size())
        return std::nullopt;
    const std::uint8_t type = body[at++];
    switch (type) {
    case 0x26: { // INTN
        at += 1;
        const std::uint8_t length = at < body.size() ? body[at++] : 0;
        if (length == 0)
            return TParam{};
        std::int64_t value = 0;
        for (std::uint8_t i = 0; i < length && at + i < body.size(); ++i)
            value |= std::int64_t(body[at + i]) << (8 * i);
        if (length == 4)
            value = std::int32_t(value);
        at += length;
        return TParam{value};
    }
    case 0xE7:   // NVARCHAR
    case 0xA7: { // VARCHAR
        const std::uint16_t longest = Le16(body, at);
        at += 2 + 5;
        QByteArray bytes;
        if (longest == 0xFFFF) { // in chunks
            const std::uint32_t low = Le32(body, at), high = Le32(body, at + 4);
            at += 8;
            if (low == 0xFFFFFFFF && high == 0xFFFFFFFF)
                return TParam{};
            for (std::uint32_t chunk = Le32(body, at); at + 4 <= body.size(); chunk = Le32(body, at)) {
                at += 4;
                if (chunk == 0)
                    break;
                bytes.append(reinterpret_cast<const char*>(body.data() + at), qsizetype(chunk));
                at += chunk;
            }
        } else {
            const std::uint16_t length = Le16(body, at);
            at += 2;
            if (length == 0xFFFF)
                return TParam{};
            bytes.append(reinterpret_cast<const char*>(body.data() + at), length);
            at += length;
        }
        if (type == 0xA7)
            return TParam{QString::fromLatin1(bytes)};
        return TParam{
            QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()), bytes.size() / 2)};
    }
    case 0x63:   // NTEXT
    case 0x23: { // TEXT
        at += 4 + 5;
        const std::uint32_t length = Le32(body, at);
        at += 4;
        if (length == 0xFFFFFFFF)
            return TParam{};
        const TBytes text(body.begin() + std::ptrdiff_t(std::min(at, body.size())),
                          body.begin() + std::ptrdiff_t(std::min(at + length, body.size())));
        at += length;
        if (type == 0x23)
            return TParam{
                QString::fromLatin1(reinterpret_cast<const char*>(text.data()), qsizetype(text.size()))};
        return TParam{Ucs2(text, 0, text.size() / 2)};
    }
    default: return std::nullopt; // not needed here: the rest of the call is left unread
    }
}

TCall ReadCall(const TBytes& body)
{
    TCall call;
    std::size_t at = AfterHeaders(body);
    const std::uint16_t nameLength = Le16(body, at);
    at += 2;
    if (nameLength == 0xFFFF) {
        call.ProcId = Le16(body, at);
        at += 2;
    } else {
        call.ProcName = Ucs2(body, at, nameLength);
        at += 2 * std::size_t(nameLength);
    }
    at += 2; // option flags
    while (at < body.size()) {
        const std::size_t nameChars = body[at];
        at += 1 + 2 * nameChars + 1; // name, status flags
        const std::optional<TParam> value = ReadValue(body, at);
        if (!value)
            break;
        call.Params.push_back(*value);
    }
    return call;
}

QString TextParam(const TCall& call, std::size_t index)
{
    if (index >= call.Params.size())
        return QString();
    const QString* text = std::get_if<QString>(&call.Params[index]);
    return text ? *text : QString();
}

} // namespace

TFakeTdsServer::TFakeTdsServer(TMode mode)
    : FMode(mode)
{
    FListen = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    if (FListen < 0 || ::bind(FListen, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(FListen, 8) != 0 ||
        ::getsockname(FListen, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("fake TDS server: cannot listen");
    FPort = ntohs(address.sin_port);
    FSilent = mode == TMode::Silent;
    FThread = std::thread([this] { Serve(); });
}

TFakeTdsServer::~TFakeTdsServer()
{
    FStop = true;
    FThread.join();
    for (std::thread& client : FClients)
        client.join();
    ::close(FListen);
}

std::vector<TFakeTdsServer::TLogin> TFakeTdsServer::Logins() const
{
    std::lock_guard lock(FLock);
    return FLogins;
}

QStringList TFakeTdsServer::Requests() const
{
    std::lock_guard lock(FLock);
    return FRequests;
}

void TFakeTdsServer::Answer(const QString& fragment, TTable table)
{
    std::lock_guard lock(FLock);
    FAnswers.emplace_back(fragment, std::move(table));
}

void TFakeTdsServer::Serve()
{
    while (!FStop) {
        pollfd wait{FListen, POLLIN, 0};
        if (::poll(&wait, 1, 50) <= 0)
            continue;
        const int client = ::accept(FListen, nullptr, nullptr);
        if (client < 0)
            continue;
        ++FAccepted;
        FClients.emplace_back([this, client] {
            if (Converse(client))
                WaitForTheEnd(); // a client that is not answered sees its connection stay open
            ::close(client);
        });
    }
}

void TFakeTdsServer::WaitForTheEnd() const
{
    while (!FStop)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// One client from its pre-login to its last request; true when it was left without an answer
// because the server went silent.
bool TFakeTdsServer::Converse(int client)
{
    for (;;) {
        if (FSilent)
            return true;
        std::uint8_t type = 0;
        TBytes body;
        if (!ReadMessage(client, type, body))
            return false;
        if (FSilent)
            return true;
        switch (type) {
        case kPrelogin: Send(client, kReply, PreloginReply()); break;
        case kLogin7: {
            const TLogin login = Record(body);
            if (FMode == TMode::Refuse) {
                Send(client, kReply, LoginRefusal(Le32(body, 4) >= 0x72090002));
                return false;
            }
            Send(client, kReply, LoginAcceptance(login.Database));
            break;
        }
        case kSqlBatch:
        case kRpc: {
            const std::optional<TBytes> reply = type == kSqlBatch ? AnswerBatch(body) : AnswerCall(body);
            if (!reply)
                return true;
            Send(client, kReply, *reply);
            break;
        }
        case kAttention: {
            TBytes reply;
            PutDone(reply, kDone, kDoneAttention, 0, 0);
            Send(client, kReply, reply);
            break;
        }
        default: return false;
        }
    }
}

TFakeTdsServer::TTable TFakeTdsServer::TableFor(const QString& text) const
{
    std::lock_guard lock(FLock);
    for (const auto& [fragment, table] : FAnswers)
        if (text.contains(fragment, Qt::CaseInsensitive))
            return table;
    return {};
}

void TFakeTdsServer::GoSilentAt(const QString& fragment)
{
    std::lock_guard lock(FLock);
    FSilenceAt = fragment;
}

bool TFakeTdsServer::Received(const QString& text)
{
    std::lock_guard lock(FLock);
    FRequests << text;
    if (!FSilenceAt.isEmpty() && text.contains(FSilenceAt, Qt::CaseInsensitive))
        FSilent = true;
    return !FSilent;
}

std::optional<std::vector<std::uint8_t>> TFakeTdsServer::AnswerBatch(const TBytes& body)
{
    const std::size_t start = AfterHeaders(body);
    const QString text = Ucs2(body, start, (body.size() - start) / 2);
    if (!Received(text))
        return std::nullopt;
    const TTable table = TableFor(text);
    TBytes reply;
    if (table.Columns.isEmpty()) {
        PutDone(reply, kDone, 0, 0, 0);
        return reply;
    }
    PutTable(reply, table);
    PutDone(reply, kDone, kDoneCount, 0xC1, table.Rows.size());
    return reply;
}

// sp_cursoropen(cursor out, statement, ...), sp_executesql(statement, ...),
// sp_prepexec(handle out, parameters, statement, ...), sp_prepare(handle out, parameters, statement,
// options), sp_execute(handle, ...) and the others (sp_unprepare), which succeed with no result.
// A cursor is opened without rows: Qt opens one for "SET QUOTED_IDENTIFIER ON" only.
std::optional<std::vector<std::uint8_t>> TFakeTdsServer::AnswerCall(const TBytes& body)
{
    const TCall call = ReadCall(body);
    QString text;
    std::optional<std::int32_t> newHandle;
    {
        std::lock_guard lock(FLock);
        switch (call.ProcId) {
        case kCursorOpen: text = TextParam(call, 1); break;
        case kExecuteSql: text = TextParam(call, 0); break;
        case kPrepare:
        case kPrepExec:
            text = TextParam(call, 2);
            newHandle = FNextHandle++;
            FPrepared[*newHandle] = text;
            break;
        case kExecute:
            if (!call.Params.empty())
                if (const auto* handle = std::get_if<std::int64_t>(&call.Params.front()))
                    text = FPrepared[std::int32_t(*handle)];
            break;
        default: break;
        }
    }
    if (!text.isEmpty() && !Received(text))
        return std::nullopt;
    TBytes reply;
    const TTable table = call.ProcId == kPrepare ? TTable{} : TableFor(text);
    if (!table.Columns.isEmpty()) {
        PutTable(reply, table);
        PutDone(reply, kDoneInProc, kDoneMore | kDoneCount, 0xC1, table.Rows.size());
    }
    reply.push_back(0x79); // return status 0
    PutLe32(reply, 0);
    if (newHandle)
        PutIntOutput(reply, 0, *newHandle);
    PutDone(reply, kDoneProc, 0, 0xE0, 0);
    return reply;
}

bool TFakeTdsServer::ReadExactly(int fd, std::uint8_t* data, std::size_t size) const
{
    std::size_t done = 0;
    while (done < size && !FStop) {
        pollfd wait{fd, POLLIN, 0};
        if (::poll(&wait, 1, 50) <= 0)
            continue;
        const ssize_t got = ::recv(fd, data + done, size - done, 0);
        if (got <= 0)
            return false;
        done += std::size_t(got);
    }
    return done == size;
}

// Reads a whole message (packets up to the one marked end-of-message).
bool TFakeTdsServer::ReadMessage(int fd, std::uint8_t& type, TBytes& body) const
{
    for (;;) {
        std::uint8_t header[8];
        if (!ReadExactly(fd, header, sizeof(header)))
            return false;
        type = header[0];
        const std::size_t length = (std::size_t(header[2]) << 8) | header[3];
        if (length < 8)
            return false;
        const std::size_t start = body.size();
        body.resize(start + length - 8);
        if (!ReadExactly(fd, body.data() + start, length - 8))
            return false;
        if (header[1] & 0x01)
            return true;
    }
}

// A string of the LOGIN7 record: offset and length (in characters) stand at `field`.
namespace {

QString LoginField(const TBytes& login, std::size_t field, bool password = false)
{
    const std::size_t offset = Le16(login, field);
    const std::size_t chars = Le16(login, field + 2);
    if (offset + chars * 2 > login.size())
        return QString();
    QString text;
    for (std::size_t i = 0; i < chars; ++i) {
        std::uint8_t low = login[offset + 2 * i];
        std::uint8_t high = login[offset + 2 * i + 1];
        if (password) {
            // Each byte was nibble-swapped, then XORed with 0xA5.
            low = std::uint8_t(((low ^ 0xA5) << 4) | ((low ^ 0xA5) >> 4));
            high = std::uint8_t(((high ^ 0xA5) << 4) | ((high ^ 0xA5) >> 4));
        }
        text += QChar(char16_t(low | (high << 8)));
    }
    return text;
}

} // namespace

TFakeTdsServer::TLogin TFakeTdsServer::Record(const TBytes& login)
{
    TLogin seen;
    seen.UserName = LoginField(login, 40);
    seen.Password = LoginField(login, 44, true);
    seen.AppName = LoginField(login, 48);
    seen.ServerName = LoginField(login, 52);
    seen.Database = LoginField(login, 68);
    std::lock_guard lock(FLock);
    FLogins.push_back(seen);
    return seen;
}
