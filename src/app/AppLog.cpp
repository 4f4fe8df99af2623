/*
 * Holds the single definition of the category that qCDebug and qCWarning name.
 */
#include "AppLog.h"

namespace tovrin {

Q_LOGGING_CATEGORY(lcApp, "com.ostrelle.tovrin.app", QtInfoMsg)

} // namespace tovrin
