#pragma once

#include <QLoggingCategory>

namespace tovrin {

// com.ostrelle.tovrin.app: warnings and info on by default, debug off (docs/develop.md, Logs).
Q_DECLARE_LOGGING_CATEGORY(lcApp)

} // namespace tovrin
