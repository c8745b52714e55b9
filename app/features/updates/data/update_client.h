#pragma once

// Fetches the signed description of the newest version from the update server and downloads the
// installer it names into the folder "updates" beside the database file. Nothing is trusted that
// the product's update key has not signed, and the installer must have the signed size and
// SHA-256 before it gets its own name.

#include "core/product_info.h"
#include "core/scope.h"
#include "features/updates/domain/update_manifest.h"

#include <QFuture>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace tervix {

inline const QString kUpdateServerUnreachable =
    QStringLiteral("Der Update-Server ist nicht erreichbar. Besteht eine Internetverbindung?");
inline const QString kUpdateDamaged = QStringLiteral(
    "Die heruntergeladene Datei ist beschädigt – das Update wird nicht installiert.");
inline const QString kUpdateInterrupted =
    QStringLiteral("Der Download wurde unterbrochen. Bitte später noch einmal versuchen.");
inline const QString kUpdateAddressNotSecure =
    QStringLiteral("Die Update-Adresse ist nicht sicher: Updates kommen nur über https.");

// The time limits of the two requests; tests shorten them.
struct UpdateTimeouts {
    // The whole manifest exchange.
    std::chrono::milliseconds check = std::chrono::seconds(30);
    // Until the installer's answer begins, and between two chunks of its body.
    std::chrono::milliseconds stall = std::chrono::seconds(30);
};

class UpdateClient {
public:
    static inline const QString kManifestName = QStringLiteral("latest.json");

    UpdateClient(std::shared_ptr<QNetworkAccessManager> http, ProductInfo product,
                 QString downloadFolder, UpdateTimeouts timeouts = {});

    // The folder "updates" in the folder that holds the database file.
    static QString downloadFolderFor(const QString& databaseFile);
    const QString& downloadFolder() const { return _downloadFolder; }

    // The manifest of a newer version, or none when the server has none (also for 404). Fails
    // with UpdateException.
    QFuture<std::optional<UpdateManifest>> check() const;
    // Streams the installer into "<file>.partial", hashing while it writes, and renames it to
    // its name once size and SHA-256 match; gives the installer's path. onProgress gets the
    // fraction received. Fails with UpdateException and never leaves the partial file behind.
    QFuture<QString> download(const UpdateManifest& manifest,
                              std::function<void(double)> onProgress) const;
    // Deletes the download folder with everything in it; false when something stayed.
    bool cleanDownloads() const;

private:
    // The reference resolved against the update address; throws when the address is unusable.
    QUrl resolve(const QString& reference) const;

    std::shared_ptr<QNetworkAccessManager> _http;
    ProductInfo _product;
    QString _downloadFolder;
    UpdateTimeouts _timeouts;
};

// True when the file at path has exactly the size and SHA-256 (hex, any case).
bool fileMatches(const QString& path, qint64 size, const QString& sha256);

// The time limits the client gets; the program's own are 30 s each.
extern const Provider<UpdateTimeouts> updateTimeoutsProvider;
extern const Provider<std::shared_ptr<const UpdateClient>> updateClientProvider;

} // namespace tervix
