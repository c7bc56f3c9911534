#pragma once
// One duplex line stream: request lines in, reply lines out. Standard input/output and the
// elevated service's loopback connection are the two transports.

#include "control/line_splitter.h"

#include <QByteArray>
#include <QObject>

namespace brimlo::runtime_service {

// Reply bytes a channel holds for a peer that does not read them; past this the peer counts as
// gone and the channel closes. Four replies of the longest allowed line fit.
inline constexpr qsizetype maxUnsentReplyBytes = 4 * (maxWireLineBytes + 1);

class LineChannel : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Writes the line and one line feed. Lines after the channel closed are dropped; a line
    // that would leave more than maxUnsentReplyBytes unsent closes the channel instead.
    virtual void sendLine(const QByteArray &line) = 0;

Q_SIGNALS:
    void lineReceived(const QByteArray &line);
    void oversizedLineSkipped();
    // The peer closed its side (or the stream failed); nothing more will arrive.
    void closed();

protected:
    void deliverBytes(QByteArrayView bytes);
    void deliverEnd();

private:
    LineSplitter m_splitter;
    bool m_ended = false;
};

} // namespace brimlo::runtime_service
