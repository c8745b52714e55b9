#pragma once

// Reading typed values from the JSON of a backup. Every failure is a ManifestException with a
// German message that names the field; a value quoted in a message is cut to a short length.

#include "features/backup/domain/backup_errors.h"

#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

namespace tervix::json_fields {

using ordered_json = nlohmann::ordered_json;

// At most 60 characters of the text, with "…" when cut.
QString quoted(const QString& text);

[[noreturn]] void fail(const QString& field);

// The member must exist and be an object / a string / an integer that fits 64 bits.
const ordered_json& object(const ordered_json& parent, const char* field);
QString string(const ordered_json& parent, const char* field);
qint64 integer(const ordered_json& parent, const char* field);
// Absent gives nothing; present it must be an integer.
std::optional<qint64> optionalInteger(const ordered_json& parent, const char* field);

} // namespace tervix::json_fields
