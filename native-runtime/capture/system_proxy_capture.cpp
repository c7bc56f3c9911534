#include "capture/system_proxy_capture.h"

#include "capture/capture_errors.h"
#include "capture/desktop_backend.h"
#include "capture/proxy_journal.h"

#include <QCoreApplication>

#include <cerrno>
#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#endif

namespace brimlo::runtime_service {

namespace {

bool processAlive(qint64 processId) {
    if (processId <= 0)
        return false;
#ifdef _WIN32
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, DWORD(processId));
    if (!process)
        return false;
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
#else
    return ::kill(pid_t(processId), 0) == 0 || errno == EPERM;
#endif
}

void report(const char *what) {
    std::fprintf(stderr, "brimlo-runtime: %s\n", what);
    std::fflush(stderr);
}

} // namespace

SystemProxyCapture::~SystemProxyCapture() { release(); }

void SystemProxyCapture::setCacheDirectory(const QString &directory) { m_cacheDirectory = directory; }

QString SystemProxyCapture::journalPath() const { return proxyJournalPath(m_cacheDirectory); }

void SystemProxyCapture::recoverLeftovers() {
    if (m_cacheDirectory.isEmpty() || active())
        return;
    const auto journal = readProxyJournal(journalPath());
    if (!journal || (journal->processId != QCoreApplication::applicationPid() && processAlive(journal->processId)))
        return; // nothing left behind, or its runtime still runs and restores it itself
    const auto backend = backendNamed(journal->backend);
    if (!backend) {
        report("system proxy journal names an unknown desktop; left in place");
        return;
    }
    try {
        backend->restore(journal->saved);
        removeProxyJournal(journalPath());
    } catch (const CommandError &) {
        report("system proxy settings from an earlier run could not be restored yet");
    }
}

void SystemProxyCapture::capture(const LocalProxyPorts &ports) {
    if (active())
        return;
    auto backend = backendForDesktop();
    if (!backend)
        throw desktopUnsupported(currentDesktopName());
    std::vector<SavedSetting> saved = backend->read();
    writeProxyJournal(journalPath(), {backend->name(), QCoreApplication::applicationPid(), saved});
    try {
        backend->pointAt(ports);
    } catch (const CommandError &) {
        try {
            backend->restore(saved);
            removeProxyJournal(journalPath());
        } catch (const CommandError &) {
            // The journal stays; the next start tries again.
        }
        throw;
    }
    m_backend = std::move(backend);
    m_saved = std::move(saved);
}

void SystemProxyCapture::release() {
    if (!active())
        return;
    const auto backend = std::move(m_backend);
    try {
        backend->restore(m_saved);
        removeProxyJournal(journalPath());
    } catch (const CommandError &) {
        report("system proxy settings could not be restored; the journal keeps them for the next start");
    }
    m_saved.clear();
}

} // namespace brimlo::runtime_service
