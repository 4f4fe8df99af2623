#include "ControllerState.h"

using namespace Qt::StringLiterals;

namespace tovrin::sim {

std::optional<int> ControllerState::buttonIndex(QByteArrayView name)
{
    for (std::size_t i = 0; i < buttonNames.size(); ++i) {
        if (name == QByteArrayView(buttonNames[i].data(), buttonNames[i].size()))
            return static_cast<int>(i);
    }
    return std::nullopt;
}

bool ControllerState::isHeld(QLatin1StringView name) const
{
    const auto index = buttonIndex(QByteArrayView(name.data(), name.size()));
    return index && (buttons & (quint32 {1} << *index)) != 0;
}

QStringList ControllerState::heldButtons() const
{
    QStringList names;
    for (std::size_t i = 0; i < buttonNames.size(); ++i) {
        if (buttons & (quint32 {1} << i))
            names.append(buttonNames[i]);
    }
    names.sort();
    return names;
}

QString ControllerState::describe() const
{
    const QStringList held = heldButtons();
    return (attached ? u"attached"_s : u"detached"_s) % u" held="_s % (held.isEmpty() ? u"-"_s : held.join(u','))
        % u" L=("_s % QString::number(leftX) % u',' % QString::number(leftY) % u") R=("_s % QString::number(rightX)
        % u',' % QString::number(rightY) % u')';
}

} // namespace tovrin::sim
