#pragma once

#include "app/AppModel.h"

#include <QtQml/qqmlregistration.h>

namespace tovrin {

// The services the views bind to directly, registered so that qmlcachegen knows their
// properties; only the application model creates them.

struct AppModelForeign
{
    Q_GADGET
    QML_FOREIGN(tovrin::AppModel)
    QML_NAMED_ELEMENT(AppModel)
    QML_UNCREATABLE("the application creates it")
};

struct ConsoleFrontForeign
{
    Q_GADGET
    QML_FOREIGN(tovrin::ConsoleFront)
    QML_NAMED_ELEMENT(ConsoleFront)
    QML_UNCREATABLE("the application model owns it")
};

struct GameFrontForeign
{
    Q_GADGET
    QML_FOREIGN(tovrin::GameFront)
    QML_NAMED_ELEMENT(GameFront)
    QML_UNCREATABLE("the application model owns it")
};

struct ScreenFrontForeign
{
    Q_GADGET
    QML_FOREIGN(tovrin::ScreenFront)
    QML_NAMED_ELEMENT(ScreenFront)
    QML_UNCREATABLE("the application model owns it")
};

struct KnownConsolesForeign
{
    Q_GADGET
    QML_FOREIGN(tovrin::KnownConsoles)
    QML_NAMED_ELEMENT(KnownConsoles)
    QML_UNCREATABLE("the application model owns it")
};

struct LinkHealthForeign
{
    Q_GADGET
    QML_FOREIGN(tovrin::LinkHealth)
    QML_NAMED_ELEMENT(LinkHealth)
    QML_UNCREATABLE("the application model owns it")
};

struct LinkDiagnosisForeign
{
    Q_GADGET
    QML_FOREIGN(tovrin::LinkDiagnosis)
    QML_NAMED_ELEMENT(LinkDiagnosis)
    QML_UNCREATABLE("the application model owns it")
};

struct PhoneDoctorForeign
{
    Q_GADGET
    QML_FOREIGN(tovrin::PhoneDoctor)
    QML_NAMED_ELEMENT(PhoneDoctor)
    QML_UNCREATABLE("the application model owns it")
};

struct KeyboardCaptureForeign
{
    Q_GADGET
    QML_FOREIGN(tovrin::KeyboardCapture)
    QML_NAMED_ELEMENT(KeyboardCapture)
    QML_UNCREATABLE("the application model owns it")
};

struct MacroLibraryForeign
{
    Q_GADGET
    QML_FOREIGN(tovrin::MacroLibrary)
    QML_NAMED_ELEMENT(MacroLibrary)
    QML_UNCREATABLE("the application model owns it")
};

struct KeyMapForeign
{
    Q_GADGET
    QML_FOREIGN(tovrin::KeyMap)
    QML_NAMED_ELEMENT(KeyMap)
    QML_UNCREATABLE("the application model owns it")
};

struct PhoneFrontForeign
{
    Q_GADGET
    QML_FOREIGN(tovrin::PhoneFront)
    QML_NAMED_ELEMENT(PhoneFront)
    QML_UNCREATABLE("the application model owns it")
};

struct GamepadFrontForeign
{
    Q_GADGET
    QML_FOREIGN(tovrin::GamepadFront)
    QML_NAMED_ELEMENT(GamepadFront)
    QML_UNCREATABLE("the application model owns it")
};

struct InputServiceForeign
{
    Q_GADGET
    QML_FOREIGN(tovrin::InputService)
    QML_NAMED_ELEMENT(InputService)
    QML_UNCREATABLE("every source of input is one; the application model owns them")
};

struct KeyboardPermissionForeign
{
    Q_GADGET
    QML_FOREIGN(tovrin::KeyboardPermission)
    QML_NAMED_ELEMENT(KeyboardPermission)
    QML_UNCREATABLE("the application model owns it")
};

struct LinkAttemptForeign
{
    Q_GADGET
    QML_FOREIGN(tovrin::LinkAttempt)
    QML_NAMED_ELEMENT(LinkAttempt)
    QML_UNCREATABLE("the application model owns it")
};

struct PadFrontForeign
{
    Q_GADGET
    QML_FOREIGN(tovrin::PadFront)
    QML_NAMED_ELEMENT(PadFront)
    QML_UNCREATABLE("the application model owns it")
};

struct ConsoleStatusForeign
{
    Q_GADGET
    QML_FOREIGN(tovrin::ConsoleStatus)
    QML_VALUE_TYPE(consoleStatus)
};

struct PadButtonSetForeign
{
    Q_GADGET
    QML_FOREIGN(tovrin::PadButtonSet)
    QML_VALUE_TYPE(padButtonSet)
};

struct StickPointForeign
{
    Q_GADGET
    QML_FOREIGN(tovrin::StickPoint)
    QML_VALUE_TYPE(stickPoint)
};

struct PadSticksForeign
{
    Q_GADGET
    QML_FOREIGN(tovrin::PadSticks)
    QML_VALUE_TYPE(padSticks)
};

} // namespace tovrin
