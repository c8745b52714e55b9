#pragma once

#include <QString>
#include <QVariant>
#include <optional>
#include <stdexcept>

namespace tervix {

// A failure of an order operation with a German message for the user.
class OrderException : public std::runtime_error {
public:
    explicit OrderException(const QString& message)
        : std::runtime_error(message.toStdString()), _message(message) {}
    const QString& message() const { return _message; }

private:
    QString _message;
};

// Null for none, else the value; and back.
inline QVariant optionalValue(const std::optional<QString>& value) {
    return value ? QVariant(*value) : QVariant();
}
inline QVariant optionalValue(const std::optional<qint64>& value) {
    return value ? QVariant(*value) : QVariant();
}
inline std::optional<QString> optionalText(const QVariant& value) {
    if (value.isNull())
        return std::nullopt;
    return value.toString();
}

} // namespace tervix
