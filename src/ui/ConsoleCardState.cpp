#include "ConsoleCardState.h"

namespace tovrin {

namespace {

const QString zeroTitle = QStringLiteral("0000000000000000");

bool isFieldSpace(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

} // namespace

QString ConsoleCardState::text(const ConsoleStatus &status, const QString &host)
{
    switch (status.kind()) {
    case ConsoleStatus::Kind::idle:
        return tr("未连接");
    case ConsoleStatus::Kind::connecting:
        return tr("正在连接 %1…").arg(host);
    case ConsoleStatus::Kind::connected:
        return tr("已连接 %1").arg(host);
    case ConsoleStatus::Kind::unreachable:
        return status.message();
    }
    return {};
}

QString ConsoleCardState::detail(const std::optional<QString> &version, const std::optional<QString> &titleID)
{
    QStringList parts;
    if (version)
        parts << QStringLiteral("sys-botbase ") + *version;
    // The current sys-botbase answers an empty line when no game runs, older ones sixteen zeros:
    // either way there is no game to name.
    if (titleID && *titleID != zeroTitle && !titleID->isEmpty())
        parts << tr("游戏 %1").arg(*titleID);
    return parts.join(QStringLiteral(" · "));
}

QString ConsoleCardState::trimmedHost(const QString &field)
{
    qsizetype begin = 0;
    qsizetype end = field.size();
    while (begin < end && isFieldSpace(field[begin]))
        ++begin;
    while (end > begin && isFieldSpace(field[end - 1]))
        --end;
    return field.mid(begin, end - begin);
}

ConsoleCardState::ConsoleCardState(QObject *parent) : ModelState(parent)
{
    refresh();
}

void ConsoleCardState::watchModel(AppModel &model)
{
    SysBotBase *console = model.console();
    follow(console, &SysBotBase::statusChanged);
    follow(console, &SysBotBase::versionChanged);
    follow(console, &SysBotBase::titleIDChanged);
    follow(&model, &AppModel::discoveringChanged);
    follow(&model, &AppModel::discoverMessageChanged);
    // The field shows the host when the card appears and follows every later change of it.
    follow(console, &SysBotBase::hostChanged, [this] {
        setHostField(m_model->console()->host());
        refresh();
    });
    setHostField(console->host());
}

void ConsoleCardState::refresh()
{
    Shown shown;
    if (m_model) {
        const SysBotBase &console = *m_model->console();
        const ConsoleStatus status = console.status();
        shown.statusText = text(status, console.host());
        shown.connected = status.kind() == ConsoleStatus::Kind::connected;
        shown.unreachable = status.kind() == ConsoleStatus::Kind::unreachable;
        if (shown.connected)
            shown.dotColor = QStringLiteral("green");
        else if (status.kind() == ConsoleStatus::Kind::connecting)
            shown.dotColor = QStringLiteral("yellow");
        shown.detail = detail(console.version(), console.titleID());
        shown.discoverMessage = m_model->discoverMessage().value_or(QString());
        shown.discovering = m_model->discovering();
    }
    assignAndNotify(this, m_shown, std::move(shown), &ConsoleCardState::changed);
}

void ConsoleCardState::setHostField(const QString &text)
{
    assignAndNotify(this, m_hostField, text, &ConsoleCardState::hostFieldChanged);
}

bool ConsoleCardState::canOpenNetworkSettings() const
{
    return m_model && m_model->opener().networkSettings().has_value();
}

void ConsoleCardState::apply()
{
    const QString host = trimmedHost(m_hostField);
    if (!m_model || host.isEmpty())
        return;
    SysBotBase &console = *m_model->console();
    if (host != console.host())
        console.setHost(host);
    else if (console.enabled())
        console.restart();
    m_model->setLinked(true);
}

void ConsoleCardState::discover()
{
    if (m_model)
        m_model->discover();
}

void ConsoleCardState::resetController()
{
    if (m_model)
        m_model->resetController();
}

void ConsoleCardState::openNetworkSettings()
{
    if (!m_model)
        return;
    if (const auto command = m_model->opener().networkSettings())
        m_model->opener().launch(command->program, command->arguments);
}

} // namespace tovrin
