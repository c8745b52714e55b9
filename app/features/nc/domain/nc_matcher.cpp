/*
 * Finds the part an NC program belongs to by looking for drawing numbers in its path and text.
 * Both sides go through matchKey() first, so that case and punctuation can't hide a match.
 * matchPart() then collects the fitting parts, ranks them by key length and gives no answer when
 * two different parts lead with equal length.
 */
#include "features/nc/domain/nc_matcher.h"

#include <algorithm>
#include <vector>

namespace tervix {

namespace {

bool keeps(char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'Ä' || c == u'Ö' ||
           c == u'Ü';
}

} // namespace

QString matchKey(const QString& text) {
    // Upper-casing comes first because keeps() accepts capitals only; a lower-case letter would be
    // dropped.
    const QString upper = text.toUpper();
    QString key;
    key.reserve(upper.size());
    for (const QChar c : upper) {
        if (keeps(c.unicode()))
            key.append(c);
    }
    return key;
}

std::optional<QString> matchPart(const QString& head, const QList<MatchablePart>& parts,
                                 const QString& path) {
    // The blank keeps a number from matching across the end of the path and the start of the
    // head; keys never contain one.
    const QString hay = matchKey(path) + QLatin1Char(' ') + matchKey(head);
    struct Candidate {
        qsizetype length;
        const MatchablePart* part;
    };
    std::vector<Candidate> candidates;
    for (const MatchablePart& part : parts) {
        const QString key = matchKey(part.drawingNumber);
        // Short keys would hit by chance: "A-12" shrinks to "A12", three characters, and is
        // skipped, while "12-34" gives "1234" and counts.
        if (key.size() >= 4 && hay.contains(key))
            candidates.push_back({key.size(), &part});
    }
    if (candidates.empty())
        return std::nullopt;
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.length > b.length; });
    if (candidates.size() >= 2 && candidates[0].length == candidates[1].length) {
        // The same part listed twice is no conflict.
        if (candidates[0].part->id == candidates[1].part->id)
            return candidates[0].part->id;
        return std::nullopt;
    }
    return candidates[0].part->id;
}

} // namespace tervix
