#pragma once
// systemd-resolved and the tun link. Where resolved runs (org.freedesktop.resolve1 owned on the
// system bus), programs that ask it (through its 127.0.0.53 listener or nss-resolve) would otherwise
// keep asking the uplink's servers first: the tun link gets the capture's DNS server, the
// routing-only root domain ("~.") and the default route for lookups, so every name goes to the
// server that the capture answers. Nothing of it is written to a file: resolved forgets a
// link's settings when the link goes, and RevertLink puts them back while it still exists.
// Without a bus or without resolved nothing happens, and at most one line goes to stderr.
// Root only; the bus is opened per call, never kept across a fork.

#include <asio/ip/address.hpp>

#include <string>
#include <system_error>
#include <vector>

namespace brimlo::tun {

inline constexpr char kResolvedName[] = "org.freedesktop.resolve1";

enum class ResolvedOutcome {
    configured,
    absent, // no system bus, or nobody owns the name: nothing to do
    failed, // resolved refused or did not answer (said on stderr)
};

// SetLinkDNS, SetLinkDomains (".", routing only) and SetLinkDefaultRoute (true) for `index`.
ResolvedOutcome configureResolvedLink(unsigned index, const std::vector<asio::ip::address> &servers);

// RevertLink for every link whose name starts with `prefix` that exists now: the capture's
// device at stop, and whatever a killed run left.
void revertResolvedLinks(const std::string &prefix);

} // namespace brimlo::tun
