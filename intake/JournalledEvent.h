#pragma once

#include "core/BotTypes.h"
#include "core/IJournal.h"

#include <QString>

#include <optional>

// The forms in which events are journalled. A datagram is kept as it came; an event read from the
// database log has no datagram, so it is kept as a JSON object of every field of the record, which
// gives it back exactly (the datagram form would lose its numeric fields and subtype number).

QString LoggedEventText(const TMes& mes);

// The event a journal entry holds, marked with its entry, its time of arrival and whether its
// extra recipients were served; nullopt when the text does not give one back.
std::optional<TMes> EventFromJournal(const IJournal::TEvent& event);
