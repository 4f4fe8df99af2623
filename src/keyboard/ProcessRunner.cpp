#include "ProcessRunner.h"

#include <QProcess>

namespace tovrin {

void runProcess(QObject *owner, const QString &program, const QStringList &arguments, ProcessDone done)
{
    auto *process = new QProcess(owner);
    process->setProcessChannelMode(QProcess::MergedChannels);
    QObject::connect(process, &QProcess::finished, process, [process, done](int exitCode, QProcess::ExitStatus status) {
        const QString output = QString::fromLocal8Bit(process->readAll());
        process->deleteLater();
        done(status == QProcess::NormalExit ? exitCode : processCrashed, output);
    });
    QObject::connect(process, &QProcess::errorOccurred, process, [process, done](QProcess::ProcessError error) {
        // Other errors are followed by finished().
        if (error != QProcess::FailedToStart)
            return;
        const QString message = process->errorString();
        process->deleteLater();
        done(processNotStarted, message);
    });
    process->start(program, arguments);
}

} // namespace tovrin
