#pragma once
// Reads request lines and answers them as the script says, through whatever channel carries
// them (standard streams or the control connection).

#include "fake_script.h"

#include <QByteArray>
#include <QList>

#include <functional>

namespace fake {

class RequestServer {
public:
    struct Channel {
        std::function<void(const QByteArray &bytes)> write;
        std::function<void(int code)> exit;
    };

    RequestServer(const FakeScript &script, Channel channel);

    void pushBytes(const QByteArray &chunk);
    // The input ended: the runtime exits, unless the script keeps it alive.
    void inputClosed();

private:
    void handleLine(const QByteArray &line);
    void act(qint64 id, const std::string &method, const Json &params, const Json &rule);
    void answer(const Json &envelope, const QByteArray &lineEnding);
    void writeNow(const QByteArray &bytes);

    const FakeScript &m_script;
    Channel m_channel;
    QByteArray m_buffer;
    qint64 m_requests = 0;
    bool m_initialized = false;
    QList<QByteArray> m_held;
};

} // namespace fake
