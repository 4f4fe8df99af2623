#include "KeyboardLog.h"

namespace tovrin {

Q_LOGGING_CATEGORY(lcKeyboard, "com.ostrelle.tovrin.keyboard", QtInfoMsg)

} // namespace tovrin
