/*
 * Turns a LinkValue into short text so that a failed comparison shows its content. PrintTo is the
 * hook GoogleTest looks up through the value's namespace, and it hands over to printLinkValue,
 * which calls itself for the elements of lists and maps.
 */
#pragma once

// Readable link values in test failures. Every test file of this folder that compares values
// includes this, so all of them print values the same way.

#include "features/devices/link/value_codec.h"

#include <ostream>

namespace tervix {

inline void printLinkValue(const LinkValue& value, std::ostream& out) {
    switch (value.kind()) {
    case LinkValue::Kind::null:
        out << "null";
        return;
    case LinkValue::Kind::boolean:
        // The accessors are dereferenced without a check in each branch, because the switch has
        // already settled the kind.
        out << (*value.asBool() ? "true" : "false");
        return;
    case LinkValue::Kind::integer:
        out << *value.asInt();
        return;
    case LinkValue::Kind::real:
        // The suffix keeps a real apart from an integer of the same value: 1 prints as "1", the
        // real 1.0 as "1d".
        out << *value.asReal() << 'd';
        return;
    case LinkValue::Kind::text:
        out << '"' << value.asText()->toStdString() << '"';
        return;
    case LinkValue::Kind::bytes: {
        const QByteArray& bytes = *value.asBytes();
        // At most 16 bytes are shown, as 32 hex digits; the full size in front still tells longer
        // values with the same start apart.
        out << "bytes(" << bytes.size() << ": " << bytes.left(16).toHex().toStdString()
            << (bytes.size() > 16 ? "…" : "") << ')';
        return;
    }
    case LinkValue::Kind::list: {
        out << '[';
        // Empty before the first element and ", " afterwards, so no separator trails.
        const char* separator = "";
        for (const LinkValue& element : *value.asList()) {
            out << separator;
            printLinkValue(element, out);
            separator = ", ";
        }
        out << ']';
        return;
    }
    case LinkValue::Kind::map: {
        out << '{';
        const char* separator = "";
        for (const auto& [key, element] : *value.asMap()) {
            out << separator << key.toStdString() << ": ";
            printLinkValue(element, out);
            separator = ", ";
        }
        out << '}';
        return;
    }
    }
}

inline void PrintTo(const LinkValue& value, std::ostream* out) {
    printLinkValue(value, *out);
}

} // namespace tervix
