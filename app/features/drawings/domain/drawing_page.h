#pragma once

#include <QHashFunctions>
#include <QList>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>

namespace tervix {

// What the title block of one drawing page names: its drawing number, part name and material,
// each absent when the page does not give it. page is 1-based.
struct DrawingPage {
    int page = 0;
    std::optional<QString> drawingNumber;
    std::optional<QString> partName;
    std::optional<QString> material;

    bool operator==(const DrawingPage&) const = default;

    // True when at least one of the three fields was found.
    bool hasAny() const { return drawingNumber || partName || material; }

    // "Seite 2: 4711 / Welle / C45", an absent field written as null.
    QString debugText() const;
};

size_t qHash(const DrawingPage& page, size_t seed = 0);

// The stored drawing pages of one attachment are not readable.
class DrawingPagesFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The JSON array of the pages of one attachment: one object per page with "page",
// "drawingNumber", "partName" and "material" in this order, absent fields written as null.
// The empty list gives [] (read, nothing found).
std::string drawingPagesToJson(const QList<DrawingPage>& pages);

// One page object of that array; none when its "page" is not an integer.
std::optional<DrawingPage> drawingPageFromJson(const nlohmann::ordered_json& object);

// Reads what drawingPagesToJson wrote. Every element must be an object with an integer "page";
// a field that is not a string reads as absent. Anything else fails with DrawingPagesFormatError.
QList<DrawingPage> drawingPagesFromJson(const std::string& text);

} // namespace tervix
