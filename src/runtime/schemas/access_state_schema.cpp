/*
 * Checks the bootstrap's top-level members and schema version, then branches on access.state.
 * "required" needs a retry delay of 1 to 30 seconds and a safe authorization link, and may not
 * carry runtime. "ready" needs a runtime section with its members unless the update level is
 * required, in which case runtime must be absent. Any other state is a schema failure.
 */
#include "runtime/schemas/access_state_schema.h"

#include "common/failures.h"
#include "protocol/web_url.h"
#include "runtime/schemas/schema_rules.h"
#include "protocol/json_text.h"

namespace brimlo {

namespace {

// Authorization links are held to 2048 code points, below isSafeWebUrl's default of 4096.
constexpr qsizetype maxAuthorizationUrlLength = 2048;
// A ready state carries the same 5-second retry as initialAccessState.
constexpr int readyRetryAfterSeconds = 5;

} // namespace

AccessState initialAccessState() { return AccessState{}; }

AccessState parseAccessState(const Json &bootstrap, ClientUpdateLevel updateLevel) {
    const QString bootstrapPath = QStringLiteral("bootstrap");
    const QString accessPath = QStringLiteral("bootstrap.access");
    requireFields(bootstrap, bootstrapPath, {"schema_version", "release", "access"}, {"runtime"});
    // Only schema version 2 is accepted: both bounds are 2.
    requireInt(bootstrap["schema_version"], QStringLiteral("bootstrap.schema_version"), 2, 2);
    const Json &access = requireObject(bootstrap["access"], accessPath);
    const QString state = requireNotBlankString(memberOrNull(access, "state"), QStringLiteral("bootstrap.access.state"));

    if (state == QLatin1String("required")) {
        requireFields(access, accessPath, {"state", "retry_after_seconds", "authorization_url"});
        const qint64 retryAfter =
            requireInt(access["retry_after_seconds"], QStringLiteral("bootstrap.access.retry_after_seconds"), 1, 30);
        const QString url =
            requireNotBlankString(access["authorization_url"], QStringLiteral("bootstrap.access.authorization_url"));
        if (!isSafeWebUrl(url, maxAuthorizationUrlLength))
            throw AuthorizationUrlError();
        // runtime is checked only after the link, so an unsafe link is reported as
        // AuthorizationUrlError even when runtime is present too.
        if (hasMember(bootstrap, "runtime"))
            failSchema(QStringLiteral("等待授权时不能包含 runtime"));
        return AccessState{ClientAccessPhase::authorizationRequired, url, static_cast<int>(retryAfter)};
    }

    if (state == QLatin1String("ready")) {
        requireFields(access, accessPath, {"state"});
        // A client that must update gets no runtime. Any other level requires one with traffic,
        // hosts and active_entry_node.
        if (updateLevel != ClientUpdateLevel::required) {
            const QString runtimePath = QStringLiteral("bootstrap.runtime");
            const Json &runtime = requireObject(memberOrNull(bootstrap, "runtime"), runtimePath);
            requireFields(runtime, runtimePath, {"traffic", "hosts", "active_entry_node"}, {"entry_nodes"});
        } else if (hasMember(bootstrap, "runtime")) {
            failSchema(QStringLiteral("必须更新时不能包含 runtime"));
        }
        return AccessState{ClientAccessPhase::ready, QString(), readyRetryAfterSeconds};
    }

    // Reached for any unlisted state, e.g. "pending"; the message names it.
    failSchema(QStringLiteral("未知授权状态: ") + state);
}

} // namespace brimlo
