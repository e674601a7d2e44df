#pragma once

#include "core/BotTypes.h"

#include <QString>

// The texts the log grid shows for a report's source and kind.

// The SMS gateway's name as the window shows it: group caption, account-key label, source column.
QString SmsGatewayName();

QString TobjText(Tobj obj);
QString TStatusText(TStatus status);
