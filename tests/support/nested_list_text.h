#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <string>

namespace tervix::testing {

// A list of items with child rows as one line, "p1(v2,v1) p2()", for comparing two lists of
// items that carry children (programs with versions, mails with attachments) in a failure text.
template <typename T, typename Children>
std::string nestedListText(const QList<T>& items, Children T::*children) {
    QStringList parts;
    for (const T& item : items) {
        QStringList ids;
        for (const auto& child : item.*children)
            ids.append(child.id);
        parts.append(item.id + QLatin1Char('(') + ids.join(QLatin1Char(',')) + QLatin1Char(')'));
    }
    return parts.join(QLatin1Char(' ')).toStdString();
}

} // namespace tervix::testing
