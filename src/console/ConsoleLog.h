#pragma once

#include <QLoggingCategory>

namespace tovrin {

// com.ostrelle.tovrin.console: warnings and info on by default, debug off (docs/develop.md, Logs).
Q_DECLARE_LOGGING_CATEGORY(lcConsole)

} // namespace tovrin
