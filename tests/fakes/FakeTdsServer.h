#pragma once

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// A stand-in for SQL Server on 127.0.0.1 that speaks just enough TDS 7.4 for unixODBC and FreeTDS:
// it answers the pre-login (no encryption) and decodes the LOGIN7 record (user, password,
// database, server name). What it does then depends on its mode:
// - Refuse: refuses the login with SQL Server's error 18456;
// - Accept: accepts the login and answers every request (SQL batch or remote procedure call, the
//   way FreeTDS sends prepared statements) with the table given for it by Answer, or with an empty
//   success; GoSilent turns it into a black hole at any moment;
// - Silent: a server gone wrong from the start, which accepts every connection and never answers.
// A black hole keeps its connections open, reads nothing and answers nothing until it ends.
class TFakeTdsServer {
public:
    enum class TMode { Refuse, Accept, Silent };

    struct TLogin {
        QString UserName;
        QString Password;
        QString Database;
        QString ServerName;
        QString AppName;
    };

    // A result of text columns; every value travels as nvarchar, which the client converts.
    struct TTable {
        QStringList Columns;
        std::vector<QStringList> Rows;
    };

    explicit TFakeTdsServer(TMode mode = TMode::Refuse);
    ~TFakeTdsServer();

    TFakeTdsServer(const TFakeTdsServer&) = delete;
    TFakeTdsServer& operator=(const TFakeTdsServer&) = delete;

    quint16 Port() const { return FPort; }
    // Connections accepted so far.
    int Accepted() const { return FAccepted; }
    std::vector<TLogin> Logins() const;
    // Texts of the requests answered so far, in order: the statement of a batch or of a prepared
    // statement's call.
    QStringList Requests() const;

    // A request whose text contains `fragment` is answered with `table` from now on (the first
    // fragment given that matches wins).
    void Answer(const QString& fragment, TTable table);
    // From now on no connection, open or new, gets an answer.
    void GoSilent() { FSilent = true; }
    // The first request whose text contains `fragment` gets no answer, and nothing after it does:
    // the client is known to be waiting inside that request.
    void GoSilentAt(const QString& fragment);

    static constexpr const char16_t* kRefusal = u"Login failed for user 'kv_reader'.";

private:
    using TBytes = std::vector<std::uint8_t>;

    void Serve();
    bool Converse(int client);
    bool ReadMessage(int fd, std::uint8_t& type, TBytes& body) const;
    bool ReadExactly(int fd, std::uint8_t* data, std::size_t size) const;
    void WaitForTheEnd() const;
    TLogin Record(const TBytes& login);
    // Records a request; false when it turned the server silent.
    bool Received(const QString& text);
    // The reply to a request; none when the server is silent from it on.
    std::optional<TBytes> AnswerBatch(const TBytes& body);
    std::optional<TBytes> AnswerCall(const TBytes& body);
    TTable TableFor(const QString& text) const;

    const TMode FMode;
    int FListen = -1;
    quint16 FPort = 0;
    std::atomic<int> FAccepted{0};
    std::atomic<bool> FSilent{false};
    std::atomic<bool> FStop{false};
    mutable std::mutex FLock;
    std::vector<TLogin> FLogins;
    QStringList FRequests;
    std::vector<std::pair<QString, TTable>> FAnswers;
    QString FSilenceAt;
    std::map<std::int32_t, QString> FPrepared; // handle -> statement text
    std::int32_t FNextHandle = 1;
    std::vector<std::thread> FClients; // touched by the accepting thread and the destructor only
    std::thread FThread;
};
