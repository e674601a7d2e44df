#pragma once

#include "app/BotDriver.h"
#include "tests/fakes/ReportRecorder.h"

#include <QString>

#include <memory>

// The driver as tests build it. A test that uses it links the driver (pelorin).

// Driver options with the UDP listener on any free port, so that test programs run side by side
// and beside a program that holds the real port.
inline TDriverOptions AnyFreePort(TDriverOptions options = TDriverOptions())
{
    options.UdpPort = 0;
    return options;
}

// A driver on any free port whose reports go to `reports`, which must outlive it. Whatever stands
// for the application data folder (TTempAppData, TDemoInstallation) is set up before.
inline std::unique_ptr<TKvBotDriver>
MakeTestDriver(TDriverOptions options, TReportRecorder& reports,
               const QString& appPath = QStringLiteral("KestravaPelorin"))
{
    auto driver = std::make_unique<TKvBotDriver>(appPath, AnyFreePort(std::move(options)));
    driver->SetLogState(reports.Sink());
    return driver;
}
