#pragma once

// The golden data of the vault tests: the fixed inputs the golden sealed file was made from.

#include "support/test_database.h"

#include <QString>

namespace tervix::testing {

inline QString goldenPath(const QString& name) {
    return QStringLiteral(TERVIX_TEST_DATA_DIR "/attachments/") + name;
}

// The fixed inputs the golden sealed file was made from.
inline constexpr const char* goldenId = "0190a3b2-7c4d-7e5f-8a6b-1c2d3e4f5a6b";
inline QString goldenKeyHex() {
    QByteArray key;
    for (int i = 0; i < 32; ++i)
        key.append(char(i));
    return QString::fromLatin1(key.toHex());
}

} // namespace tervix::testing
