#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <optional>
#include <stdexcept>

namespace tervix {

struct HostIdentity;

// A program version: major, minor, patch and build.
struct AppVersion {
    int major = 0;
    int minor = 0;
    int patch = 0;
    int build = 0;

    // Optional blanks around, an optional "v", three numbers joined by "." and optionally a
    // fourth after "+" or "." (the build, 0 when absent). Anything else gives nothing, also a
    // number too large for an int.
    static std::optional<AppVersion> tryParse(const QString& text);
    // Compares by major, minor, patch, then build: negative, 0 or positive.
    int compare(const AppVersion& other) const;
    bool operator>(const AppVersion& other) const { return compare(other) > 0; }
    bool operator<(const AppVersion& other) const { return compare(other) < 0; }
    bool operator==(const AppVersion& other) const = default;
    // "major.minor.patch" (the build is not part of it).
    QString toString() const;

    // Found only through the argument's type, so it never hides the other qHash overloads.
    friend size_t qHash(const AppVersion& version, size_t seed = 0) noexcept {
        return qHashMulti(seed, version.major, version.minor, version.patch, version.build);
    }
};

struct PreviousName {
    QString name;
    QString publisher;
    bool operator==(const PreviousName&) const = default;
};

// product.json is missing, not a JSON object, lacks a required key, has a value of the wrong
// type, or names something that cannot be part of a path.
class ProductInfoException : public std::runtime_error {
public:
    explicit ProductInfoException(const QString& message)
        : std::runtime_error(message.toStdString()) {}
};

// The product configuration from the resource product.json, with the running version.
struct ProductInfo {
    QString name;
    QString executableName;
    QString publisher;
    AppVersion version;
    std::optional<QString> updateUrl;
    std::optional<QString> updatePublicKey;
    QList<PreviousName> previousNames;
    std::optional<QString> serverUrl;

    bool operator==(const ProductInfo&) const = default;

    // Reads the resource ":/product.json"; throws ProductInfoException when it is missing, not
    // a JSON object, lacks a required key or names an unusable executable name.
    static ProductInfo load();
    static ProductInfo load(const QString& resourcePath);
    static ProductInfo fromJson(const QByteArray& json);
    ProductInfo withVersion(const AppVersion& running) const;
};

// The version of the running program, from the host's identity (never from product.json).
AppVersion runningVersion(const HostIdentity& identity);

// True when the text can stand as one component of a path: not empty, not "." or "..", no
// "/" or "\\", no control characters.
bool isSafePathComponent(const QString& text);

} // namespace tervix
