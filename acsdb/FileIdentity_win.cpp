#include "acsdb/FileIdentity.h"

namespace FileIdentity {

std::optional<std::pair<quint64, quint64>> Of(const QString&) { return std::nullopt; }

} // namespace FileIdentity
