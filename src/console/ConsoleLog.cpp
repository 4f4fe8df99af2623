#include "ConsoleLog.h"

namespace tovrin {

Q_LOGGING_CATEGORY(lcConsole, "com.ostrelle.tovrin.console", QtInfoMsg)

} // namespace tovrin
