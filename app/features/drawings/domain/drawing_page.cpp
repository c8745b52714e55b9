/*
 * Turns drawing pages into a JSON array and back, and gives them a hash and a debug text. Writing
 * uses the ordered JSON type to keep the keys in insertion order. Both reading functions go
 * through pageOf, which answers none for an unusable element; the list reader turns that into an
 * exception, so a list is read completely or not at all.
 */
#include "features/drawings/domain/drawing_page.h"

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>

namespace tervix {

namespace {

QString orNull(const std::optional<QString>& value) {
    return value ? *value : QStringLiteral("null");
}

// Absent becomes null while an empty text stays "", so the two can still be told apart after
// reading back.
nlohmann::ordered_json jsonOf(const std::optional<QString>& value) {
    if (!value)
        return nullptr;
    return value->toStdString();
}

template <typename Json> std::optional<QString> textOf(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return QString::fromStdString(it->template get<std::string>());
}

// A template because the single-page reader passes ordered_json and the list reader plain json,
// which are different types.
template <typename Json> std::optional<DrawingPage> pageOf(const Json& element) {
    if (!element.is_object())
        return std::nullopt;
    const auto page = element.find("page");
    // The range is checked before the narrowing to int: 4294967298 would otherwise turn into page
    // 2. Unsigned values are compared as unsigned, since one above the int64 range would look
    // negative. A float such as 2.0 is refused as well.
    const bool fits =
        page != element.end() && page->is_number_integer() &&
        (page->is_number_unsigned()
             ? page->template get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<int>::max())
             : page->template get<std::int64_t>() >= std::numeric_limits<int>::min() &&
                   page->template get<std::int64_t>() <= std::numeric_limits<int>::max());
    if (!fits)
        return std::nullopt;
    return DrawingPage{int(page->template get<std::int64_t>()), textOf(element, "drawingNumber"),
                       textOf(element, "partName"), textOf(element, "material")};
}

} // namespace

QString DrawingPage::debugText() const {
    // The three texts go into one arg call, which replaces its markers in a single pass; chained
    // calls would also fill a "%3" that happens to stand in a drawing number.
    return QStringLiteral("Seite %1: %2 / %3 / %4")
        .arg(page)
        .arg(orNull(drawingNumber), orNull(partName), orNull(material));
}

size_t qHash(const DrawingPage& page, size_t seed) {
    // has_value is hashed beside the text because an absent and an empty field are unequal but
    // give the same value_or text.
    return qHashMulti(seed, page.page, page.drawingNumber.value_or(QString()),
                      page.drawingNumber.has_value(), page.partName.value_or(QString()),
                      page.partName.has_value(), page.material.value_or(QString()),
                      page.material.has_value());
}

std::string drawingPagesToJson(const QList<DrawingPage>& pages) {
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const DrawingPage& page : pages) {
        nlohmann::ordered_json object;
        object["page"] = page.page;
        object["drawingNumber"] = jsonOf(page.drawingNumber);
        object["partName"] = jsonOf(page.partName);
        object["material"] = jsonOf(page.material);
        array.push_back(std::move(object));
    }
    return array.dump();
}

std::optional<DrawingPage> drawingPageFromJson(const nlohmann::ordered_json& object) {
    return pageOf(object);
}

QList<DrawingPage> drawingPagesFromJson(const std::string& text) {
    // With exceptions switched off, broken JSON comes back as a discarded value, so callers see
    // DrawingPagesFormatError and not the parser's own exception.
    const nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded() || !value.is_array())
        throw DrawingPagesFormatError("Die gelesenen Zeichnungsseiten sind unlesbar.");
    QList<DrawingPage> pages;
    pages.reserve(qsizetype(value.size()));
    for (const nlohmann::json& element : value) {
        if (!element.is_object())
            throw DrawingPagesFormatError("Die gelesenen Zeichnungsseiten sind unlesbar.");
        const std::optional<DrawingPage> page = pageOf(element);
        if (!page)
            throw DrawingPagesFormatError("Eine gelesene Zeichnungsseite hat keine Seitenzahl.");
        pages.append(*page);
    }
    return pages;
}

} // namespace tervix
