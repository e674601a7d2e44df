#include "ui/HeadlessRunner.h"

#include "core/BotDriver.h"
#include "ui/HeadlessStop.h"

#include <QDateTime>

#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>

namespace {

QString EscapeReportText(const QString& text)
{
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'\\': escaped += QLatin1String("\\\\"); break;
        case u'\t': escaped += QLatin1String("\\t"); break;
        case u'\r': escaped += QLatin1String("\\r"); break;
        case u'\n': escaped += QLatin1String("\\n"); break;
        default: escaped += c;
        }
    }
    return escaped;
}

void PrintError(const char* what)
{
    std::fprintf(stderr, "KestravaPelorin: %s\n", what);
    std::fflush(stderr);
}

} // namespace

QString THeadlessRunner::FormatReport(const QDateTime& at, Tobj obj, TStatus status, const QString& text)
{
    return at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) + QLatin1Char('\t') + TobjName(obj) +
           QLatin1Char('\t') + TStatusName(status) + QLatin1Char('\t') + EscapeReportText(text);
}

int THeadlessRunner::Run(const QString& appPath, const TOptions& options)
{
    HeadlessStop::Intercept();

    auto printLock = std::make_shared<std::mutex>();
    const TLogState sink = [printLock](Tobj obj, TStatus status, QString text) {
        const QByteArray line = FormatReport(QDateTime::currentDateTime(), obj, status, text).toUtf8() + '\n';
        std::lock_guard lock(*printLock);
        std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
        std::fflush(stdout);
    };

    std::unique_ptr<TKvBotDriver> driver;
    try {
        driver = std::make_unique<TKvBotDriver>(appPath);
        driver->SetLogUdp(options.LogUdp);
        driver->SetLogTg(options.LogTg);
        driver->SetLogBd(options.LogBd);
        driver->SetLogSmsRu(options.LogSmsRu);
        driver->SetLogState(sink);
        driver->Init();
        // Start the channels saved as on, as the main window does when it opens.
        if (driver->TgEn())
            driver->SetTgEn(true);
        if (driver->SmsRuEn())
            driver->SetSmsRuEn(true);
    } catch (const std::exception& error) {
        PrintError(error.what());
        return 1;
    }

    HeadlessStop::Wait();

    try {
        driver->Destroy();
    } catch (const std::exception& error) {
        PrintError(error.what());
        return 1;
    }
    return 0;
}
