#include "tests/fakes/FakeSmsGateway.h"

#include "tests/fakes/FakeHttpServer.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

QByteArray Json(const QJsonObject& object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); }

QByteArray Refusal(int code, const QString& text)
{
    return Json(QJsonObject{{QStringLiteral("status"), QStringLiteral("ERROR")},
                            {QStringLiteral("status_code"), code},
                            {QStringLiteral("status_text"), text}});
}

// The balance goes into the body as written, so that it keeps its two decimals.
QByteArray Accepted(const QByteArray& members)
{
    return QByteArrayLiteral(R"({"status":"OK","status_code":100,)") + members +
           QByteArrayLiteral(R"("balance":)") + TFakeSmsGateway::kBalance + '}';
}

} // namespace

QString TFakeSmsGateway::TRequest::Field(const QString& name) const
{
    for (const auto& [key, value] : Fields)
        if (key == name)
            return value;
    return QString();
}

TFakeSmsGateway::TFakeSmsGateway()
    : TFakeSmsGateway(QString(), TObserver())
{
}

TFakeSmsGateway::TFakeSmsGateway(const QString& key, TObserver observer)
    : FKey(key)
    , FObserver(std::move(observer))
{
    FServer = std::make_unique<TFakeHttpServer>([this](const TFakeHttpServer::TRequest& in) {
        TRequest request{in.Path, in.ContentType, in.Fields, in.Body, false};
        request.Authorised = FKey.isEmpty() || request.Field(QStringLiteral("api_id")) == FKey;
        if (FObserver) {
            FObserver(request);
        } else {
            {
                std::lock_guard lock(FLock);
                FRequests.push_back(request);
            }
            FChanged.notify_all();
        }
        const auto [status, body] = Answer(request);
        return TFakeHttpServer::TResponse{status, body};
    });
}

TFakeSmsGateway::~TFakeSmsGateway()
{
    {
        std::lock_guard lock(FLock);
        FClosing = true;
    }
    FChanged.notify_all();
    FServer.reset();
}

QString TFakeSmsGateway::BaseUrl() const { return FServer->BaseUrl(); }

void TFakeSmsGateway::QueueReply(int httpStatus, const QByteArray& body)
{
    std::lock_guard lock(FLock);
    FProgrammed.emplace_back(httpStatus, body);
}

void TFakeSmsGateway::SetSilent(bool silent)
{
    {
        std::lock_guard lock(FLock);
        FSilent = silent;
    }
    FChanged.notify_all();
}

std::vector<TFakeSmsGateway::TRequest> TFakeSmsGateway::Requests() const
{
    std::lock_guard lock(FLock);
    return FRequests;
}

bool TFakeSmsGateway::WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(FLock);
    return FChanged.wait_for(lock, timeout, [&] { return FRequests.size() >= count; });
}

std::pair<int, QByteArray> TFakeSmsGateway::Answer(const TRequest& request)
{
    {
        std::unique_lock lock(FLock);
        // Bounded, so that a forgotten silence cannot hang a test run.
        FChanged.wait_for(lock, std::chrono::seconds(30), [this] { return !FSilent || FClosing; });
        if (!FProgrammed.empty()) {
            auto reply = FProgrammed.front();
            FProgrammed.pop_front();
            return reply;
        }
    }
    return DefaultAnswer(request);
}

std::pair<int, QByteArray> TFakeSmsGateway::DefaultAnswer(const TRequest& request)
{
    if (request.Path != QLatin1String("/my/balance") && request.Path != QLatin1String("/sms/send"))
        return {404, Refusal(404, QStringLiteral("Not Found"))};
    if (!request.Authorised)
        return {200, Refusal(200, QStringLiteral("Неправильный api_id"))};
    if (request.Path == QLatin1String("/my/balance"))
        return {200, Accepted(QByteArray())};
    const QString to = request.Field(QStringLiteral("to"));
    if (to.isEmpty())
        return {200, Refusal(202, QStringLiteral("Неправильно указан номер телефона получателя"))};
    if (request.Field(QStringLiteral("msg")).isEmpty())
        return {200, Refusal(205, QStringLiteral("Сообщение не может быть пустым"))};
    const QJsonObject sms{{to, QJsonObject{{QStringLiteral("status"), QStringLiteral("OK")},
                                           {QStringLiteral("status_code"), 100}}}};
    return {200, Accepted(R"("sms":)" + Json(sms) + ',')};
}
