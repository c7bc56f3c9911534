// The byte forms of the tunnel: key derivation, stream chunks, address headers and datagrams.

#include "tunnel/aead_cipher.h"
#include "tunnel/cipher_method.h"
#include "tunnel/datagram_cipher.h"
#include "tunnel/stream_cipher.h"
#include "tunnel/target_address.h"

#include <QTest>

#include <numeric>
#include <random>

using namespace brimlo::tunnel;

// Registering the enum lets CipherMethod serve as a QTest data column and a QFETCH target.
Q_DECLARE_METATYPE(brimlo::tunnel::CipherMethod)

namespace {

using Bytes = std::vector<std::uint8_t>;

// QByteArray::fromHex skips characters that are not hex digits, so the strings here must be well
// formed.
Bytes fromHex(const char *hex) {
    const QByteArray raw = QByteArray::fromHex(hex);
    return Bytes(raw.begin(), raw.end());
}

// Lower-case hex, so QCOMPARE failures print both sides as readable text that matches the expected
// literals.
QByteArray hexOf(std::span<const std::uint8_t> bytes) {
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size())).toHex();
}

// A fixed seed gives the same bytes on every run; each byte is the low 8 bits of one mt19937
// output.
Bytes randomBytes(std::size_t size, unsigned seed) {
    std::mt19937 engine(seed);
    Bytes bytes(size);
    for (auto &byte : bytes)
        byte = std::uint8_t(engine());
    return bytes;
}

// A fixed salt of 0, 1, 2 and so on makes the sealed output deterministic, so it can be compared
// with known vectors.
Salt countingSalt() {
    Salt salt;
    std::iota(salt.begin(), salt.end(), std::uint8_t(0));
    return salt;
}

// Seals the whole plaintext in a single encrypt call, with a fresh salt from the encryptor.
Bytes sealStream(CipherMethod method, const Key &key, const Bytes &plaintext) {
    StreamEncryptor encryptor(method, key);
    Bytes sealed;
    encryptor.encrypt(plaintext, sealed);
    return sealed;
}

// Holds the plaintext released so far, the first error if any, and whether the decryptor ended
// between chunks.
struct Opened {
    Bytes plaintext;
    std::error_code error;
    bool atBoundary = false;
};

// Feeds `sealed` in pieces of `piece` bytes, the way short reads deliver it.
Opened openStream(CipherMethod method, const Key &key, const Bytes &sealed, std::size_t piece) {
    // Feeding stops at the first error, because the loop condition tests it. A piece larger than
    // the stream feeds everything at once, and 10 bytes in pieces of 7 go in as 7, then 3.
    StreamDecryptor decryptor(method, key);
    Opened opened;
    for (std::size_t offset = 0; offset < sealed.size() && !opened.error; offset += piece) {
        const std::size_t size = std::min(piece, sealed.size() - offset);
        opened.error = decryptor.decrypt(std::span(sealed).subspan(offset, size), opened.plaintext);
    }
    // The boundary state is read after the last piece, so a stream cut inside a chunk shows up as
    // false.
    opened.atBoundary = decryptor.atBoundary();
    return opened;
}

// Shared data rows, so each test that uses them runs once per supported method.
void addMethods() {
    QTest::addColumn<CipherMethod>("method");
    QTest::newRow("chacha20-ietf-poly1305") << CipherMethod::chacha20IetfPoly1305;
    QTest::newRow("aes-256-gcm") << CipherMethod::aes256Gcm;
}

// Master key shared by most tests; the other keys here are derived from other passwords and must
// fail.
const Key fooKey = masterKeyFromPassword("foobar");

} // namespace

class TunnelCiphersTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Lookup is exact and case-sensitive: an unsupported name and an upper-case spelling both give
    // an empty result.
    void methodNames() {
        QCOMPARE(cipherMethodFromName("chacha20-ietf-poly1305"), CipherMethod::chacha20IetfPoly1305);
        QCOMPARE(cipherMethodFromName("aes-256-gcm"), CipherMethod::aes256Gcm);
        QVERIFY(!cipherMethodFromName("aes-128-cfb"));
        QVERIFY(!cipherMethodFromName("AES-256-GCM"));
        QCOMPARE(cipherMethodName(CipherMethod::aes256Gcm), "aes-256-gcm");
    }

    // Expected values come from an independent implementation (Python hashlib/hmac).
    void keyDerivation() {
        // A password outside ASCII is checked as well, so the byte encoding of the password is
        // part of what is tested.
        QCOMPARE(hexOf(masterKeyFromPassword("foobar")),
                 QByteArray("3858f62230ac3c915f300c664312c63f568378529614d22ddb49237d2f60bfdf"));
        QCOMPARE(hexOf(masterKeyFromPassword("密码")),
                 QByteArray("a8105204604a0b11e916f3879aae3b0bce5c69f758514149da605abbf1680194"));
        const Salt salt = countingSalt();
        QCOMPARE(hexOf(sessionSubkey(fooKey, salt)),
                 QByteArray("c4f0e9818348b2f30188d82b37a4cddc9f5ea531070ec67225160209faff573c"));
        // Two salts in a row must differ; equal salts would give equal session subkeys.
        QVERIFY(randomSalt() != randomSalt());
    }

    // One chunk with a fixed salt, byte for byte as another implementation seals it: the length
    // is big-endian and sealed under nonce 0, the payload under nonce 1.
    void knownChunk_data() {
        QTest::addColumn<CipherMethod>("method");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("chacha20-ietf-poly1305")
            << CipherMethod::chacha20IetfPoly1305
            << QByteArray("5d928c1cfb3122f507f35f22a7e52bf8f7bfc7e7dd301fb288ad174e3e1e3ac4c53ea7748f656e");
        QTest::newRow("aes-256-gcm")
            << CipherMethod::aes256Gcm
            << QByteArray("26f9be83b7ef304a4e248038bf9e2e6680cd4f761ca4420d8bd4ed80f25bb19a832d5bcd4ab426");
    }
    // With the salt fixed, the output after the salt is one chunk. Its 78 hex digits are 39 bytes:
    // 2 length bytes and the 5 bytes of "hello", each followed by a tag.
    void knownChunk() {
        QFETCH(CipherMethod, method);
        QFETCH(QByteArray, expected);
        // This constructor takes the salt instead of drawing a random one, which the known vector
        // depends on.
        StreamEncryptor encryptor(method, fooKey, countingSalt());
        Bytes sealed;
        const std::string hello = "hello";
        encryptor.encrypt(std::span(reinterpret_cast<const std::uint8_t *>(hello.data()), hello.size()), sealed);
        // The salt goes out in the clear, ahead of the first chunk.
        QCOMPARE(hexOf(std::span(sealed).first(kSaltSize)), hexOf(countingSalt()));
        QCOMPARE(hexOf(std::span(sealed).subspan(kSaltSize)), expected);
    }

    // The sizes sit on either side of the chunk limit, and a piece of 1 << 20 exceeds every sealed
    // stream here, so those rows feed it whole.
    void roundTrip_data() {
        QTest::addColumn<CipherMethod>("method");
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("piece");
        const std::pair<const char *, CipherMethod> methods[] = {
            {"chacha", CipherMethod::chacha20IetfPoly1305}, {"aes", CipherMethod::aes256Gcm}};
        for (const auto &[name, method] : methods) {
            QTest::addRow("%s, one byte, whole", name) << method << 1 << 1;
            QTest::addRow("%s, one full chunk, byte by byte", name) << method << 0x3FFF << 1;
            QTest::addRow("%s, one past a chunk, 7-byte reads", name) << method << 0x4000 << 7;
            QTest::addRow("%s, 100000 bytes, 4096-byte reads", name) << method << 100000 << 4096;
            QTest::addRow("%s, 100000 bytes, whole", name) << method << 100000 << (1 << 20);
        }
    }
    void roundTrip() {
        QFETCH(CipherMethod, method);
        QFETCH(int, size);
        QFETCH(int, piece);
        const Bytes plaintext = randomBytes(std::size_t(size), 7);
        const Bytes sealed = sealStream(method, fooKey, plaintext);
        // Ceiling division: one byte over kMaxChunkPayload needs a second chunk. Each chunk adds
        // kChunkOverhead, while the salt is counted once.
        const std::size_t chunks = (plaintext.size() + kMaxChunkPayload - 1) / kMaxChunkPayload;
        QCOMPARE(sealed.size(), kSaltSize + plaintext.size() + chunks * kChunkOverhead);
        const Opened opened = openStream(method, fooKey, sealed, std::size_t(piece));
        QVERIFY(!opened.error);
        QVERIFY(opened.plaintext == plaintext);
        // A complete stream must end exactly on a chunk boundary, with no partial chunk still
        // owed.
        QVERIFY(opened.atBoundary);
    }

    // An empty encrypt still sends the salt, but it never sends a chunk. The three overheads are
    // one chunk for the 10 bytes and two for the 20000.
    void splitWrites() {
        // Several writes make one stream; the salt goes out once.
        StreamEncryptor encryptor(CipherMethod::aes256Gcm, fooKey);
        Bytes sealed;
        const Bytes first = randomBytes(10, 1), second = randomBytes(20000, 2);
        encryptor.encrypt({}, sealed);
        QCOMPARE(sealed.size(), kSaltSize);
        encryptor.encrypt(first, sealed);
        encryptor.encrypt({}, sealed);
        encryptor.encrypt(second, sealed);
        QCOMPARE(sealed.size(), kSaltSize + 10 + 20000 + 3 * kChunkOverhead);
        Bytes expected = first;
        expected.insert(expected.end(), second.begin(), second.end());
        // Pieces of 333 bytes cut chunks at odd offsets, so reassembly across calls is what gets
        // checked.
        QVERIFY(openStream(CipherMethod::aes256Gcm, fooKey, sealed, 333).plaintext == expected);
    }

    void tamperingIsDetected_data() {
        addMethods();
    }
    void tamperingIsDetected() {
        QFETCH(CipherMethod, method);
        const Bytes plaintext = randomBytes(100, 3);
        const Bytes sealed = sealStream(method, fooKey, plaintext);
        // The sealed length starts right after the salt; the payload starts after the 2 length
        // bytes and their tag.
        const std::size_t lengthAt = kSaltSize, payloadAt = kSaltSize + 2 + kTagSize;
        // A changed salt gives a different subkey, so even the untouched length tag fails. Length
        // tag + 3 hits inside the length's tag, and the last byte is the payload tag.
        const std::pair<const char *, std::size_t> places[] = {
            {"salt", 5},
            {"length", lengthAt},
            {"length tag", lengthAt + 2 + 3},
            {"payload", payloadAt + 50},
            {"payload tag", sealed.size() - 1},
        };
        for (const auto &[place, offset] : places) {
            Bytes altered = sealed;
            // One flipped bit is enough to fail authentication wherever it lands.
            altered[offset] ^= 0x01;
            const Opened opened = openStream(method, fooKey, altered, altered.size());
            QVERIFY2(opened.error == TunnelErrc::authenticationFailed, place);
            // No plaintext may come out, even when only the payload tag is wrong and the payload
            // bytes are intact.
            QVERIFY2(opened.plaintext.empty(), place);
        }
        // A different password gives a different master key, so the length tag of the first chunk
        // fails.
        QVERIFY(openStream(method, masterKeyFromPassword("other"), sealed, 64).error ==
                TunnelErrc::authenticationFailed);
    }

    // After one authentication failure, the decryptor rejects every later input, including a valid
    // stream with its own salt.
    void failureIsFinal() {
        const Key key = fooKey;
        Bytes sealed = sealStream(CipherMethod::aes256Gcm, key, randomBytes(10, 4));
        // Flips the top bit of the first sealed length byte, so the very first chunk fails.
        sealed[kSaltSize] ^= 0x80;
        StreamDecryptor decryptor(CipherMethod::aes256Gcm, key);
        Bytes plaintext;
        QVERIFY(decryptor.decrypt(sealed, plaintext) == TunnelErrc::authenticationFailed);
        const Bytes good = sealStream(CipherMethod::aes256Gcm, key, randomBytes(10, 5));
        QVERIFY(decryptor.decrypt(good, plaintext) == TunnelErrc::authenticationFailed);
        QVERIFY(plaintext.empty());
    }

    // A length field must be 1..0x3FFF even when it is sealed correctly.
    void lengthOutOfRange_data() {
        QTest::addColumn<int>("length");
        QTest::newRow("zero") << 0;
        QTest::newRow("0x4000") << 0x4000;
        QTest::newRow("0xFFFF") << 0xFFFF;
    }
    // The length block is built by hand with AeadCipher, since StreamEncryptor never emits such
    // lengths. It is sealed under the session subkey of the same salt, and no payload follows it.
    void lengthOutOfRange() {
        QFETCH(int, length);
        const Salt salt = countingSalt();
        AeadCipher cipher(CipherMethod::chacha20IetfPoly1305, sessionSubkey(fooKey, salt), AeadCipher::Direction::seal);
        Bytes sealed(salt.begin(), salt.end());
        // Room for the salt, the 2 length bytes and their tag; seal writes the ciphertext and tag
        // right after the salt.
        sealed.resize(kSaltSize + 2 + kTagSize);
        // Big-endian, as the known chunk expects: 0x4000 becomes 40 00.
        const std::uint8_t lengthBytes[2] = {std::uint8_t(length >> 8), std::uint8_t(length)};
        cipher.seal(lengthBytes, sealed.data() + kSaltSize);
        // The length is rejected once it is opened, before any payload could arrive.
        QVERIFY(openStream(CipherMethod::chacha20IetfPoly1305, fooKey, sealed, 5).error == TunnelErrc::badChunkLength);
    }

    void boundaries() {
        const Bytes sealed = sealStream(CipherMethod::chacha20IetfPoly1305, fooKey, randomBytes(50, 6));
        StreamDecryptor decryptor(CipherMethod::chacha20IetfPoly1305, fooKey);
        Bytes plaintext;
        QVERIFY(decryptor.atBoundary() && !decryptor.saltReceived());
        // Ten bytes do not finish the salt: no error, nothing released, and no longer at a
        // boundary.
        QVERIFY(!decryptor.decrypt(std::span(sealed).first(10), plaintext));
        QVERIFY(!decryptor.atBoundary());
        // The second piece completes the salt and holds exactly the sealed length, so the payload
        // is still owed.
        QVERIFY(!decryptor.decrypt(std::span(sealed).subspan(10, kSaltSize - 10 + 2 + kTagSize), plaintext));
        QVERIFY(decryptor.saltReceived());
        QVERIFY(!decryptor.atBoundary()); // length read, payload owed
        QVERIFY(!decryptor.decrypt(std::span(sealed).subspan(kSaltSize + 2 + kTagSize), plaintext));
        QVERIFY(decryptor.atBoundary());
        QCOMPARE(plaintext.size(), std::size_t(50));
        // Once the last chunk is opened, no bytes stay held back in the decryptor.
        QCOMPARE(decryptor.bufferedBytes(), std::size_t(0));
    }

    void addressHeaders_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QByteArray>("header");
        QTest::newRow("ipv4") << "127.0.0.1" << 80 << QByteArray("017f0000010050");
        QTest::newRow("ipv6") << "::1" << 443 << QByteArray("0400000000000000000000000000000001" "01bb");
        QTest::newRow("domain") << "example.com" << 65535 << QByteArray("030b6578616d706c652e636f6dffff");
        QTest::newRow("not quite ipv4") << "1.2.3.256" << 1 << QByteArray("0309312e322e332e3235360001");
    }
    void addressHeaders() {
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(QByteArray, header);
        const TargetAddress target{host.toStdString(), std::uint16_t(port)};
        Bytes encoded;
        QVERIFY(!appendAddressHeader(target, encoded));
        QCOMPARE(hexOf(encoded), header);

        // A trailing payload byte shows the parser stops at the header's end and reports its size.
        Bytes withPayload = encoded;
        withPayload.push_back(0xAA);
        std::error_code error;
        const auto parsed = parseAddressHeader(withPayload, error);
        QVERIFY(parsed && !error);
        QCOMPARE(parsed->target, target);
        QCOMPARE(parsed->headerSize, encoded.size());
        // Every strict prefix gives no result and no error, meaning more bytes are needed rather
        // than the header being bad.
        for (std::size_t prefix = 0; prefix < encoded.size(); ++prefix) {
            QVERIFY(!parseAddressHeader(std::span(encoded).first(prefix), error));
            QVERIFY(!error);
        }
    }

    void badAddressHeaders() {
        std::error_code error;
        // An unknown type byte fails at once, and so does a name of length zero; neither is
        // treated as incomplete.
        for (const char *hex : {"05", "00", "0300", "ff7f00000100"}) {
            const Bytes bytes = fromHex(hex);
            QVERIFY(!parseAddressHeader(bytes, error));
            QVERIFY2(error == TunnelErrc::badAddress, hex);
        }
        Bytes out;
        // The name's length must fit its single length byte: 255 characters pass, 256 fail, and an
        // empty name fails too.
        QVERIFY(appendAddressHeader({"", 1}, out) == TunnelErrc::badAddress);
        QVERIFY(appendAddressHeader({std::string(256, 'a'), 1}, out) == TunnelErrc::badAddress);
        QVERIFY(!appendAddressHeader({std::string(255, 'a'), 1}, out));
    }

    void datagrams_data() {
        addMethods();
    }
    // Each packet carries its own salt and a single tag, with no length field. For an IPv4 target
    // the header is 7 bytes: type, 4 address bytes, port.
    void datagrams() {
        QFETCH(CipherMethod, method);
        const TargetAddress target{"10.0.0.53", 53};
        const Bytes payload = randomBytes(300, 8);
        Bytes packet, again;
        QVERIFY(!sealDatagram(method, fooKey, target, payload, packet));
        QVERIFY(!sealDatagram(method, fooKey, target, payload, again));
        QVERIFY(packet != again); // fresh salt per packet
        QCOMPARE(packet.size(), kSaltSize + 7 + payload.size() + kTagSize);

        OpenedDatagram opened;
        QVERIFY(!openDatagram(method, fooKey, packet, opened));
        QCOMPARE(opened.address, target);
        QVERIFY(opened.payload == payload);

        Bytes altered = packet;
        // Flips a bit inside the sealed address header, just past the salt.
        altered[kSaltSize + 3] ^= 0x10;
        QVERIFY(openDatagram(method, fooKey, altered, opened) == TunnelErrc::authenticationFailed);
        QVERIFY(openDatagram(method, masterKeyFromPassword("x"), packet, opened) == TunnelErrc::authenticationFailed);
        // Anything shorter than a salt plus a tag is refused as too short, before any decryption
        // is tried.
        QVERIFY(openDatagram(method, fooKey, std::span(packet).first(kSaltSize + kTagSize - 1), opened) ==
                TunnelErrc::packetTooShort);
    }
};

QTEST_GUILESS_MAIN(TunnelCiphersTest)
#include "tst_tunnel_ciphers.moc"
