#pragma once

#include <QString>
#include <optional>

namespace tervix {

// What a stored file of a part is; stored by name in attachments.kind.
class AttachmentKind {
public:
    enum Value { drawing, photo, other };

    constexpr AttachmentKind(Value value) : _value(value) {}
    constexpr operator Value() const { return _value; }

    // Decides the kind from the extension of the file name: from the last dot of the base name
    // to its end, in lower case; a dot at the start of the base name begins no extension.
    static AttachmentKind of(const QString& fileName);
    // The kind of a stored name, or nothing for a name that is none of the three.
    static std::optional<AttachmentKind> fromName(const QString& name);

    // The stored name: "drawing", "photo", "other".
    QString name() const;
    // The German one-word label shown on the file tiles.
    QString label() const;

private:
    Value _value;
};

} // namespace tervix
