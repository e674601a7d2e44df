#include "app/DriverOptions.h"

#include <QtGlobal>

TDriverOptions DriverOptionsFromEnvironment()
{
    TDriverOptions options;
    options.TelegramApiUrl = qEnvironmentVariable("PELORIN_TELEGRAM_API_URL");
    options.SmsApiUrl = qEnvironmentVariable("PELORIN_SMS_API_URL");
    options.OdbcDriver = qEnvironmentVariable("PELORIN_ODBC_DRIVER");
    options.Journal = true;
    return options;
}
