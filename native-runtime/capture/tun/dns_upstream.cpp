/*
 * Reads resolv.conf-style text into a list of resolver addresses, and picks the first file in a
 * list that yields any. machineResolvers reads each file whole and passes its text to resolversIn,
 * so the filtering rules live in one place.
 */
#include "capture/tun/dns_upstream.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace brimlo::tun {

std::vector<asio::ip::address> resolversIn(std::string_view text, const std::vector<asio::ip::address> &excluded) {
    std::vector<asio::ip::address> servers;
    std::istringstream lines{std::string(text)};
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string keyword, value;
        // A line is used only when its first word is exactly "nameserver" and a second word
        // follows; blank lines, comments such as "# nameserver" and other keywords are skipped.
        if (!(words >> keyword >> value) || keyword != "nameserver")
            continue;
        std::error_code error;
        const asio::ip::address address = asio::ip::make_address(value, error);
        // A repeated server keeps only its first position, so the order of the file is preserved.
        if (error || address.is_loopback() || address.is_unspecified()
            || std::find(excluded.begin(), excluded.end(), address) != excluded.end()
            || std::find(servers.begin(), servers.end(), address) != servers.end())
            continue;
        servers.push_back(address);
    }
    return servers;
}

std::vector<asio::ip::address> machineResolvers(const std::vector<asio::ip::address> &excluded,
                                                const std::vector<std::string> &files) {
    for (const std::string &path : files) {
        // A file that cannot be opened reads as empty text and yields no servers, so the search
        // moves on to the next file.
        std::ifstream file(path);
        std::ostringstream text;
        text << file.rdbuf();
        std::vector<asio::ip::address> servers = resolversIn(text.str(), excluded);
        if (!servers.empty())
            return servers;
    }
    return {};
}

} // namespace brimlo::tun
