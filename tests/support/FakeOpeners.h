#pragma once

#include "app/Opener.h"

#include <QList>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace tovrin::test {

// Opens nothing: tests never start a browser, a settings program or a prompt.
class InertOpener final : public Opener
{
public:
    bool openUrl(const QUrl &) override { return false; }
    bool launch(const QString &, const QStringList &) override { return false; }
    std::optional<Command> networkSettings() const override { return std::nullopt; }
    void run(const QString &, const QStringList &, RunDone done) override { done(-1, QString()); }
};

// Remembers what it was asked to open; a run waits in pending until the test answers it.
class RecordingOpener final : public Opener
{
public:
    bool openUrl(const QUrl &url) override
    {
        urls << url;
        return true;
    }
    bool launch(const QString &program, const QStringList &arguments) override
    {
        launched << (QStringList {program} + arguments);
        return true;
    }
    std::optional<Command> networkSettings() const override { return settings; }
    void run(const QString &program, const QStringList &arguments, RunDone done) override
    {
        launched << (QStringList {program} + arguments);
        pending = std::move(done);
    }

    RunDone pending;
    std::optional<Command> settings;
    QList<QUrl> urls;
    QList<QStringList> launched;
};

} // namespace tovrin::test
