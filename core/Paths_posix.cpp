#include "core/Paths.h"

namespace Paths {

// Linux has no machine-wide folder that an ordinary user may write: the user's own data folder
// stands in for it.
QString SystemCommonAppDataDir() { return XdgFolder("XDG_DATA_HOME", ".local/share"); }

} // namespace Paths
