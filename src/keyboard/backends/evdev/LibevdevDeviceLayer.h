#pragma once

#include "EvdevDeviceLayer.h"

#include <functional>
#include <memory>

namespace tovrin {

// The machine's keyboards through libudev (which exist, hotplug) and libevdev (reading, grabbing,
// lights, the uinput keyboard). Which nodes are taken is evdevNodeVerdict()'s answer, asked with
// sysfs's capability bits before opening and with the node's own after: a keyboard node that also
// moves a pointer stays with the compositor, as grabbing it would freeze the pointer.
class LibevdevDeviceLayer final : public EvdevDeviceLayer
{
public:
    // Which of the keyboards udev reports to capture. Empty: every keyboard evdevNodeVerdict()
    // takes. Given: those it chooses, uinput keyboards included (a test's own keyboard).
    using Selection = std::function<bool(const EvdevDeviceInfo &)>;

    // Not a uinput device (ours, another remapper's, a test's).
    static bool physicalKeyboard(const EvdevDeviceInfo &info);
    static constexpr const char *defaultVirtualName = "Tovrin virtual keyboard";

    explicit LibevdevDeviceLayer(Selection selection = {}, QByteArray virtualName = defaultVirtualName);
    ~LibevdevDeviceLayer() override;

    bool permitted() override;
    QList<EvdevDeviceInfo> keyboards() override;
    std::unique_ptr<EvdevKeyboardDevice> open(const EvdevDeviceInfo &info) override;
    std::unique_ptr<EvdevVirtualKeyboard> createVirtualKeyboard() override;
    int hotplugFd() override;
    std::optional<Hotplug> nextHotplug() override;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace tovrin
