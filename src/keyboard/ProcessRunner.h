#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QObject;

namespace tovrin {

// Exit codes runProcess reports besides the program's own.
inline constexpr int processNotStarted = -1;
inline constexpr int processCrashed = -2;

using ProcessDone = std::function<void(int exitCode, const QString &output)>;

// Runs program with arguments on a QProcess owned by owner, without blocking, then calls done
// with the exit code (or processNotStarted, processCrashed) and everything it wrote to stdout and
// stderr; for a program that did not start, the reason.
void runProcess(QObject *owner, const QString &program, const QStringList &arguments, ProcessDone done);

} // namespace tovrin
