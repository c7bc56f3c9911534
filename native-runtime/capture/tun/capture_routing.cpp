/*
 * Reads, clears and reconciles the capture's tagged policy rules and routes over one netlink
 * socket. Each operation starts from readCaptureRouting, which dumps both kernel tables and keeps
 * only the tagged entries. removeCaptureRouting repeats read-then-delete until a read comes back
 * empty, for at most four rounds. installCaptureRouting clears everything and then adds the plan.
 * syncCaptureRouting deletes only the entries the plan lacks and adds the missing ones. Every add
 * ends by reading the tables back, so a change made by another program in the meantime surfaces as
 * notConfirmed.
 */
#include "capture/tun/capture_routing.h"

#include "capture/tun/routing_messages.h"
#include "capture/tun/tun_error.h"

#include <linux/fib_rules.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <algorithm>
#include <iterator>
#include <cerrno>

namespace brimlo::tun {
namespace {

// Others may add or remove entries while we work; a few rounds of delete-and-read settle it.
constexpr int kRemovalRounds = 4;

// A delete that finds its entry already removed (ENOENT or ESRCH) counts as done, so a concurrent
// removal does not fail the pass.
bool alreadyGone(const std::error_code &error) {
    return error == std::errc::no_such_file_or_directory || error == std::errc::no_such_process;
}

// The same entries, in any order.
template <typename T>
bool sameEntries(std::vector<T> actual, const std::vector<T> &expected) {
    // Multiset comparison: `actual` is a copy, and each match is erased so duplicates must pair
    // one-for-one. For example, actual {A,A} against expected {A,B} has equal sizes, A matches and
    // is erased, then B is not found, giving false.
    if (actual.size() != expected.size())
        return false;
    for (const T &entry : expected) {
        const auto match = std::find(actual.begin(), actual.end(), entry);
        if (match == actual.end())
            return false;
        actual.erase(match);
    }
    return true;
}

// One pass over a snapshot. It returns at the first real error, so later entries in `found` stay
// in place until the next round or call.
std::error_code removeOnce(NetlinkSocket &netlink, const CaptureRouting &found) {
    // Rules first, so no rule is left pointing at a table being emptied.
    for (const RuleSpec &rule : found.rules) {
        NetlinkMessage message = ruleMessage(rule, false);
        if (const std::error_code error = netlink.request(message); error && !alreadyGone(error))
            return error;
    }
    for (const RouteSpec &route : found.routes) {
        NetlinkMessage message = routeMessage(route, 0, false);
        if (const std::error_code error = netlink.request(message); error && !alreadyGone(error))
            return error;
    }
    return {};
}

template <typename T>
bool present(const std::vector<T> &found, const T &entry) {
    return std::find(found.begin(), found.end(), entry) != found.end();
}

// Routes before rules, so no rule points at an empty table; entries in `existing` are skipped.
std::error_code add(NetlinkSocket &netlink, const RoutingPlan &plan, const CaptureRouting &existing = {}) {
    // Only routes take the device index; an entry already present in `existing` is not re-added,
    // which keeps a sync free of gaps.
    for (const RouteSpec &route : plannedRoutes(plan)) {
        if (present(existing.routes, route))
            continue;
        NetlinkMessage message = routeMessage(route, plan.tunIndex, true);
        if (const std::error_code error = netlink.request(message))
            return error;
    }
    for (const RuleSpec &rule : plannedRules(plan)) {
        if (present(existing.rules, rule))
            continue;
        NetlinkMessage message = ruleMessage(rule, true);
        if (const std::error_code error = netlink.request(message))
            return error;
    }
    // The read-back compares everything tagged with the plan, so a leftover tagged entry outside
    // the plan also makes the result notConfirmed.
    CaptureRouting found;
    if (const std::error_code error = readCaptureRouting(netlink, found))
        return error;
    const bool confirmed = sameEntries(found.rules, plannedRules(plan)) && sameEntries(found.routes, plannedRoutes(plan));
    return confirmed ? std::error_code() : make_error_code(TunErrc::notConfirmed);
}

} // namespace

std::error_code readCaptureRouting(NetlinkSocket &netlink, CaptureRouting &found) {
    found = {};
    // A dump with AF_UNSPEC asks for both IPv4 and IPv6 entries in a single query.
    NetlinkMessage rules(RTM_GETRULE, NLM_F_DUMP);
    rules.familyHeader<fib_rule_hdr>()->family = AF_UNSPEC;
    std::error_code error = netlink.query(rules, [&](const nlmsghdr &message) {
        if (const auto rule = taggedRule(message))
            found.rules.push_back(*rule);
    });
    if (error)
        return error;
    NetlinkMessage routes(RTM_GETROUTE, NLM_F_DUMP);
    routes.familyHeader<rtmsg>()->rtm_family = AF_UNSPEC;
    return netlink.query(routes, [&](const nlmsghdr &message) {
        if (const auto route = taggedRoute(message))
            found.routes.push_back(*route);
    });
}

std::error_code removeCaptureRouting(NetlinkSocket &netlink) {
    // If others keep adding tagged entries, the tables may still not be empty after four delete
    // rounds; that case ends in notConfirmed rather than looping.
    for (int round = 0; round < kRemovalRounds; ++round) {
        CaptureRouting found;
        if (const std::error_code error = readCaptureRouting(netlink, found))
            return error;
        if (found.rules.empty() && found.routes.empty())
            return {};
        if (const std::error_code error = removeOnce(netlink, found))
            return error;
    }
    return make_error_code(TunErrc::notConfirmed);
}

std::error_code syncCaptureRouting(NetlinkSocket &netlink, const RoutingPlan &plan) {
    CaptureRouting existing;
    if (const std::error_code error = readCaptureRouting(netlink, existing))
        return error;
    CaptureRouting extra;
    const std::vector<RuleSpec> rules = plannedRules(plan);
    const std::vector<RouteSpec> routes = plannedRoutes(plan);
    // `extra` holds the tagged entries that are in the kernel but not in the plan; only these are
    // deleted, so routes the plan keeps are never removed.
    std::copy_if(existing.rules.begin(), existing.rules.end(), std::back_inserter(extra.rules),
                 [&](const RuleSpec &rule) { return !present(rules, rule); });
    std::copy_if(existing.routes.begin(), existing.routes.end(), std::back_inserter(extra.routes),
                 [&](const RouteSpec &route) { return !present(routes, route); });
    if (const std::error_code error = removeOnce(netlink, extra))
        return error;
    return add(netlink, plan, existing);
}

std::error_code installCaptureRouting(NetlinkSocket &netlink, const RoutingPlan &plan) {
    if (const std::error_code error = removeCaptureRouting(netlink))
        return error;
    const std::error_code error = add(netlink, plan);
    if (error)
        (void)removeCaptureRouting(netlink); // the first failure is the one worth reporting
    return error;
}

} // namespace brimlo::tun
