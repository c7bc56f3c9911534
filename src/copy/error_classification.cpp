/*
 * Maps caught exceptions to a code and a stage, files codes into categories, and builds
 * ClientIssue values whose title and recovery texts come from the copy table. issueFromError runs
 * the chain: errorCodeAndStage extracts the code and stage, classifyErrorCode picks the category,
 * and for the environment category a stage-specific text pair may replace the generic one from
 * textsOf. displayedIssue and statusErrorText decide what the screens see, so the screens show
 * copy-table titles instead of runtime texts.
 */
#include "copy/error_classification.h"

#include "common/failures.h"
#include "copy/client_copy.h"
#include "protocol/runtime_error_codes.h"

#include <QVariantHash>
#include <QVariantMap>

#include <nlohmann/json.hpp>

namespace brimlo {

namespace {

// An absent text gives an empty string, so callers never have to unwrap the optional.
QString trimmedOrEmpty(const std::optional<QString> &text) { return text ? text->trimmed() : QString(); }

// Details may arrive as either a map or a hash. A missing stage, a non-string stage or any other
// details type yields an empty string.
QString channelStage(const QVariant &details) {
    QVariant stage;
    if (details.typeId() == QMetaType::QVariantMap)
        stage = details.toMap().value(QStringLiteral("stage"));
    else if (details.typeId() == QMetaType::QVariantHash)
        stage = details.toHash().value(QStringLiteral("stage"));
    return stage.typeId() == QMetaType::QString ? stage.toString().trimmed() : QString();
}

// Copy-table keys for an issue's title and recovery text, with the retry policy that goes with
// them. The views point at UTF-16 literals, which live for the whole program.
struct CategoryTexts {
    QStringView titleKey;
    QStringView recoveryKey;
    ClientIssueRetryPolicy retryPolicy;
};

// Only the network category retries automatically. unknown, and any value outside the switch,
// falls to the unknown texts.
CategoryTexts textsOf(ClientErrorCategory category) {
    switch (category) {
    case ClientErrorCategory::network:
        return {u"error_network", u"error_network_recovery", ClientIssueRetryPolicy::automatic};
    case ClientErrorCategory::environment:
        return {u"error_environment", u"error_environment_recovery", ClientIssueRetryPolicy::manual};
    case ClientErrorCategory::service:
        return {u"error_service", u"error_service_recovery", ClientIssueRetryPolicy::manual};
    case ClientErrorCategory::unknown:
        break;
    }
    return {u"error_unknown", u"error_unknown_recovery", ClientIssueRetryPolicy::manual};
}

// Environment failures the user can act on have texts of their own, told apart by stage.
std::optional<CategoryTexts> environmentTextsOf(const QString &stage) {
    struct StageTexts {
        QStringView stage;
        CategoryTexts texts;
    };
    static constexpr StageTexts table[] = {
        {u"uac_consent",
         {u"error_tun_consent_declined", u"error_tun_consent_declined_recovery", ClientIssueRetryPolicy::manual}},
        {u"uac_unavailable",
         {u"error_tun_elevation_unavailable", u"error_tun_elevation_unavailable_recovery",
          ClientIssueRetryPolicy::manual}},
        {u"tun_device", {u"error_tun_device_missing", u"error_tun_device_missing_recovery", ClientIssueRetryPolicy::manual}},
        {u"tun_firewall", {u"error_tun_firewall", u"error_tun_firewall_recovery", ClientIssueRetryPolicy::manual}},
    };
    // A linear search over the four entries. A stage that matches none gives nullopt, and the
    // caller then falls back to the generic environment texts.
    for (const StageTexts &entry : table)
        if (entry.stage == stage)
            return entry.texts;
    return std::nullopt;
}

bool containsAny(const QString &text, std::initializer_list<QStringView> parts) {
    for (QStringView part : parts)
        if (text.contains(part))
            return true;
    return false;
}

} // namespace

// Rethrowing is how the dynamic type behind an exception_ptr is inspected. Each handler either
// reads the code and stage from the error or returns a fixed pair. Any unlisted type, and a null
// pointer, gives both empty.
ErrorCodeAndStage errorCodeAndStage(std::exception_ptr error) {
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const RuntimeError &e) {
        return {trimmedOrEmpty(e.code()), trimmedOrEmpty(e.stage())};
    } catch (const RuntimeExitError &) {
        return {QStringLiteral("network"), QStringLiteral("process_exit")};
    } catch (const RuntimeLaunchError &) {
        return {QStringLiteral("environment"), QStringLiteral("process_start")};
    } catch (const IdentityReadError &) {
        return {QStringLiteral("environment"), QStringLiteral("identity_read")};
    } catch (const AuthorizationUrlError &) {
        return {AuthorizationUrlError::code(), AuthorizationUrlError::stage()};
    } catch (const PlatformChannelError &e) {
        return {e.code().trimmed(), channelStage(e.details())};
    } catch (const TimeoutError &) {
        return {QStringLiteral("network"), QStringLiteral("timeout")};
    } catch (const FormatError &) {
        return {QStringLiteral("service"), QStringLiteral("decode")};
    } catch (const nlohmann::json::parse_error &) {
        return {QStringLiteral("service"), QStringLiteral("decode")};
    } catch (const TextError &) {
        // A bare text failure carries no stage and is filed as network. statusErrorText depends on
        // this.
        return {QStringLiteral("network"), QString()};
    } catch (const QString &) {
        return {QStringLiteral("network"), QString()};
    } catch (...) {
    }
    return {};
}

bool isTimeout(std::exception_ptr error) {
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const TimeoutError &) {
        return true;
    } catch (...) {
    }
    return false;
}

// Check order settles overlaps. A name the protocol knows wins first, then the network words, then
// environment, then service. Example: " TUN_Timeout " becomes "tun_timeout". If that is not a
// known runtime code, it is network because it contains "timeout", even though it also contains
// "tun".
ClientErrorCategory classifyErrorCode(const QString &code, std::exception_ptr error) {
    const QString c = code.trimmed().toLower();
    if (const std::optional<RuntimeErrorCode> known = errorCodeFromName(c.toStdString()))
        return errorCodeCategory(*known);
    if (c == u"network" || containsAny(c, {u"connect", u"timeout", u"route", u"ech", u"sync"}))
        return ClientErrorCategory::network;
    if (c == u"environment" || containsAny(c, {u"device", u"runtime", u"tun", u"proxy", u"permission", u"capture"}))
        return ClientErrorCategory::environment;
    if (c == u"service" || containsAny(c, {u"control", u"response", u"authorization", u"access", u"invalid"}))
        return ClientErrorCategory::service;
    // The error itself counts only when no word matched, so a TimeoutError still makes an
    // unmatched code network.
    return isTimeout(error) ? ClientErrorCategory::network : ClientErrorCategory::unknown;
}

// The stage always comes from the error, even when codeOverride replaces its code. Stage-specific
// texts are consulted only for the environment category. Every issue built here is dismissible.
ClientIssue issueFromError(std::exception_ptr error, ClientIssueScope scope, std::optional<QString> codeOverride) {
    const ErrorCodeAndStage extracted = errorCodeAndStage(error);
    const ClientErrorCategory category = classifyErrorCode(codeOverride.value_or(extracted.code), error);
    const std::optional<CategoryTexts> specific =
        category == ClientErrorCategory::environment ? environmentTextsOf(extracted.stage) : std::nullopt;
    const CategoryTexts texts = specific.value_or(textsOf(category));
    return ClientIssue(categoryName(category), scope, ClientCopy::text(texts.titleKey),
                       ClientCopy::text(texts.recoveryKey), extracted.stage, texts.retryPolicy, true);
}

ClientIssue makeIssue(const QString &title, const QString &code, ClientIssueScope scope, const QString &recovery,
                      const QString &stage, ClientIssueRetryPolicy retryPolicy, bool dismissible) {
    return ClientIssue(categoryName(classifyErrorCode(code)), scope, title, recovery, stage, retryPolicy,
                       dismissible);
}

std::optional<ClientIssue> displayedIssue(const std::optional<ClientIssue> &stateIssue,
                                          const QString &statusLastError) {
    if (stateIssue && stateIssue->scope() != ClientIssueScope::shutdown)
        return stateIssue;
    if (!statusLastError.isEmpty())
        return makeIssue(statusLastError, QStringLiteral("network"), ClientIssueScope::connection);
    return std::nullopt;
}

QString statusErrorText(const QString &lastError) {
    if (lastError.isEmpty())
        return {};
    // The text is wrapped as a TextError, which errorCodeAndStage files under code "network" with
    // no stage. The returned title is therefore the copy text for that category, and lastError's
    // own words never appear in it.
    return issueFromError(std::make_exception_ptr(TextError(lastError)), ClientIssueScope::unknown).title();
}

} // namespace brimlo
