#pragma once
// Lines over the process's own standard input and output ("--runtime").
// Standard input may be a pipe, a file or a terminal; its end closes the channel.

#include "control/line_channel.h"

class QSocketNotifier;

namespace brimlo::runtime_service {

class StdioLineChannel : public LineChannel {
    Q_OBJECT
public:
    explicit StdioLineChannel(QObject *parent = nullptr);
    ~StdioLineChannel() override;

    void sendLine(const QByteArray &line) override;

private:
    void readAvailable();
    void finish();

    QSocketNotifier *m_notifier = nullptr;
    bool m_outputBroken = false;
};

} // namespace brimlo::runtime_service
