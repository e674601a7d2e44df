/*
 * Builds the program's driver options from environment variables. The three service locations are
 * copied as given, so an unset variable leaves them empty. The journal is always switched on, and
 * joined Telegram messages follow an on/off switch.
 */
#include "app/DriverOptions.h"

#include <QStringList>
#include <QtGlobal>

namespace {

// An unset or empty variable leaves the default; a word of "no" turns the option off.
bool SwitchFromEnvironment(const char* name, bool fallback)
{
    const QString value = qEnvironmentVariable(name).trimmed().toLower();
    if (value.isEmpty())
        return fallback;
    static const QStringList kOff{QStringLiteral("0"), QStringLiteral("off"), QStringLiteral("no"),
                                  QStringLiteral("false")};
    // The value is trimmed and lower-cased first, so " OFF " turns the option off, while any other
    // non-empty value, such as "yes" or "2", leaves it on.
    return !kOff.contains(value);
}

} // namespace

TDriverOptions DriverOptionsFromEnvironment()
{
    TDriverOptions options;
    options.TelegramApiUrl = qEnvironmentVariable("PELORIN_TELEGRAM_API_URL");
    options.SmsApiUrl = qEnvironmentVariable("PELORIN_SMS_API_URL");
    options.OdbcDriver = qEnvironmentVariable("PELORIN_ODBC_DRIVER");
    options.Journal = true;
    options.TgJoinMessages = SwitchFromEnvironment("PELORIN_TG_JOIN_MESSAGES", options.TgJoinMessages);
    return options;
}
