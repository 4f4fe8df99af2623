#include "CapturePolicy.h"

#include "KeyMap.h"
#include "KeyNames.h"

#include <algorithm>

namespace tovrin {

CapturePolicy CapturePolicy::of(const KeyMap &keymap, bool capturing, bool recording)
{
    CapturePolicy policy;
    policy.capturing = capturing;
    policy.recording = recording;
    policy.toggleKey = keymap.toggleKey();
    policy.toggleModifiers = keymap.toggleModifiers();
    const auto &bindings = keymap.playing();
    for (auto it = bindings.cbegin(); it != bindings.cend(); ++it) {
        if (!KeyNames::modifierFlag(it.key()))
            policy.mappedKeys.append(it.key());
    }
    std::sort(policy.mappedKeys.begin(), policy.mappedKeys.end());
    return policy;
}

bool CapturePolicy::isMapped(quint16 keyCode) const
{
    return std::binary_search(mappedKeys.cbegin(), mappedKeys.cend(), keyCode);
}

} // namespace tovrin
