#pragma once

#include <QString>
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

} // namespace tervix
