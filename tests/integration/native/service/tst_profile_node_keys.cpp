// Node keys as a profile gives them: a password is turned into the master key as peers do, and a
// raw key is used as it is. Both against a stock ss-server set up with the same secret, and bad
// raw keys refused with a message that names the member but not the secret.

#include "support/asio_run.h"
#include "support/loopback_servers.h"
#include "support/network_namespace.h"
#include "support/shadowsocks_process.h"

#include "service/service_nodes.h"
#include "service/service_profile.h"
#include "tunnel/tunnel_dialer.h"
#include "protocol/json_text.h"

#include <QTest>

#include <random>

using namespace brimlo::runtime_service;
using namespace brimlo::tunnel;
using namespace brimlo::testing;
using brimlo::Json;

namespace {

// Checks how a profile's host entry turns a password or a raw key into the node's master key, and
// that bad raw keys are refused. The data-driven positive test starts ss-server with the same
// secret, parses a one-host profile, compares the parsed master key with the expected one, then
// fetches random content from a loopback ContentServer through the profile's direct route. fetch
// opens a tunnel over the given hops to the destination and returns what it reads. The negative
// test parses malformed hosts and expects a ProfileError whose message names the problem and does
// not contain the secret's text.
asio::awaitable<std::vector<std::uint8_t>> fetch(std::vector<NodeEndpoint> hops, TargetAddress destination) {
    std::unique_ptr<brimlo::tunnel::ByteStream> stream = co_await openTunnelStream(hops, destination, {});
    std::vector<std::uint8_t> received = co_await fetchThrough(*stream);
    co_return received;
}

// secretMember chooses whether the secret is stored under key, as a password, or under raw_key.
Json hostWith(const std::string &address, const std::string &method, const char *secretMember,
              const std::string &secret) {
    Json host = {{"name", "香港 01"}, {"slug", "hk-01"}, {"online", true}, {"load_percent", 5},
                 {"address", address}, {"method", method}};
    host[secretMember] = secret;
    return host;
}

// Thirty-two bytes from std::random_device; each draw is cut to its low byte by the char
// conversion.
QByteArray randomKey32() {
    std::random_device random;
    QByteArray key(32, Qt::Uninitialized);
    for (char &byte : key)
        byte = char(random());
    return key;
}

} // namespace

class ProfileNodeKeysTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void keysWorkWithStockServer_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("form");
        // Each of the two ciphers is paired with each of the three secret forms, six rows in all.
        for (const char *method : {"chacha20-ietf-poly1305", "aes-256-gcm"}) {
            for (const char *form : {"password", "raw key, URL-safe unpadded", "raw key, standard padded"})
                QTest::addRow("%s, %s", method, form) << QString::fromLatin1(method) << QString::fromLatin1(form);
        }
    }
    void keysWorkWithStockServer() {
        QFETCH(QString, method);
        QFETCH(QString, form);
        BRIMLO_REQUIRE_ENVIRONMENT(ShadowsocksProcess::available(QStringLiteral("ss-server"))
                                       ? QString()
                                       : QStringLiteral("shadowsocks-libev (ss-server) is not installed"));
        const QByteArray key = randomKey32();
        // The key's URL-safe unpadded base64 is the text the server gets, whether it reads it as a
        // password or as the key.
        const QString urlSafe = QString::fromLatin1(
            key.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
        const bool password = form == QStringLiteral("password");
        // The server gets the same secret: the password, or the key itself.
        auto server = password ? ShadowsocksProcess::server(method, urlSafe)
                               : ShadowsocksProcess::serverWithKey(method, urlSafe);
        QVERIFY(server);

        // In the padded form the profile gets standard padded base64 while the server keeps the
        // URL-safe text; both encode the same 32 bytes, so the keys must still match.
        std::string secret = urlSafe.toStdString();
        if (form == QStringLiteral("raw key, standard padded"))
            secret = key.toBase64().toStdString();
        const std::string address = "127.0.0.1:" + std::to_string(server->port());
        Json profileJson = {{"hosts", Json::array({hostWith(address, method.toStdString(),
                                                            password ? "key" : "raw_key", secret)})}};
        const ServiceProfile profile = parseServiceProfile(profileJson);
        const NodeCredentials &credentials = *profile.hosts.at(0).credentials;
        // A password must derive through masterKeyFromPassword; a raw key must be the 32 random
        // bytes copied unchanged.
        const Key expected = password ? masterKeyFromPassword(secret) : [&] {
            Key raw{};
            std::memcpy(raw.data(), key.constData(), raw.size());
            return raw;
        }();
        QVERIFY(credentials.masterKey == expected);

        ServiceNodes nodes(profile);
        // The 100000 fetched bytes match the content only if client and server agree on the key
        // and cipher.
        const auto route = nodes.directRoute(0);
        QVERIFY(route);
        asio::io_context io;
        ContentServer content(io, randomContent(100000, 5));
        const auto received = runAsio(io, fetch(route->hops(), {"127.0.0.1", content.port()}));
        QVERIFY(received == content.content());
    }

    void badRawKeyIsRefused_data() {
        QTest::addColumn<QByteArray>("host");
        QTest::addColumn<QByteArray>("problem");
        const QByteArray start = R"({"name": "n", "slug": "hk-01", "online": true, "load_percent": 5,
                                     "address": "127.0.0.1:9", "method": "aes-256-gcm", )";
        // 31 and 33 bytes, a character of neither alphabet, both alphabets, three '=', not text.
        QTest::newRow("short") << start + R"("raw_key": "c2VjcmV0LXNlY3JldC1zZWNyZXQtc2VjcmV0LXNlYw"})"
                               << QByteArray("hosts[0].raw_key");
        QTest::newRow("long") << start + R"("raw_key": "c2VjcmV0LXNlY3JldC1zZWNyZXQtc2VjcmV0LXNlY3JldA"})"
                              << QByteArray("hosts[0].raw_key");
        QTest::newRow("bad character") << start + R"("raw_key": "c2VjcmV0LXNlY3JldC1zZWNyZXQtc2VjcmV0LXNlY3J!"})"
                                       << QByteArray("hosts[0].raw_key");
        QTest::newRow("mixed alphabets") << start + R"("raw_key": "c2VjcmV0LXNlY3JldC1zZWNyZXQtc2VjcmV0LXNl+-_/"})"
                                         << QByteArray("hosts[0].raw_key");
        QTest::newRow("too much padding") << start + R"("raw_key": "c2VjcmV0LXNlY3JldC1zZWNyZXQtc2VjcmV0LXNlY3I==="})"
                                          << QByteArray("hosts[0].raw_key");
        QTest::newRow("not text") << start + R"("raw_key": 12345})" << QByteArray("hosts[0].raw_key");
        // A host may carry key or raw_key but not both, and the message must say so.
        QTest::newRow("with a password too")
            << start + R"("key": "c2VjcmV0", "raw_key": "c2VjcmV0LXNlY3JldC1zZWNyZXQtc2VjcmV0LXNlY3I"})"
            << QByteArray("key and raw_key exclude each other");
        // A raw key without a method is refused as an incomplete pair.
        QTest::newRow("without method")
            << QByteArray(R"({"name": "n", "slug": "hk-01", "online": true, "load_percent": 5, "address": "127.0.0.1:9",
                             "raw_key": "c2VjcmV0LXNlY3JldC1zZWNyZXQtc2VjcmV0LXNlY3I"})")
            << QByteArray("needs method and key");
    }
    void badRawKeyIsRefused() {
        QFETCH(QByteArray, host);
        QFETCH(QByteArray, problem);
        // Each row's host object is wrapped in a hosts array before parsing.
        const Json profile = Json::parse(("{\"hosts\": [" + host + "]}").toStdString());
        try {
            parseServiceProfile(profile);
            QFAIL("accepted");
        } catch (const ProfileError &error) {
            const QByteArray message(error.what());
            QVERIFY2(message.contains(problem), error.what());
            // The secret in every text row shares this leading text, so finding it in the message
            // would mean the secret leaked into the error.
            QVERIFY2(!message.contains("c2VjcmV0"), error.what());
        }
    }
};

QTEST_GUILESS_MAIN(ProfileNodeKeysTest)
#include "tst_profile_node_keys.moc"
