/*
 * Ties action names to calls on an AppActions object. trigger() looks a name up in the table and
 * runs its entry, and names() lists the same table, so the two can't disagree. Linking, capture
 * and reset go on to the model or its keyboard; show() and quit() call the functions given to the
 * constructor.
 */
#include "AppActions.h"

#include "AppModel.h"

#include <array>
#include <utility>

namespace tovrin {

namespace {

using Action = void (*)(AppActions &);

// The lambdas capture nothing, so they convert to plain function pointers, and the object to act
// on arrives as the argument. An entry added here is at once listed and triggerable.
const std::array<std::pair<QLatin1StringView, Action>, 6> actions {{
    {QLatin1StringView("link"), [](AppActions &a) { a.setLinked(true); }},
    {QLatin1StringView("unlink"), [](AppActions &a) { a.setLinked(false); }},
    {QLatin1StringView("toggle-capture"), [](AppActions &a) { a.toggleCapture(); }},
    {QLatin1StringView("reset"), [](AppActions &a) { a.reset(); }},
    {QLatin1StringView("show"), [](AppActions &a) { a.show(); }},
    {QLatin1StringView("quit"), [](AppActions &a) { a.quit(); }},
}};

} // namespace

AppActions::AppActions(AppModel &model, std::function<void()> showWindow, std::function<void()> quit)
    : m_model(model), m_showWindow(std::move(showWindow)), m_quit(std::move(quit))
{ }

QStringList AppActions::names()
{
    QStringList all;
    for (const auto &[name, action] : actions)
        all << name;
    return all;
}

bool AppActions::trigger(QStringView name)
{
    for (const auto &[known, action] : actions) {
        if (name == known) {
            action(*this);
            return true;
        }
    }
    return false;
}

void AppActions::setLinked(bool on)
{
    m_model.setLinked(on);
}

void AppActions::setCapturing(bool on)
{
    m_model.keyboard()->setCapturing(on);
}

void AppActions::toggleCapture()
{
    setCapturing(!m_model.keyboard()->capturing());
}

void AppActions::reset()
{
    m_model.resetController();
}

void AppActions::show()
{
    m_showWindow();
}

void AppActions::quit()
{
    m_quit();
}

} // namespace tovrin
