#include "PhoneLog.h"

namespace tovrin {

Q_LOGGING_CATEGORY(lcPhone, "com.ostrelle.tovrin.phone", QtInfoMsg)

} // namespace tovrin
