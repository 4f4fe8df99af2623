#pragma once

#include <QAbstractNativeEventFilter>

#include <memory>

namespace tovrin {

class X11LayoutReader;

// Key names follow the X server's layout through Qt's own xcb connection, whichever backend
// captures (the focus-only filter, or evdev on Xorg): Qt selects XKB's new-keyboard, map and
// state events there for itself, and a native event filter sees each one before Qt does.
class XcbLayoutWatch final : public QAbstractNativeEventFilter
{
public:
    // Null unless the application runs on the xcb platform with XKB.
    static std::unique_ptr<XcbLayoutWatch> forApplication();
    ~XcbLayoutWatch() override;

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

private:
    explicit XcbLayoutWatch(std::unique_ptr<X11LayoutReader> reader);
    void refresh();

    std::unique_ptr<X11LayoutReader> m_reader;
    bool m_installed = false;
};

} // namespace tovrin
