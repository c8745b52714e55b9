/*
 * Checks how version numbers are parsed, compared and printed, and how the product's configuration
 * is read from JSON. A version has four numbers, and the fourth, the build, counts in comparisons
 * but is left out of the text. The configuration never supplies the version: it starts at zero and
 * is put in afterwards with withVersion(), from the identity the host reports. Malformed JSON,
 * missing or mistyped keys and names unfit as a folder name must end in a ProductInfoException.
 */
#include "core/platform/host_context.h"
#include "core/product_info.h"

#include <QSet>
#include <gtest/gtest.h>

namespace tervix {
namespace {

TEST(AppVersion, ParsesOnlyTheVersionPattern) {
    struct Case {
        const char* text;
        std::optional<AppVersion> version;
    };
    // The build may follow a plus sign or a third dot and is 0 when left out. Surrounding white
    // space, a small v and leading zeros are accepted; a capital V, a suffix, a fifth part or a
    // sign without digits after it are not.
    const Case cases[] = {
        {"1.2.3", AppVersion{1, 2, 3, 0}},
        {"v1.2.3+45", AppVersion{1, 2, 3, 45}},
        {"  1.2.3.4  ", AppVersion{1, 2, 3, 4}},
        {"01.2.3", AppVersion{1, 2, 3, 0}},
        {"\t0.1.16+17\n", AppVersion{0, 1, 16, 17}},
        {"V1.2.3", std::nullopt},
        {"1.2", std::nullopt},
        {"1.2.3-beta", std::nullopt},
        {"1.2.3+", std::nullopt},
        {"1.2.3.4.5", std::nullopt},
        {"", std::nullopt},
        {"v 1.2.3", std::nullopt},
        {"1.2.99999999999", std::nullopt}, // beyond an int: no version rather than a wrapped one
    };
    for (const Case& c : cases)
        EXPECT_EQ(AppVersion::tryParse(QString::fromUtf8(c.text)), c.version) << c.text;
}

TEST(AppVersion, ComparesPartByPartWithTheBuild) {
    // Dereferences the result unchecked, so it may be given parseable texts only.
    const auto v = [](const char* text) { return *AppVersion::tryParse(QString::fromUtf8(text)); };
    // Parts compare as numbers: 10 is above 9 here, although "1.10.0" sorts before "1.9.9" as
    // text.
    EXPECT_TRUE(v("1.10.0") > v("1.9.9"));
    EXPECT_TRUE(v("2.0.0") > v("1.99.99.99"));
    EXPECT_TRUE(v("1.2.3+4") > v("1.2.3+3"));
    EXPECT_FALSE(v("1.2.3+4") == v("1.2.3+3"));
    EXPECT_EQ(v("1.2.3.0"), v("1.2.3"));
    EXPECT_EQ(v("1.2.3.0").compare(v("1.2.3")), 0);
    EXPECT_EQ(qHash(v("1.2.3.0")), qHash(v("1.2.3")));
    EXPECT_EQ(QSet<AppVersion>({v("1.2.3"), v("1.2.3.0"), v("1.2.3.1")}).size(), 2);
}

TEST(AppVersion, TextLeavesOutTheBuild) {
    // The extra parentheses keep the commas in the braces from being taken as separators of macro
    // arguments.
    EXPECT_EQ((AppVersion{0, 1, 16, 17}).toString(), QStringLiteral("0.1.16"));
    EXPECT_EQ(AppVersion{}.toString(), QStringLiteral("0.0.0"));
}

TEST(ProductInfo, ReadsTheShippedConfigurationAndTheHostsVersion) {
    const ProductInfo info = ProductInfo::load();
    EXPECT_EQ(info.name, QStringLiteral("Quenlor Tervix"));
    EXPECT_EQ(info.executableName, QStringLiteral("tervix"));
    EXPECT_EQ(info.publisher, QStringLiteral("Quenlor"));
    // A freshly loaded configuration has version 0.0.0 with build 0 until a version is put in.
    EXPECT_EQ(info.version, AppVersion{});

    HostIdentity identity{
        QStringLiteral("Quenlor"), QStringLiteral("Quenlor Tervix"), 0, 1, 16, 17};
    const ProductInfo running = info.withVersion(runningVersion(identity));
    EXPECT_EQ(running.version.toString(), QStringLiteral("0.1.16"));
    EXPECT_EQ(running.version.build, 17);
    // Putting the old version back gives an equal object, so withVersion() changed nothing else
    // that the comparison covers.
    EXPECT_EQ(running.withVersion(info.version), info);

    identity.major = -1; // no usable version in the identity
    // One negative part spoils the whole identity: the result is all zeros, not 0.1.16 with the
    // bad part replaced.
    EXPECT_EQ(runningVersion(identity), AppVersion{});
}

TEST(ProductInfo, TakesEveryKeyAndIgnoresTheVersionInTheFile) {
    const ProductInfo info = ProductInfo::fromJson(R"({
        "name": "Werkbuch", "executableName": "werkbuch", "publisher": "Firma",
        "version": "9.9.9", "updateUrl": "https://u.example/", "updatePublicKey": "a2V5",
        "serverUrl": null, "unknown": 1,
        "previousNames": [{"name": "Alt", "publisher": "Alte Firma"}, {"name": "B", "publisher": "C"}]
    })");
    EXPECT_EQ(info.name, QStringLiteral("Werkbuch"));
    // The file says 9.9.9, yet the version stays at its zero default. The unknown key is passed
    // over without an error.
    EXPECT_EQ(info.version, AppVersion{});
    EXPECT_EQ(info.updateUrl, QStringLiteral("https://u.example/"));
    EXPECT_EQ(info.updatePublicKey, QStringLiteral("a2V5"));
    // A JSON null for an optional address reads the same as a key that is not there.
    EXPECT_EQ(info.serverUrl, std::nullopt);
    EXPECT_EQ(info.previousNames,
              (QList<PreviousName>{{QStringLiteral("Alt"), QStringLiteral("Alte Firma")},
                                   {QStringLiteral("B"), QStringLiteral("C")}}));

    // For the list of earlier names, a missing key and null both mean an empty list. An object in
    // its place is an error, as the next test shows.
    const char* withoutList = R"({"name": "a", "executableName": "b", "publisher": "c"})";
    const char* nullList =
        R"({"name": "a", "executableName": "b", "publisher": "c", "previousNames": null})";
    EXPECT_TRUE(ProductInfo::fromJson(withoutList).previousNames.isEmpty());
    EXPECT_TRUE(ProductInfo::fromJson(nullList).previousNames.isEmpty());
}

TEST(ProductInfo, RefusesMalformedConfigurations) {
    // The first three fail as documents: empty, an array, cut off. The next group lacks a required
    // key or has a value of the wrong type. In the raw strings the backslash belongs to JSON, so
    // "x\\y" is a name with one backslash and "x\ny" a name with a line break.
    const char* bad[] = {
        "",
        "[]",
        "{\"name\": \"a\", \"executableName\": \"b\"",
        R"({"executableName": "b", "publisher": "c"})",
        R"({"name": 1, "executableName": "b", "publisher": "c"})",
        R"({"name": "a", "executableName": "b", "publisher": "c", "serverUrl": 5})",
        R"({"name": "a", "executableName": "b", "publisher": "c", "previousNames": {}})",
        R"({"name": "a", "executableName": "b", "publisher": "c", "previousNames": [{"name": "x"}]})",
        R"({"name": "a", "executableName": "b", "publisher": "c", "previousNames": ["x"]})",
        // Names that become paths must stay one folder name.
        R"({"name": "a", "executableName": "", "publisher": "c"})",
        R"({"name": "a", "executableName": ".", "publisher": "c"})",
        R"({"name": "a", "executableName": "..", "publisher": "c"})",
        R"({"name": "a", "executableName": "../x", "publisher": "c"})",
        R"({"name": "a", "executableName": "x\\y", "publisher": "c"})",
        R"({"name": "a", "executableName": "x\ny", "publisher": "c"})",
        R"({"name": "a", "executableName": "b", "publisher": "c", "previousNames": [{"name": "..", "publisher": "p"}]})",
        R"({"name": "a", "executableName": "b", "publisher": "c", "previousNames": [{"name": "n", "publisher": "/etc"}]})",
        R"({"name": "a", "executableName": "b", "publisher": "c", "previousNames": [{"name": "n", "publisher": ""}]})",
    };
    // Each text is a case of its own, and a failing one is printed without stopping the others.
    for (const char* json : bad)
        EXPECT_THROW(ProductInfo::fromJson(QByteArray(json)), ProductInfoException) << json;
    // A path starting with ":/" points into Qt's compiled-in resources; this one names no entry.
    EXPECT_THROW(ProductInfo::load(QStringLiteral(":/nicht-da.json")), ProductInfoException);
}

} // namespace
} // namespace tervix
