/*
 * Declares the logging category that the controller code reports under.
 */
#pragma once

#include <QLoggingCategory>

namespace tovrin {

Q_DECLARE_LOGGING_CATEGORY(lcGamepad)

} // namespace tovrin
