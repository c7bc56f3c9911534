#pragma once
// Lines over the process's own standard input and output ("--runtime").
// Standard input may be a pipe, a file or a terminal; its end closes the channel. Replies to a
// pipe or socket are written without blocking: what the reader has not taken yet waits here,
// up to maxUnsentReplyBytes, so a client that stops reading cannot stall the event loop.

#include "control/line_channel.h"

class QSocketNotifier;

namespace brimlo::runtime_service {

class StdioLineChannel : public LineChannel {
    Q_OBJECT
public:
    // The descriptors are the process's standard streams unless a test hands in others.
    explicit StdioLineChannel(QObject *parent = nullptr, int inputFd = 0, int outputFd = 1);
    // Gives replies still waiting a short last chance to reach a reader that is still there.
    ~StdioLineChannel() override;

    void sendLine(const QByteArray &line) override;
    // Bytes read from the input before the channel existed; delivered from the event loop before
    // anything read later.
    void deliverAlreadyRead(QByteArray bytes);

private:
    void readAvailable();
    void writePending();
    void breakOutput();
    void finish();

    int m_inputFd;
    int m_outputFd;
    QSocketNotifier *m_notifier = nullptr;
    QSocketNotifier *m_writeNotifier = nullptr;
    QByteArray m_unsent;
    bool m_outputBroken = false;
};

} // namespace brimlo::runtime_service
