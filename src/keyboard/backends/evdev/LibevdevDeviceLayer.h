#pragma once

#include "EvdevDeviceLayer.h"

#include <functional>
#include <memory>

namespace tovrin {

// The machine's keyboards through libudev (which exist, hotplug) and libevdev (reading, grabbing,
// lights, the uinput keyboard). Only keyboards that are nothing else are taken: a keyboard node
// that also moves a pointer (some wireless combos) stays with the compositor, as grabbing it would
// freeze the pointer.
class LibevdevDeviceLayer final : public EvdevDeviceLayer
{
public:
    // Which of the keyboards udev reports to capture.
    using Selection = std::function<bool(const EvdevDeviceInfo &)>;

    // Keyboards with hardware behind them: virtual ones (ours, another remapper's, a test's)
    // are left alone.
    static bool physicalKeyboard(const EvdevDeviceInfo &info);
    static constexpr const char *defaultVirtualName = "Tovrin virtual keyboard";

    explicit LibevdevDeviceLayer(Selection selection = physicalKeyboard, QByteArray virtualName = defaultVirtualName);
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
