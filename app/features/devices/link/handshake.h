#pragma once

// The plain part of a phone's connection. The phone greets with a map, the PC refuses it or
// answers with a challenge nonce, and from then on both sides speak through the SecureLink:
//
//   phone → PC  plain   {"version", "pc", "t": "pair"|"hello", "device", "nonce"}
//   PC → phone  plain   {"t": "error", "code", ["version"]}  and the PC closes, or
//                       {"t": "challenge", "nonce": 32 bytes}
//   phone → PC  sealed  {"t": "ready"}
//   PC → phone  sealed  {"t": "paired", "device", "key", "pcName"} and closes (pairing), or
//                       {"t": "welcome", "pcName"} and the session begins
//
// A pairing uses the secret of the PC's PairingOffer, shown as a QR code; a session the
// long-term key that the phone received when it was paired.

#include "features/devices/link/value_codec.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

namespace tervix {

// 32 bytes from the system's secure random source: nonces, pairing secrets, long-term keys.
QByteArray randomBytes();

// Decodes a plain frame that must hold a map with text keys (else LinkException "protocol";
// malformed bytes raise their LinkFormatError).
LinkMap readPlain(const QByteArray& bytes);

// The plain refusal {"t": "error", "code": code} with "version" when given.
QByteArray refusal(const QString& code, const std::optional<QString>& version = std::nullopt);

// What the PC makes of a phone's greeting, checked in this order: the version must be exactly
// the program's ("version" refusal), the PC id exactly this PC's ("wrong_pc" refusal); then
// "device" must be a text and "nonce" a byte array, and "t" either "pair" or "hello" — anything
// else is dropped without a reply.
struct GreetingCheck {
    enum class Outcome { pair, hello, refuse, drop };
    Outcome outcome = Outcome::drop;
    // For refuse: "version" or "wrong_pc".
    QString refusalCode;
    // For pair: the phone's display name; for hello: its device id.
    QString device;
    QByteArray phoneNonce;
};
// Throws what readPlain throws.
GreetingCheck checkGreeting(const QByteArray& frame, const QString& version, const QString& pcId);

// True for the phone's sealed "ready": a map whose "t" is "ready".
bool isReady(const LinkValue& message);

// What the PC offers a phone for pairing.
struct PairingOffer {
    QString pc;    // this installation's id
    QString n;     // the computer's name
    QStringList h; // its IPv4 addresses, dotted
    int p = 0;     // the TCP port of the server
    QByteArray s;  // the pairing secret, 32 random bytes

    // "QUENLOR1:" and the Base64url text (with "=" padding) of the JSON object
    // {"pc","n","h","p","s"} in this order without white space; "s" in Base64url as well.
    QString toQr() const;
};

} // namespace tervix
