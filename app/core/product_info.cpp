#include "core/product_info.h"

#include "core/platform/host_context.h"

#include <QFile>
#include <QRegularExpression>
#include <limits>
#include <nlohmann/json.hpp>

namespace tervix {

using json = nlohmann::ordered_json;

namespace {

// Parses as 64 bits first, so a value just past int is seen and refused instead of wrapping:
// 2147483647 passes, 2147483648 gives nothing. There is no lower bound because tryParse() passes
// digits only.
std::optional<int> toInt(const QString& digits) {
    bool ok = false;
    const qlonglong value = digits.toLongLong(&ok);
    if (!ok || value > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(value);
}

[[noreturn]] void invalid(const QString& detail) {
    throw ProductInfoException(
        QStringLiteral("Die Produktkonfiguration (product.json) ist ungültig: ") + detail);
}

QString requiredText(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        invalid(QStringLiteral("„%1“ fehlt oder ist kein Text.").arg(QLatin1String(key)));
    return QString::fromStdString(it->get<std::string>());
}

// Absent and null both mean "not set"; a value of another type is an error, not a missing one.
std::optional<QString> optionalText(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        invalid(QStringLiteral("„%1“ ist kein Text.").arg(QLatin1String(key)));
    return QString::fromStdString(it->get<std::string>());
}

void requirePathComponent(const QString& value, const QString& key) {
    if (!isSafePathComponent(value))
        invalid(QStringLiteral("„%1“ taugt nicht als Datei- oder Ordnername.").arg(key));
}

} // namespace

std::optional<AppVersion> AppVersion::tryParse(const QString& text) {
    // Groups 1 to 3 must match, group 4 may be missing. "v1.4.2+17" gives 1, 4, 2 and 17; "1.4"
    // and "1.4.2-beta" do not match, as the anchors cover the whole text.
    static const QRegularExpression pattern(
        QStringLiteral("^\\s*v?([0-9]+)\\.([0-9]+)\\.([0-9]+)(?:[+.]([0-9]+))?\\s*$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    AppVersion version;
    // Same order as the groups of the pattern; group 0 is the whole match, hence i + 1 below.
    int* fields[] = {&version.major, &version.minor, &version.patch, &version.build};
    for (int i = 0; i < 4; ++i) {
        const QString digits = match.captured(i + 1);
        if (digits.isEmpty())
            continue; // no build number
        const std::optional<int> value = toInt(digits);
        if (!value)
            return std::nullopt;
        *fields[i] = *value;
    }
    return version;
}

// The first part that differs decides, as a number: 1.10.0 is greater than 1.9.5 because 10 > 9,
// and the patch is not looked at.
int AppVersion::compare(const AppVersion& other) const {
    const int mine[] = {major, minor, patch, build};
    const int theirs[] = {other.major, other.minor, other.patch, other.build};
    for (int i = 0; i < 4; ++i) {
        if (mine[i] != theirs[i])
            return mine[i] < theirs[i] ? -1 : 1;
    }
    return 0;
}

QString AppVersion::toString() const {
    return QStringLiteral("%1.%2.%3").arg(major).arg(minor).arg(patch);
}

bool isSafePathComponent(const QString& text) {
    if (text.isEmpty() || text == QLatin1String(".") || text == QLatin1String(".."))
        return false;
    // "a..b" passes: dots matter only when they are the whole component.
    for (const QChar c : text) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

ProductInfo ProductInfo::load() {
    return load(QStringLiteral(":/product.json"));
}

ProductInfo ProductInfo::load(const QString& resourcePath) {
    QFile file(resourcePath);
    if (!file.open(QIODevice::ReadOnly))
        throw ProductInfoException(
            QStringLiteral("Die Produktkonfiguration (product.json) fehlt im Programm."));
    return fromJson(file.readAll());
}

ProductInfo ProductInfo::fromJson(const QByteArray& bytes) {
    // The last two arguments mean no callback and no exceptions, so malformed or empty input comes
    // back as a discarded value and is reported through invalid() like other bad content.
    const json root =
        json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    if (root.is_discarded() || !root.is_object())
        invalid(QStringLiteral("Sie ist kein JSON-Objekt."));

    ProductInfo info;
    info.name = requiredText(root, "name");
    info.executableName = requiredText(root, "executableName");
    info.publisher = requiredText(root, "publisher");
    info.updateUrl = optionalText(root, "updateUrl");
    info.updatePublicKey = optionalText(root, "updatePublicKey");
    info.serverUrl = optionalText(root, "serverUrl");
    requirePathComponent(info.executableName, QStringLiteral("executableName"));

    const auto previous = root.find("previousNames");
    if (previous != root.end() && !previous->is_null()) {
        if (!previous->is_array())
            invalid(QStringLiteral("„previousNames“ ist keine Liste."));
        for (const json& entry : *previous) {
            if (!entry.is_object())
                invalid(QStringLiteral("Ein Eintrag in „previousNames“ ist kein Objekt."));
            PreviousName name{requiredText(entry, "name"), requiredText(entry, "publisher")};
            // Both name a folder of an earlier version; they must not lead anywhere else.
            requirePathComponent(name.name, QStringLiteral("previousNames.name"));
            requirePathComponent(name.publisher, QStringLiteral("previousNames.publisher"));
            info.previousNames.append(std::move(name));
        }
    }
    return info;
}

ProductInfo ProductInfo::withVersion(const AppVersion& running) const {
    ProductInfo copy = *this;
    copy.version = running;
    return copy;
}

AppVersion runningVersion(const HostIdentity& identity) {
    AppVersion version{identity.major, identity.minor, identity.patch, identity.build};
    // A part outside the range of the version resource (0 … 65535) means no usable version.
    for (int part : {version.major, version.minor, version.patch, version.build}) {
        if (part < 0 || part > 0xFFFF)
            return AppVersion{};
    }
    return version;
}

} // namespace tervix
