#pragma once
// Shared pieces of the runtime client's integration tests: the fake runtime's script and event
// log, and a recorder that lets a test watch a client call finish while the event loop runs.

#include "common/failures.h"
#include "support/task_outcome.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <nlohmann/json.hpp>

#include <exception>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

namespace brimlo::testing {

// A JSON object with its members in the order given, for scripts, rules and parameters.
inline nlohmann::ordered_json
object(std::initializer_list<std::pair<const std::string, nlohmann::ordered_json>> members) {
    nlohmann::ordered_json result = nlohmann::ordered_json::object();
    for (const auto &[key, value] : members)
        result[key] = value;
    return result;
}

inline QString binaryDirectory() {
    const QString fromEnvironment = qEnvironmentVariable("BRIMLO_BIN_DIR");
    return fromEnvironment.isEmpty() ? QCoreApplication::applicationDirPath() : fromEnvironment;
}

inline QString fakeRuntimePath() { return binaryDirectory() + QStringLiteral("/fake-runtime"); }

// One script for the fake runtimes started from now on, with their event log in a temporary
// directory. Replacing the script changes what the next started process does.
class FakeRuntimeScript {
public:
    FakeRuntimeScript() { use(nlohmann::ordered_json::object()); }
    ~FakeRuntimeScript() { qunsetenv("BRIMLO_FAKE_RUNTIME_SCRIPT"); }

    void use(nlohmann::ordered_json script) {
        script["log"] = logPath().toStdString();
        QFile file(m_directory.filePath(QStringLiteral("script-%1.json").arg(++m_version)));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(script.dump()));
        file.close();
        qputenv("BRIMLO_FAKE_RUNTIME_SCRIPT", file.fileName().toUtf8());
    }

    QString logPath() const { return m_directory.filePath(QStringLiteral("events.log")); }
    QString path(const QString &name) const { return m_directory.filePath(name); }

    // Every event the fake runtimes logged so far, oldest first, with their process ids.
    QStringList allEvents() const {
        QFile file(logPath());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // The same without the "pid" lines, which differ from run to run.
    QStringList events() const {
        QStringList kept;
        for (const QString &event : allEvents())
            if (!event.startsWith(QLatin1String("pid ")))
                kept.append(event);
        return kept;
    }
    bool logged(const QString &event) const { return events().contains(event); }
    qsizetype count(const QString &prefix) const {
        qsizetype found = 0;
        for (const QString &event : events())
            found += event.startsWith(prefix) ? 1 : 0;
        return found;
    }

private:
    QTemporaryDir m_directory;
    int m_version = 0;
};

template <typename T>
using Outcome = TaskOutcome<T>;

// Starts watching a call; the call itself already runs (tasks start eagerly).
template <typename T>
std::shared_ptr<Outcome<T>> track(QCoro::Task<T> task) {
    return trackTask<T>(std::move(task));
}

// Generous: real processes start slowly on a loaded machine. Only a bound on waiting for an
// event, never a measured duration.
inline constexpr int processEventTimeoutMs = 30000;

} // namespace brimlo::testing

#define WAIT_FINISHED(outcome) QTRY_VERIFY_WITH_TIMEOUT((outcome)->finished, brimlo::testing::processEventTimeoutMs)
#define WAIT_FOR(condition) QTRY_VERIFY_WITH_TIMEOUT((condition), brimlo::testing::processEventTimeoutMs)
