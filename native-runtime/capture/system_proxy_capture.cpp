#include "capture/system_proxy_capture.h"

#include "capture/capture_errors.h"
#include "capture/desktop_backend.h"
#include "capture/proxy_journal.h"

#include <algorithm>
#include <cstdio>

namespace brimlo::runtime_service {

namespace {

void report(const QString &what) {
    std::fprintf(stderr, "brimlo-runtime: %s\n", what.toLocal8Bit().constData());
    std::fflush(stderr);
}

// Whether every wanted key reads back with its wanted value (other keys are not ours to judge).
bool readsBack(const std::vector<SavedSetting> &current, const std::vector<SavedSetting> &wanted) {
    for (const SavedSetting &setting : wanted) {
        if (std::find(current.begin(), current.end(), setting) == current.end())
            return false;
    }
    return true;
}

// Puts the saved values back and believes it only when they read back; the journal goes only
// then. Throws CommandError otherwise, the journal kept for the next try.
void putBack(ProxySettingsBackend &backend, const std::vector<SavedSetting> &saved, const QString &journalPath) {
    backend.restore(saved);
    if (!readsBack(backend.read(), saved))
        throw captureFailed(QStringLiteral("read back after restore"));
    removeProxyJournal(journalPath);
}

} // namespace

SystemProxyCapture::~SystemProxyCapture() { release(); }

void SystemProxyCapture::setCacheDirectory(const QString &directory) { m_cacheDirectory = directory; }

QString SystemProxyCapture::journalPath() const { return proxyJournalPath(m_cacheDirectory); }

void SystemProxyCapture::recoverLeftovers() {
    if (m_cacheDirectory.isEmpty() || active())
        return;
    const ProxyJournalRead read = readProxyJournal(journalPath());
    if (const auto *refused = std::get_if<RefusedProxyJournal>(&read)) {
        report(QStringLiteral("system proxy journal ignored: ") + refused->reason);
        return;
    }
    const auto *journal = std::get_if<ProxyJournal>(&read);
    if (!journal || (journal->writer != currentProcessIdentity() && isRunning(journal->writer)))
        return; // nothing left behind, or its runtime still runs and restores it itself
    const auto backend = backendNamed(journal->backend);
    if (!backend) {
        report(QStringLiteral("system proxy journal names an unknown desktop; left in place"));
        return;
    }
    try {
        putBack(*backend, journal->saved, journalPath());
    } catch (const CommandError &) {
        report(QStringLiteral("system proxy settings from an earlier run could not be restored yet"));
    }
}

void SystemProxyCapture::capture(const LocalProxyPorts &ports) {
    if (active())
        return;
    auto backend = backendForDesktop();
    if (!backend)
        throw desktopUnsupported(currentDesktopName());
    std::vector<SavedSetting> saved = backend->read();
    writeProxyJournal(journalPath(), {backend->name(), currentProcessIdentity(), saved});
    try {
        backend->pointAt(ports);
        // A store can take a write and keep nothing (gsettings without a session bus exits 0):
        // the desktop is pointed at the proxies only when it reads back so.
        if (!readsBack(backend->read(), backend->settingsFor(ports)))
            throw captureFailed(QStringLiteral("read back"));
    } catch (const CommandError &) {
        try {
            putBack(*backend, saved, journalPath());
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
        putBack(*backend, m_saved, journalPath());
    } catch (const CommandError &) {
        report(QStringLiteral("system proxy settings could not be restored; the journal keeps them for the next start"));
    }
    m_saved.clear();
}

} // namespace brimlo::runtime_service
