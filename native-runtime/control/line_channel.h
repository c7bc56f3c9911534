#pragma once
// One duplex line stream: request lines in, reply lines out. Standard input/output and the
// elevated service's loopback connection are the two transports.

#include "control/line_splitter.h"

#include <QByteArray>
#include <QObject>

namespace brimlo::runtime_service {

class LineChannel : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Writes the line and one line feed. Lines after the channel closed are dropped.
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
