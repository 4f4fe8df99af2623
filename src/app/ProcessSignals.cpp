#include "ProcessSignals.h"

#include "keyboard/KeyboardCapture.h"

#include <csignal>

namespace tovrin {

namespace {

void stopThisProcess()
{
    // Stop as the terminal asked, with SIGTSTP's own default action, so that the shell reports
    // the job as stopped; our handler comes back once the process continues.
    struct sigaction fallback = {};
    struct sigaction ours = {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(SIGTSTP, &fallback, &ours);
    ::raise(SIGTSTP);
    ::sigaction(SIGTSTP, &ours, nullptr);
}

} // namespace

ProcessSignals::ProcessSignals(KeyboardCapture &capture, Stopper stopper, QObject *parent)
    : QObject(parent),
      m_capture(capture),
      m_stopper(stopper ? std::move(stopper) : Stopper(stopThisProcess)),
      m_signals({SIGINT, SIGTERM, SIGHUP, SIGTSTP})
{
    connect(&m_signals, &UnixSignals::received, this, &ProcessSignals::onSignal);
}

void ProcessSignals::onSignal(int signal)
{
    if (signal != SIGTSTP) {
        Q_EMIT quitRequested();
        return;
    }
    m_capture.setPaused(KeyboardCapture::Pause::stopped, true);
    m_stopper();
    m_capture.setPaused(KeyboardCapture::Pause::stopped, false);
}

} // namespace tovrin
