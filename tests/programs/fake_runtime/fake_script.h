#pragma once
// The script that tells the fake runtime how to behave. It is a JSON object read from the file
// named by the environment variable BRIMLO_FAKE_RUNTIME_SCRIPT; every member is optional:
//
//   "log": path        one line per event is appended: "start <args>", "pid <pid>", "request <id> <method>",
//                      "input closed", "connect <attempt>", "ack <bytes>", "dropped", "exit <code>"
//   "stderr": text     written to standard error at start (the client must drain it)
//   "start_exit": c    exit with code c before reading anything
//   "survive_input_close": true   keep running after standard input (or the connection) closes
//   "allow_uninitialized": true   answer commands before "initialize" (refused by default)
//   "rules": [...]     the first rule that matches a request decides what happens to it;
//                      requests that match none get a minimal valid reply. A rule matches by
//                      "method" and/or "request" (1-based count of requests this process read):
//        "do": "reply"  "result" (default: minimal), "delay_ms", "line_ending" (default "\n")
//        "do": "error"  "error", "error_code", "error_stage"
//        "do": "exit"   "code": exit at once without answering
//        "do": "hang"   never answer
//        "do": "hold"   answer right after the next request's answer (out of order)
//        "do": "raw"    write "text" (or "base64" bytes) "repeat" times, then "suffix" ("\n")
//   "launcher": {      behaviour when started with --launch-elevated-runtime
//        "exit": c                     exit with c at once (1223: consent declined)
//        "attempts": [kind...]         one control connection per entry, in order; an entry
//                                      may be {"kind": k, "wait_for_file": path} to connect
//                                      only once that file exists:
//                     "token"       the proper handshake, then serve the protocol
//                     "wrong_token" a different token of the same length
//                     "extra_bytes" the token line and a response line in one write
//                     "silent"      connect and send nothing
//                     "hang_up"     connect and close at once
//        "silent_first": n             first open n connections that send nothing and stay open,
//                                      and start the attempts once all n are connected
//        "after_attempts_exit": c      exit with c once the attempts are used up (default: wait)
//      The launcher takes "-" where the token belongs and reads the token from standard input.
//   }

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>

namespace fake {

using Json = nlohmann::ordered_json;

class FakeScript {
public:
    // Reads the script named by the environment; an absent variable gives the empty script.
    static FakeScript fromEnvironment();

    const Json &value() const { return m_value; }
    std::optional<int> intMember(const char *key) const;
    bool flag(const char *key) const;
    QString text(const char *key) const;

    // The rule for the request-th request (1-based) with this method, or null.
    Json ruleFor(const std::string &method, qint64 request) const;

    const Json &launcher() const;

private:
    Json m_value = Json::object();
};

} // namespace fake
