/*
 * Finds the drawing number, part name and material in a page's title block from its positioned
 * text cells. For a field, matching labels are ranked, the cells around them are offered as
 * values, and the first one that passes the field's check wins. If no label leads to a number or
 * name, conspicuously tall text in the lower right region is used. A value taken through a label
 * is closed to the fields read after it, so the order of the fields matters. Separately, joinWords
 * merges neighbouring words into longer cells.
 */
#include "features/drawings/domain/title_block.h"

#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <optional>
#include <vector>

namespace tervix {

namespace {

// The patterns follow the usual script-language regular expressions: \d is 0 to 9, \b an ASCII
// word boundary, white space the whole Unicode set of blanks, and $ only the very end of the
// text. PCRE's own \s knows only the ASCII blanks and its $ also matches before a final line
// break, so both are spelt out here.
#define TERVIX_WS                                                                                  \
    "\\s\\x{00A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}"        \
    "\\x{FEFF}"
#define S "[" TERVIX_WS "]"

// The text is decoded as UTF-8 because several patterns contain umlauts. A malformed pattern
// raises no exception: an invalid QRegularExpression simply matches nothing, so a typing error
// shows up as missing fields.
QRegularExpression pattern(const char* text, bool ignoreCase) {
    QRegularExpression expression(QString::fromUtf8(text),
                                  ignoreCase ? QRegularExpression::CaseInsensitiveOption
                                             : QRegularExpression::NoPatternOption);
    expression.optimize();
    return expression;
}

// The values index Patterns::labels, so both must keep the same order.
enum class Field { drawingNumber, partName, material };

// Every pattern, compiled once per thread (the reader works on the PDF thread and on the UI
// thread).
struct Patterns {
    // The patterns are anchored at the start but mostly open at the end, so "Zeichnungsnr. 4711"
    // is a label with its value behind it. A bare "Nr." counts just when it fills the cell. The
    // optional b in "b?enennun" accepts a label that lost its first letter.
    std::array<QRegularExpression, 3> labels{
        pattern("^(zeichnungs?" S "*-?" S "*(nummer|nr\\.?|no\\.?)|zeichn\\.?" S "*-?" S
                "*nr\\.?|zchn\\.?" S "*-?" S "*nr\\.?|zg\\.?" S "*-?" S "*nr\\.?|zeich\\.?" S
                "*-?" S "*nr\\.?|sach" S "*-?" S "*(nummer|nr\\.?)|teile" S "*-?" S
                "*(nummer|nr\\.?)|artikel" S "*-?" S "*(nummer|nr\\.?)|ident" S "*-?" S
                "*(nummer|nr\\.?)|dokument(en)?" S "*-?" S "*(nummer|nr\\.?)|drawing" S
                "*(no\\.?|number|nr\\.?)|dwg\\.?" S "*(no\\.?|number)|part" S
                "*(no\\.?|number)|nr\\.?\\z)",
                true),
        pattern("^(b?enennun|bezeichnun|teilebezeichnun|teilename|titel|title|description|"
                "designation)[a-z]*",
                true),
        pattern("^(werkstof|material|halbzeu|rohmaterial|rohteil)[a-z]*", true)};
    // Text that begins like a label is never accepted as a value. The first group runs on into
    // compounds, as in "Werkstoffnummer"; the second needs a word end, so "Pos. 3" is a label and
    // "Position" is not. "DIN 912" is therefore refused as a value too.
    QRegularExpression anyLabel = pattern(
        "^((b?enennun|bezeichnun|werkstof|halbzeu|maßstab|massstab|zeichnun|zeichn|zchn|änderung|"
        "aenderung|oberfläche|freimaß|allgemein|toleranz|ursprung|werkstück|stückzahl|dokument|"
        "artikel|ersatz|datei)[a-zäöüß]*|(titel|title|material|scale|gewicht|weight|masse|format|"
        "blatt|sheet|index|rev|revision|datum|date|name|gez|gepr|bearb|norm|sach|teile|ident|"
        "drawing|dwg|part|projekt|kunde|customer|ers|menge|qty|quantity|pos|stck|stk|nr|din|tag)"
        "\\b)",
        true);
    // Labels that rank behind the others of their field. The test is applied to part names as
    // well: "Teilename" is weak, "Benennung" is not.
    QRegularExpression weakLabel = pattern("^(teile|artikel|part|ident)", true);
    QRegularExpression inlineLead = pattern("^[" TERVIX_WS ".:/\\-]+", false);
    QRegularExpression blanks = pattern(S "+", false);
    QRegularExpression scale = pattern("^\\d+" S "*:" S "*\\d+([.,]\\d+)?\\z", false);
    QRegularExpression date = pattern("^\\d{1,2}\\.\\d{1,2}\\.\\d{2,4}\\z", false);
    QRegularExpression unit = pattern("\\b(mm|cm|m)\\z", false);
    QRegularExpression letter = pattern("[A-Za-zÄÖÜäöüß]", false);
    QRegularExpression materialNumber = pattern("^\\d\\.\\d{4}\\b", false);
    QRegularExpression shortDecimal = pattern("^\\d\\.\\d{1,3}\\z", false);
    // Case matters here, and only the start is fixed, so "S235JR verzinkt" passes. Examples are
    // "EN AW-6082", "AlMgSi1", "C45", "42CrMo4" and "X5CrNi18-10". The short plastic names need a
    // word end, which keeps "PAKET" from passing as PA.
    QRegularExpression material = pattern(
        "^(EN[ -]?)?(AW|AC)[- ]?\\d{4}|^(Al|Cu|Zn|Ti|Mg|Ni)[A-Z][a-zA-Z]*\\d|^[SECPGB]\\d{3}|"
        "^C\\d{2}|^\\d{2}[A-Z][a-z]?[A-Za-z]*\\d|^X\\d|^GJ[LS]|"
        "^(POM|PA|PE|PP|PEEK|PVC|PTFE|PC|PMMA|PET|PUR|ABS)\\b|"
        "^(Messing|Stahl|Edelstahl|Alu|Aluminium|Kupfer|Bronze|Rotguss|Guss|Grauguss|Titan|"
        "Kunststoff|Baustahl|Werkzeugstahl)",
        false);
    QRegularExpression capitalI = pattern("^AI(?=[A-Z])", false);
    // A material number whose point was lost or read as a comma: "14301" and "1,4301" both become
    // "1.4301".
    QRegularExpression looseNumber = pattern("^1[,]?(\\d{4})\\z", false);
    // A 4 read as "+" or "1+" before a digit: "+711" and "1+711" both become "4711". The
    // look-behind leaves "12+34" alone, because there the plus follows a longer number.
    QRegularExpression plusForFour = pattern("(?<![\\d+])1?\\+(?=\\d)", false);
};

#undef S
#undef TERVIX_WS

const Patterns& patterns() {
    thread_local const Patterns compiled;
    return compiled;
}

int digitCount(const QString& text) {
    return int(std::count_if(text.cbegin(), text.cend(), [](QChar c) {
        return c >= QLatin1Char('0') && c <= QLatin1Char('9');
    }));
}

bool isLabelText(const QString& trimmed) {
    return patterns().anyLabel.match(trimmed).hasMatch();
}

// Turns raw text into the value of a field, or none when it cannot be one. Runs of blanks shrink
// to one space before the length limit and the patterns apply. Labels, scales such as 1:2 and
// dates are refused whatever the field.
std::optional<QString> clean(Field field, const QString& raw) {
    const Patterns& p = patterns();
    QString text = raw;
    text.replace(p.blanks, QStringLiteral(" "));
    text = text.trimmed();
    if (text.isEmpty() || text.size() > 80)
        return std::nullopt;
    if (p.anyLabel.match(text).hasMatch() || p.scale.match(text).hasMatch() ||
        p.date.match(text).hasMatch())
        return std::nullopt;
    switch (field) {
    case Field::material: {
        const QString fixed = fixOcrMaterial(text);
        return isMaterial(fixed) ? std::optional<QString>(fixed) : std::nullopt;
    }
    case Field::drawingNumber: {
        // Repaired before the digits are counted: "+711" has three, but as "4711" it reaches the
        // required four. The unit test keeps a dimension such as "1250 mm" from becoming a drawing
        // number.
        const QString fixed = fixOcrDigits(text);
        if (digitCount(fixed) >= 4 && fixed.size() <= 40 && !p.unit.match(fixed).hasMatch())
            return fixed;
        return std::nullopt;
    }
    case Field::partName: {
        // Three letters make a name: "Nut" passes, "M8 x 20" with two does not. Counting stops at
        // the third.
        int letters = 0;
        QRegularExpressionMatchIterator it = p.letter.globalMatch(text);
        while (it.hasNext() && letters < 3) {
            it.next();
            ++letters;
        }
        return letters >= 3 ? std::optional<QString>(text) : std::nullopt;
    }
    }
    return std::nullopt;
}

// One page being read: the cells with what is asked of them again and again worked out once.
class Reader {
public:
    Reader(const QList<TextCell>& cells, double height, double width)
        : _cells(cells), _height(height), _width(width) {
        _trimmed.reserve(size_t(cells.size()));
        _isLabel.reserve(size_t(cells.size()));
        for (const TextCell& cell : cells) {
            _trimmed.push_back(cell.text.trimmed());
            _isLabel.push_back(isLabelText(_trimmed.back()));
        }
        // The corner is the region where unlabelled values are looked for. As y runs upwards, a
        // small bottom means near the foot of the page: at 842 by 595 points a cell must reach x
        // 378.9 or beyond and start no higher than 238.
        for (qsizetype i = 0; i < cells.size(); ++i) {
            const TextCell& cell = cells[i];
            if (cell.right >= 0.45 * width && cell.bottom <= 0.4 * height)
                _corner.push_back(i);
        }
        std::vector<double> heights;
        heights.reserve(_corner.size());
        for (const qsizetype i : _corner)
            heights.push_back(cells[i].height());
        std::sort(heights.begin(), heights.end());
        // With an even count this is the upper of the two middle heights: 10 for 8 and 10. An
        // empty corner gives 0, and biggest then has no candidates anyway.
        _medianHeight = heights.empty() ? 0 : heights[heights.size() / 2];
    }

    // Material comes first, so that its text is already in _used when the number is sought. A
    // Reader serves one read, since _used is not cleared.
    DrawingPage read(int page) {
        DrawingPage result;
        result.page = page;
        result.material = find(Field::material);
        result.drawingNumber = find(Field::drawingNumber);
        if (!result.drawingNumber) {
            // Without a label five digits are needed, not four. Texts that read as a material
            // after repair are left out, which also excludes a five-digit number starting with 1:
            // "12345" would become "1.2345".
            const std::optional<qsizetype> cell = biggest([this](const QString& t) {
                return digitCount(t) >= 5 && t.size() <= 30 && !_used.contains(t) &&
                       !isMaterial(fixOcrMaterial(t)) && clean(Field::drawingNumber, t);
            });
            if (cell)
                result.drawingNumber = clean(Field::drawingNumber, _cells[*cell].text);
        }
        result.partName = find(Field::partName);
        if (!result.partName) {
            const std::optional<QString> number = result.drawingNumber;
            // The text must have at least three characters per digit: "Welle 40" has 8 for 2
            // digits and passes, "AB-4711" has 7 for 4 and fails. A number found by height is not
            // in _used, hence the direct comparison.
            const std::optional<qsizetype> cell = biggest([number](const QString& t) {
                return t.size() <= 40 && t.size() >= 3 * digitCount(t) &&
                       clean(Field::partName, t) && (!number || t != *number);
            });
            if (cell)
                result.partName = _cells[*cell].text;
        }
        return result;
    }

private:
    // Measured from the cell's lower right corner to the page's, which lies at (width, 0): a cell
    // ending at x 802 with bottom 30 on a page 842 wide is hypot(40, 30) = 50 away.
    double cornerDistance(const TextCell& cell) const {
        return std::hypot(_width - cell.right, cell.bottom);
    }

    // Tries the labels of the field one after the other until a neighbouring text passes clean. A
    // label without a usable value does not end the search.
    std::optional<QString> find(Field field) {
        const QRegularExpression& label = patterns().labels[size_t(field)];
        struct Candidate {
            qsizetype index;
            bool weak;
            double distance;
        };
        std::vector<Candidate> labels;
        for (qsizetype i = 0; i < _cells.size(); ++i) {
            if (label.match(_trimmed[size_t(i)]).hasMatch())
                labels.push_back({i, patterns().weakLabel.match(_trimmed[size_t(i)]).hasMatch(),
                                  cornerDistance(_cells[i])});
        }
        // Strength outranks distance: "Teile-Nr." at 50 points is tried after "Zeichnungsnr." at
        // 300. Among equally strong labels the one nearer the corner goes first.
        std::stable_sort(labels.begin(), labels.end(), [](const Candidate& a, const Candidate& b) {
            if (a.weak != b.weak)
                return !a.weak;
            return a.distance < b.distance;
        });
        for (const Candidate& candidate : labels) {
            for (const QString& value : valuesFor(candidate.index, label)) {
                if (_used.contains(value))
                    continue;
                if (std::optional<QString> cleaned = clean(field, value)) {
                    // The raw text is stored, not the cleaned one, because the check above
                    // compares raw texts from valuesFor.
                    _used.insert(value);
                    return cleaned;
                }
            }
        }
        return std::nullopt;
    }

    // Lists the texts that may belong to a label, likeliest first: the rest of its own cell, up to
    // two to the right and two below, and one above. The caller takes the first that fits, so this
    // order decides between several plausible values.
    QStringList valuesFor(qsizetype labelIndex, const QRegularExpression& label) const {
        const TextCell& cell = _cells[labelIndex];
        QString inlineValue = _trimmed[size_t(labelIndex)];
        const QRegularExpressionMatch match = label.match(inlineValue);
        // "Werkstoff: S235JR" loses "Werkstoff" here and the colon with its blank in the next
        // step, leaving "S235JR".
        if (match.hasMatch())
            inlineValue.remove(match.capturedStart(), match.capturedLength());
        inlineValue.replace(patterns().inlineLead, QString());
        inlineValue = inlineValue.trimmed();

        // The search windows scale with the label's height; the floor of 4 points keeps them from
        // closing up around a very flat box.
        const double h = std::max(cell.height(), 4.0);
        struct Near {
            qsizetype index;
            double key;
        };
        std::vector<Near> right, below, above;
        for (qsizetype i = 0; i < _cells.size(); ++i) {
            if (i == labelIndex || _isLabel[size_t(i)])
                continue;
            const TextCell& c = _cells[i];
            // Same line, with 1 point of overlap allowed and a gap under 160 points. For a label
            // 10 high the centres may differ by less than 6.
            if (c.left >= cell.right - 1 && c.left - cell.right < 160 &&
                std::abs(c.centre() - cell.centre()) < 0.6 * h)
                right.push_back({i, c.left});
            // For a label 10 high the gap must stay under 30 points, and the value may start up to
            // 60 beyond the label's right edge. Sideways shift counts half in the key: 5 below and
            // 20 aside gives 15, so a cell 12 straight below comes first.
            if (c.top <= cell.bottom + 1 && cell.bottom - c.top < 3 * h &&
                c.left > cell.left - 20 && c.left < cell.right + std::max(6 * h, 20.0))
                below.push_back(
                    {i, std::abs(cell.bottom - c.top) + 0.5 * std::abs(c.left - cell.left)});
            // The window above is tighter, and the lowest bottom sorts first, as it is nearest to
            // the label.
            if (c.bottom >= cell.top - 1 && c.bottom - cell.top < 2 * h &&
                c.left > cell.left - 20 && c.left < cell.right)
                above.push_back({i, c.bottom});
        }
        const auto byKey = [](const Near& a, const Near& b) { return a.key < b.key; };
        std::stable_sort(right.begin(), right.end(), byKey);
        std::stable_sort(below.begin(), below.end(), byKey);
        std::stable_sort(above.begin(), above.end(), byKey);

        // A cell below takes precedence over one to the right when it is clearly taller than the
        // label: for a label 8 high, 9 is enough, as the bound is 8.8.
        const bool belowFirst =
            !below.empty() &&
            (right.empty() || _cells[below.front().index].height() > 1.1 * cell.height());
        QStringList values;
        const auto takeTwo = [&](const std::vector<Near>& list) {
            for (size_t i = 0; i < list.size() && i < 2; ++i)
                values.append(_cells[list[i].index].text);
        };
        if (!inlineValue.isEmpty())
            values.append(inlineValue);
        if (belowFirst)
            takeTwo(below);
        takeTwo(right);
        if (!belowFirst)
            takeTwo(below);
        if (!above.empty())
            values.append(_cells[above.front().index].text);
        return values;
    }

    // Picks the tallest corner cell that passes the test, for fields no label led to. Equal
    // heights are settled by whether the text also occurs elsewhere on the page, then by distance
    // from the corner.
    template <typename Test> std::optional<qsizetype> biggest(Test test) const {
        struct Candidate {
            qsizetype index;
            double height;
            bool elsewhere;
            double distance;
        };
        std::vector<Candidate> candidates;
        for (const qsizetype i : _corner) {
            const QString& t = _trimmed[size_t(i)];
            if (!test(t))
                continue;
            bool elsewhere = false;
            // A longer cell containing the text counts too, so "4711-02" is confirmed by "4711-02
            // Blatt 1".
            for (qsizetype j = 0; j < _cells.size() && !elsewhere; ++j)
                elsewhere = j != i && _cells[j].text.contains(t);
            candidates.push_back({i, _cells[i].height(), elsewhere, cornerDistance(_cells[i])});
        }
        if (candidates.empty())
            return std::nullopt;
        const auto best = std::min_element(candidates.begin(), candidates.end(),
                                           [](const Candidate& a, const Candidate& b) {
                                               if (a.height != b.height)
                                                   return a.height > b.height;
                                               if (a.elsewhere != b.elsewhere)
                                                   return a.elsewhere;
                                               return a.distance < b.distance;
                                           });
        // The winner must also stand out: with a median of 8 it needs 10.4. Checking it alone is
        // enough, since no other candidate is taller.
        if (best->height >= 1.3 * _medianHeight)
            return best->index;
        return std::nullopt;
    }

    // Held by reference, so the list has to outlive the Reader.
    const QList<TextCell>& _cells;
    double _height;
    double _width;
    std::vector<QString> _trimmed;
    std::vector<bool> _isLabel;
    std::vector<qsizetype> _corner;
    double _medianHeight = 0;
    QSet<QString> _used;
};

} // namespace

// Merges words that stand close together on a line into one cell with a common box. Blank cells
// are dropped first, as they would otherwise take part in the line grouping.
QList<TextCell> joinWords(const QList<TextCell>& cells) {
    QList<TextCell> words;
    words.reserve(cells.size());
    for (const TextCell& cell : cells) {
        if (!cell.text.trimmed().isEmpty())
            words.append(cell);
    }
    // Reading order. Comparing two cells on their own (same line when their centres lie within
    // half the smaller height, else the higher first; on one line the left first) is not
    // transitive, so it cannot drive a sort. Instead the cells are grouped into lines first: from
    // the top, each cell joins the line of the first cell above it when it lies within half the
    // smaller height of that cell's centre, else it starts a line. Lines then go top down and
    // each line left to right: a key of (line, left), which sorts without contradiction.
    std::vector<qsizetype> order(size_t(words.size()));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        if (words[a].centre() != words[b].centre())
            return words[a].centre() > words[b].centre();
        return words[a].left < words[b].left;
    });
    std::vector<int> line(size_t(words.size()), 0);
    int current = -1;
    qsizetype anchor = -1;
    for (const qsizetype i : order) {
        // The anchor stays the line's first cell and does not move along. With heights of 10 and
        // centres at 100, 96 and 92, the second joins the first, but the third is 8 away from the
        // anchor, more than 5, and opens a new line.
        if (anchor < 0 || std::abs(words[anchor].centre() - words[i].centre()) >
                              std::min(words[anchor].height(), words[i].height()) / 2) {
            anchor = i;
            ++current;
        }
        line[size_t(i)] = current;
    }
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        if (line[size_t(a)] != line[size_t(b)])
            return line[size_t(a)] < line[size_t(b)];
        return words[a].left < words[b].left;
    });

    QList<TextCell> joined;
    joined.reserve(words.size());
    for (const qsizetype i : order) {
        const TextCell& cell = words[i];
        if (!joined.isEmpty()) {
            TextCell& last = joined.last();
            const double h1 = last.height();
            const double h2 = cell.height();
            // Between words 10 high the gap must be under 8 points, and a word 7 high no longer
            // joins one of 10, so a value set larger than its label stays separate. The check on
            // left is needed because a cell further left gives a negative gap, which would pass
            // the gap test.
            if (std::abs(last.centre() - cell.centre()) < 0.5 * std::min(h1, h2) &&
                cell.left - last.right < 0.8 * std::max(h1, h2) && cell.left >= last.left &&
                std::abs(h1 - h2) < 0.3 * std::max(h1, h2)) {
                // The box grows to cover both parts, and the next word is compared with this grown
                // box.
                last.text += QLatin1Char(' ') + cell.text.trimmed();
                last.bottom = std::min(last.bottom, cell.bottom);
                last.right = std::max(last.right, cell.right);
                last.top = std::max(last.top, cell.top);
                continue;
            }
        }
        joined.append({cell.text.trimmed(), cell.left, cell.bottom, cell.right, cell.top});
    }
    return joined;
}

DrawingPage readTitleBlock(const QList<TextCell>& cells, int page, double height, double width) {
    return Reader(cells, height, width).read(page);
}

int countLabels(const QList<TextCell>& cells) {
    return int(std::count_if(cells.cbegin(), cells.cend(), [](const TextCell& cell) {
        return isLabelText(cell.text.trimmed());
    }));
}

// Expects text already repaired by fixOcrMaterial: "14301" fails here while "1.4301" passes. Words
// after a material number are accepted, as in "1.4301 geschliffen".
bool isMaterial(const QString& text) {
    const Patterns& p = patterns();
    const QString t = text.trimmed();
    if (t.size() < 2 || t.size() > 60)
        return false;
    if (p.materialNumber.match(t).hasMatch())
        return true;
    if (p.shortDecimal.match(t).hasMatch())
        return false;
    return p.material.match(t).hasMatch();
}

QString fixOcrMaterial(const QString& text) {
    const Patterns& p = patterns();
    QString fixed = text;
    fixed.replace(p.capitalI, QStringLiteral("Al"));
    fixed.replace(p.looseNumber, QStringLiteral("1.\\1"));
    return fixed;
}

QString fixOcrDigits(const QString& text) {
    QString fixed = text;
    fixed.replace(patterns().plusForFour, QStringLiteral("4"));
    return fixed;
}

} // namespace tervix
