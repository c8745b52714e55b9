#pragma once

// The signed description of the newest version on the update server ("latest.json"): a JSON
// object whose "payload" (base64) is signed with Ed25519 ("signature", base64) by the product's
// update key. Nothing of the payload is read before its signature has been checked.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <stdexcept>

namespace tervix {

// A failure the user reads (German).
class UpdateException : public std::runtime_error {
public:
    explicit UpdateException(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromStdString(what()); }
};

// The manifest answer is refused unread above this size.
inline constexpr qint64 kManifestMaxBytes = 64 * 1024;

// The installer is a self-contained executable file for Linux.
bool isInstallerFileName(const QString& name);

inline const QString kUpdateUnreadable = QStringLiteral("Die Update-Beschreibung ist unlesbar.");
inline const QString kUpdateBadSignature =
    QStringLiteral("Die Unterschrift des Updates stimmt nicht – es wird nicht installiert.");

struct UpdateManifest {
    QString version;
    QString file;
    qint64 size = 0;
    QString sha256;
    QDateTime published;
    QString notes;

    bool operator==(const UpdateManifest&) const = default;

    // The payload form: the six keys in this order, "published" in UTC, "notes" always present.
    QByteArray toJson() const;
    // Throws UpdateException(kUpdateUnreadable) on a missing or mistyped key.
    static UpdateManifest fromJson(const QByteArray& payload);
    // Checks the body against the base64 Ed25519 public key and returns the manifest. Throws
    // UpdateException with kUpdateUnreadable or kUpdateBadSignature.
    static UpdateManifest verify(const QByteArray& body, const QString& publicKey);
};

} // namespace tervix
