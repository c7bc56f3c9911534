#pragma once
// The system asking the program to end: the desktop session closing, a service manager's stop,
// Ctrl+C in a terminal. Reported on the event loop, so the program can take the tunnel down and
// put the network settings back before it goes, instead of dying where it stands.

#include <QObject>

#include <memory>

namespace brimlo {

class EndRequestWatch : public QObject {
    Q_OBJECT

public:
    // One watch per process: it takes over the process's termination handling.
    explicit EndRequestWatch(QObject *parent = nullptr);
    ~EndRequestWatch() override;

Q_SIGNALS:
    // count is 1 for the first request, 2 for the next, and so on.
    void endRequested(int count);

private:
    struct Source;
    std::unique_ptr<Source> m_source;
    int m_count = 0;
};

} // namespace brimlo
