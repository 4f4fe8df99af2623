#pragma once

#include <QList>
#include <QObject>

#include <initializer_list>

class QSocketNotifier;

namespace tovrin {

// Turns SIGINT and SIGTERM into a Qt signal on the GUI thread, so that a terminal's Ctrl+C or a
// session logout runs the same quit sequence as the menu. The handler only writes a byte to a
// socket pair; everything else happens in the event loop.
class UnixSignals : public QObject
{
    Q_OBJECT

public:
    explicit UnixSignals(std::initializer_list<int> signalNumbers, QObject *parent = nullptr);
    ~UnixSignals() override;

Q_SIGNALS:
    void received(int signal);

private:
    void onReadable();

    QSocketNotifier *m_notifier = nullptr;
    QList<int> m_signalNumbers;
};

} // namespace tovrin
