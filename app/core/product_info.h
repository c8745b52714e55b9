#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace tervix {

// A program version: major, minor, patch and build.
struct AppVersion {
    int major = 0;
    int minor = 0;
    int patch = 0;
    int build = 0;

    // Optional blanks around, an optional "v", three numbers joined by "." and optionally a
    // fourth after "+" or "." (the build, 0 when absent). Anything else gives nothing.
    static std::optional<AppVersion> tryParse(const QString& text);
    // Compares by major, minor, patch, then build.
    int compare(const AppVersion& other) const;
    bool operator>(const AppVersion& other) const { return compare(other) > 0; }
    bool operator==(const AppVersion& other) const = default;
    // "major.minor.patch" (the build is not part of it).
    QString toString() const;
};

struct PreviousName {
    QString name;
    QString publisher;
    bool operator==(const PreviousName&) const = default;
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
    static ProductInfo fromJson(const QByteArray& json);
    ProductInfo withVersion(const AppVersion& running) const;
};

} // namespace tervix
