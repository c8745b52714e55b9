/*
 * Turns what a mail's recognition found, plus the stored drawing pages and file names of its
 * attachments, into proposed orders, and picks the customer the mail belongs to. suggestOrders
 * reads the pages out of JSON, indexes them by drawing number and then takes one of two paths: one
 * suggestion per recognised item, or, without items, suggestions built from the drawing files and
 * merged by number. Both paths refer to attachments by their index in one list, so that list must
 * keep the mail's order and size. Texts are compared through reduced keys, where an absent key
 * means there is nothing to compare. The functions hold no state besides constant tables and
 * patterns.
 */
#include "features/recognition/domain/order_suggestion.h"

#include "features/attachments/domain/attachment_kind.h"
#include "features/drawings/domain/drawing_page.h"

#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <set>

namespace tervix {

namespace {

// Unicode white space as script-language patterns know it (PCRE's \s is ASCII only).
#define TERVIX_WS                                                                                  \
    "[\\s\\x{00A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}"       \
    "\\x{FEFF}]"

// Legal forms to cut out of a company name. The pattern is lower case and relies on \b, so
// companyKey lowers the text and spells out umlauts before using it; otherwise the "co" in "bräco"
// would stand at a word boundary and be cut.
const QRegularExpression& companyForms() {
    static const QRegularExpression pattern(QStringLiteral(
        "\\b(gmbh|mbh|ag|kg|ohg|ug|gbr|e\\.?" TERVIX_WS "?k\\.?|co\\.?|& co|und co)\\b"));
    return pattern;
}

// Only the start of a word is anchored, so "rechnung4711" and "agb2024" match while "abrechnung"
// does not. The text must already be lower case.
const QRegularExpression& termsWords() {
    static const QRegularExpression pattern(QStringLiteral(
        "\\b(agb|agbs|bedingungen|einkaufsbedingungen|lieferbedingungen|bestellbedingungen|"
        "geschäftsbedingungen|datenschutz|impressum|rechnung|lieferschein|gutschrift|mahnung|"
        "terms|conditions|qualitätssicherungsvereinbarung|qsv|nda|geheimhaltung)"));
    return pattern;
}

// Matches a whole run of white space, so several blanks separate two words just as one does.
const QRegularExpression& blanks() {
    static const QRegularExpression pattern(QStringLiteral(TERVIX_WS "+"));
    return pattern;
}

#undef TERVIX_WS

// Mail providers whose domain says nothing about the sender's company. The entries are the label
// before the top-level domain, compared before punctuation is removed, which is why "t-online"
// keeps its hyphen.
const QStringList& freeMailLabels() {
    static const QStringList labels{
        QStringLiteral("gmail"),   QStringLiteral("googlemail"), QStringLiteral("gmx"),
        QStringLiteral("web"),     QStringLiteral("t-online"),   QStringLiteral("outlook"),
        QStringLiteral("hotmail"), QStringLiteral("live"),       QStringLiteral("yahoo"),
        QStringLiteral("icloud"),  QStringLiteral("me"),         QStringLiteral("aol"),
        QStringLiteral("freenet"), QStringLiteral("posteo"),     QStringLiteral("mail"),
        QStringLiteral("proton"),  QStringLiteral("protonmail"), QStringLiteral("arcor"),
        QStringLiteral("online"),  QStringLiteral("ionos"),      QStringLiteral("strato")};
    return labels;
}

// Words that do not name a part. They are compared as whole lower-case words, so plural forms need
// their own entry and "Teilring" stays in a part name although "teil" is listed.
const QSet<QString>& fillerWords() {
    static const QSet<QString> words{
        QStringLiteral("anfrage"),   QStringLiteral("bestellung"), QStringLiteral("auftrag"),
        QStringLiteral("angebot"),   QStringLiteral("zeichnung"),  QStringLiteral("zeichnungen"),
        QStringLiteral("scan"),      QStringLiteral("scans"),      QStringLiteral("dokument"),
        QStringLiteral("document"),  QStringLiteral("datei"),      QStringLiteral("anhang"),
        QStringLiteral("unbenannt"), QStringLiteral("untitled"),   QStringLiteral("image"),
        QStringLiteral("img"),       QStringLiteral("bild"),       QStringLiteral("foto"),
        QStringLiteral("teil"),      QStringLiteral("teile"),      QStringLiteral("drawing"),
        QStringLiteral("file"),      QStringLiteral("neu"),        QStringLiteral("new"),
        QStringLiteral("kopie"),     QStringLiteral("copy"),       QStringLiteral("pdf"),
        QStringLiteral("step"),      QStringLiteral("rev"),        QStringLiteral("index"),
        QStringLiteral("version"),   QStringLiteral("final"),      QStringLiteral("entwurf"),
        QStringLiteral("skizze")};
    return words;
}

// Accepts lower-case letters only: text has to be lowered first, or its capitals are dropped like
// punctuation.
bool isAsciiLetterOrDigit(QChar c) {
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
           (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
}

// The four code points are ä, ö, ü and ß; as above, the text must be lower case.
bool isNameChar(QChar c) {
    return isAsciiLetterOrDigit(c) || c == QChar(0xE4) || c == QChar(0xF6) || c == QChar(0xFC) ||
           c == QChar(0xDF);
}

// Copies the characters that the predicate accepts, in their order; the result may be empty, which
// numberKey and nameKey turn into none.
template <typename Keep> QString kept(const QString& text, Keep keep) {
    QString result;
    result.reserve(text.size());
    for (const QChar c : text) {
        if (keep(c))
            result.append(c);
    }
    return result;
}

bool hasDigit(const QString& text) {
    return std::any_of(text.cbegin(), text.cend(),
                       [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); });
}

// Eight digits beginning with 19 or 20, such as "20240315". Month and day are not checked. Such
// words are kept out of both the number and the part name in partFromFileName.
bool isDateWord(const QString& word) {
    static const QRegularExpression date(QStringLiteral("^(19|20)\\d{6}$"));
    return date.match(word).hasMatch();
}

// Gives the extension with its dot and in its original case, so callers lower it before comparing.
// A dot at the very start is no extension: ".pdf" gives an empty string, in line with baseNameOf.
QString extensionOf(const QString& fileName) {
    const QString name = fileName.section(QLatin1Char('/'), -1).section(QLatin1Char('\\'), -1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.mid(dot) : QString();
}

// The words of a text for the part-name comparison.
QStringList nameWords(const QString& text) {
    QStringList words;
    QString word;
    // Any character outside the name characters ends a word, the underscore included:
    // "4711_Welle-lang" gives "4711", "welle", "lang".
    for (const QChar c : text.toLower()) {
        if (isNameChar(c)) {
            word.append(c);
        } else if (!word.isEmpty()) {
            words.append(word);
            word.clear();
        }
    }
    // The last word has no separator after it and would be lost without this step.
    if (!word.isEmpty())
        words.append(word);
    return words;
}

// Reduces a company name to a key: "Müller GmbH & Co. KG" gives "mueller". Umlauts are spelled out
// rather than dropped so that the key can meet a mail domain such as "mueller". The legal forms
// must go before the blanks do, because they are recognised as separate words.
QString companyKey(const QString& name) {
    QString text = name.toLower();
    text.replace(QChar(0xE4), QLatin1String("ae"));
    text.replace(QChar(0xF6), QLatin1String("oe"));
    text.replace(QChar(0xFC), QLatin1String("ue"));
    text.replace(QChar(0xDF), QLatin1String("ss"));
    text.replace(companyForms(), QStringLiteral(" "));
    return kept(text, isAsciiLetterOrDigit);
}

// Takes what follows the last @. An address ending in @ gives an empty host, not none.
std::optional<QString> hostOf(const QString& address) {
    const qsizetype at = address.lastIndexOf(QLatin1Char('@'));
    if (at < 0)
        return std::nullopt;
    return address.mid(at + 1);
}

std::optional<QString> domainKey(const QString& address) {
    const std::optional<QString> host = hostOf(address);
    if (!host)
        return std::nullopt;
    const QStringList labels = host->toLower().split(QLatin1Char('.'));
    if (labels.size() < 2)
        return std::nullopt;
    const QString label = labels[labels.size() - 2];
    if (freeMailLabels().contains(label))
        return std::nullopt;
    const QString key = kept(label, isAsciiLetterOrDigit);
    if (key.size() < 3)
        return std::nullopt;
    return key;
}

// An attachment with its drawing pages read out of their stored form.
struct Attached {
    QString id;
    QString fileName;
    // Empty when no pages are stored for the attachment or none of them could be read.
    QList<DrawingPage> pages;
};

// Adds one entry per attachment even when it has no pages, so an index into the result is also the
// index into the mail's attachments. Page objects that drawingPageFromJson cannot read are
// skipped.
QList<Attached> attachedOf(const QList<MailAttachment>& attachments) {
    QList<Attached> attached;
    attached.reserve(attachments.size());
    for (const MailAttachment& attachment : attachments) {
        Attached item{attachment.id, attachment.fileName, {}};
        for (const nlohmann::ordered_json& object :
             attachment.drawingPages.value_or(QList<nlohmann::ordered_json>())) {
            if (const std::optional<DrawingPage> page = drawingPageFromJson(object))
                item.pages.append(*page);
        }
        attached.append(item);
    }
    return attached;
}

const QList<DrawingPage>& pagesOf(const Attached& attachment) {
    return attachment.pages;
}

// True when the pages show at least two different drawings. Three sheets of "4711" share one key
// and are no set. A page without a number counts as a drawing of its own through "Seite <n>",
// which cannot equal a number key because those have no capitals or blanks.
bool isDrawingSet(const Attached& attachment) {
    const QList<DrawingPage>& pages = pagesOf(attachment);
    if (pages.size() < 2)
        return false;
    QSet<QString> keys;
    for (const DrawingPage& page : pages)
        keys.insert(numberKey(page.drawingNumber)
                        .value_or(QStringLiteral("Seite ") + QString::number(page.page)));
    return keys.size() > 1;
}

// The page numbers of the attachment's pages with the drawing number key, or, when a name key
// is given, with that part name key.
QList<int> pagesWith(const Attached& attachment, const std::optional<QString>& number,
                     const std::optional<QString>& name) {
    QList<int> result;
    for (const DrawingPage& page : pagesOf(attachment)) {
        // A given name key replaces the number comparison; the two are not combined.
        const bool matches =
            name ? nameKey(page.partName) == name : numberKey(page.drawingNumber) == number;
        if (matches)
            result.append(page.page);
    }
    return result;
}

// The part's words must stand next to each other and in order among the file's words:
// "Antriebswelle lang" is found in "4711_Antriebswelle_lang.pdf". Names with fewer than four
// characters in total are too weak as evidence and never match.
bool namesPart(const QString& fileName, const QString& partName) {
    const QStringList part = nameWords(partName);
    if (part.isEmpty() || part.join(QString()).size() < 4)
        return false;
    const QStringList file = nameWords(baseNameOf(fileName));
    for (qsizetype start = 0; start + part.size() <= file.size(); ++start) {
        if (std::equal(part.cbegin(), part.cend(), file.cbegin() + start))
            return true;
    }
    return false;
}

// Compares keys, so "Z-4711" is found in "Z 4711_b.pdf", whose key is "z4711bpdf". An absent
// number has to be refused first, since every text contains the empty string.
bool belongsTo(const QString& fileName, const std::optional<QString>& drawingNumber) {
    const std::optional<QString> key = numberKey(drawingNumber);
    if (!key)
        return false;
    return numberKey(fileName).value_or(QString()).contains(*key);
}

// A drawing page with the attachment it is on.
struct PageHit {
    DrawingPage page;
    // Index into the list made by attachedOf; -1 means no attachment.
    qsizetype attachment = -1;
};

// Anything but an order becomes an inquiry; suggestOrders has already returned for
// MailKind::other.
OrderStatus statusFor(MailKind kind) {
    return kind == MailKind::order ? OrderStatus::inProgress : OrderStatus::inquiry;
}

// Makes one suggestion per recognised item, in the items' order. Each item is tied to a drawing
// page by number first and by part name second, and to files by their names; the values missing in
// the mail are then filled from those matches.
QList<SuggestedOrder> itemSuggestions(const Recognition& recognition, const QString& customer,
                                      const QList<Attached>& attachments,
                                      const QMap<QString, PageHit>& pagesByNumber) {
    const OrderStatus status = statusFor(recognition.kind);
    std::set<std::optional<QString>> itemKeys;
    for (const RecognizedItem& item : recognition.items)
        itemKeys.insert(numberKey(item.drawingNumber));
    // Pages that can be found by part name. A page whose number belongs to an item is left out, so
    // that another item with the same part name cannot take it. The first page with a name wins.
    QMap<QString, PageHit> pagesByName;
    for (qsizetype a = 0; a < attachments.size(); ++a) {
        for (const DrawingPage& page : pagesOf(attachments[a])) {
            const std::optional<QString> key = nameKey(page.partName);
            if (key && !itemKeys.count(numberKey(page.drawingNumber)) &&
                !pagesByName.contains(*key))
                pagesByName.insert(*key, {page, a});
        }
    }
    // Attachments that some item already holds by number, either in the file name or on the page
    // indexed for it. They must be known for all items before the next loop, because file name
    // matching by part name passes over them.
    QSet<qsizetype> claimed;
    for (qsizetype a = 0; a < attachments.size(); ++a) {
        for (const RecognizedItem& item : recognition.items) {
            const std::optional<QString> key = numberKey(item.drawingNumber);
            if (belongsTo(attachments[a].fileName, item.drawingNumber) ||
                (key && pagesByNumber.contains(*key) && pagesByNumber.value(*key).attachment == a))
                claimed.insert(a);
        }
    }

    QList<SuggestedOrder> suggestions;
    for (const RecognizedItem& item : recognition.items) {
        const std::optional<QString> itemKey = numberKey(item.drawingNumber);
        // Kept apart from hit, because later steps must know whether the page was found by number
        // or merely by part name.
        std::optional<PageHit> numberHit;
        if (itemKey && pagesByNumber.contains(*itemKey))
            numberHit = pagesByNumber.value(*itemKey);
        std::optional<PageHit> hit = numberHit;
        if (!hit) {
            const std::optional<QString> key = nameKey(item.partName);
            if (key && pagesByName.contains(*key))
                hit = pagesByName.value(*key);
        }
        QList<qsizetype> named;
        for (qsizetype a = 0; a < attachments.size(); ++a) {
            if (!claimed.contains(a) && namesPart(attachments[a].fileName, item.partName))
                named.append(a);
        }

        // Order of preference: the mail's number if a drawing confirms it, then the number on the
        // page found by name, then the first one in a matching file name, and last the mail's
        // unconfirmed number. If the mail says 4711 for "Welle" but the page of that name shows
        // 4712, the order gets 4712.
        std::optional<QString> drawingNumber;
        if (numberHit) {
            drawingNumber = item.drawingNumber;
        } else {
            if (hit)
                drawingNumber = hit->page.drawingNumber;
            for (qsizetype i = 0; !drawingNumber && i < named.size(); ++i)
                drawingNumber = partFromFileName(attachments[named[i]].fileName).first;
            if (!drawingNumber)
                drawingNumber = item.drawingNumber;
        }

        SuggestedOrder suggestion;
        // Compares keys so that a different spelling, such as "47-11" for "4711", does not count
        // as a different number.
        if (item.drawingNumber && numberKey(item.drawingNumber) != numberKey(drawingNumber))
            suggestion.mailDrawingNumber = item.drawingNumber;
        // The item's own quantity goes before the one recognised for the attachments. If both are
        // missing, 1 is entered below and flagged as guessed.
        const std::optional<qint64> quantity =
            item.quantity ? item.quantity : recognition.attachmentQuantity;
        suggestion.quantityGuessed = !quantity;
        suggestion.input.customer = customer;
        suggestion.input.partName = item.partName;
        suggestion.input.drawingNumber = drawingNumber;
        suggestion.input.quantity = quantity.value_or(1);
        suggestion.input.material =
            item.material ? item.material : (hit ? hit->page.material : std::nullopt);
        suggestion.input.dueDate = item.dueDate ? item.dueDate : recognition.attachmentDueDate;
        suggestion.input.status = status;
        // Walking the attachments rather than the matches keeps the mail's order and lists each
        // file once, even if several conditions hold for it.
        for (qsizetype a = 0; a < attachments.size(); ++a) {
            const bool byName =
                itemKey &&
                numberKey(attachments[a].fileName).value_or(QString()).contains(*itemKey);
            if (byName || (hit && hit->attachment == a) || named.contains(a))
                suggestion.attachmentIds.append(attachments[a].id);
        }
        // Pages are named only for a drawing set; otherwise the whole file is meant. In a set with
        // 4711 on pages 1 and 3 and 4712 on page 2, an item 4711 gets pages 1 and 3. After a match
        // by part name the pages are gathered by that name instead.
        if (hit && isDrawingSet(attachments[hit->attachment]))
            suggestion.pages.insert(attachments[hit->attachment].id,
                                    pagesWith(attachments[hit->attachment],
                                              numberKey(hit->page.drawingNumber),
                                              numberHit ? std::nullopt : nameKey(item.partName)));
        suggestions.append(suggestion);
    }
    return suggestions;
}

// Adds a suggestion made from an attachment, merging it into an earlier one of the same drawing
// number.
void addMerged(QList<SuggestedOrder>& suggestions, const SuggestedOrder& suggestion) {
    // A suggestion without a usable number is never merged, as two unnumbered parts need not be
    // the same.
    const std::optional<QString> key = numberKey(suggestion.input.drawingNumber);
    if (key) {
        for (SuggestedOrder& earlier : suggestions) {
            if (numberKey(earlier.input.drawingNumber) != key)
                continue;
            // The earlier suggestion gains files and pages but keeps its own part name, material,
            // quantity and origin.
            for (const QString& id : suggestion.attachmentIds) {
                if (!earlier.attachmentIds.contains(id))
                    earlier.attachmentIds.append(id);
            }
            for (auto it = suggestion.pages.cbegin(); it != suggestion.pages.cend(); ++it) {
                // Creates an empty list when the earlier suggestion has no pages for this
                // attachment yet.
                QList<int>& pages = earlier.pages[it.key()];
                for (const int page : it.value()) {
                    if (!pages.contains(page))
                        pages.append(page);
                }
            }
            return;
        }
    }
    suggestions.append(suggestion);
}

// The path for mails in which no item was recognised: groups the drawing files, reads one file per
// group and makes a suggestion per page, or one for the file if it has no pages.
QList<SuggestedOrder> attachmentSuggestions(const Recognition& recognition, const QString& customer,
                                            const QList<Attached>& attachments) {
    const OrderStatus status = statusFor(recognition.kind);
    // The same drawing in several formats belongs together: one group per file name.
    QStringList groupNames;
    // QMap iterates in key order, so groupNames holds the order in which the names first appear in
    // the mail.
    QMap<QString, QList<qsizetype>> groups;
    for (qsizetype a = 0; a < attachments.size(); ++a) {
        const QString& fileName = attachments[a].fileName;
        if (AttachmentKind::of(fileName) != AttachmentKind::drawing || isTermsFile(fileName))
            continue;
        const QString name = baseNameOf(fileName).toLower();
        if (!groups.contains(name))
            groupNames.append(name);
        groups[name].append(a);
    }

    QList<SuggestedOrder> suggestions;
    for (const QString& name : groupNames) {
        const QList<qsizetype>& group = groups.value(name);
        // The PDF stands for the group, else its first file. Pages, number and part name come from
        // this file alone, while the suggestion lists the whole group: "Welle.step" and
        // "Welle.pdf" give one order with two attachments.
        qsizetype main = group.first();
        for (const qsizetype a : group) {
            if (extensionOf(attachments[a].fileName).toLower() == QLatin1String(".pdf")) {
                main = a;
                break;
            }
        }
        const Attached& attachment = attachments[main];
        const auto [number, partName] = partFromFileName(attachment.fileName);
        const bool set = isDrawingSet(attachment);
        QStringList ids;
        for (const qsizetype a : group)
            ids.append(attachments[a].id);

        // Fills in what all suggestions of this group share; the caller passes what differs per
        // page.
        const auto make = [&](const QString& part, const std::optional<QString>& drawingNumber,
                              const std::optional<QString>& material, const QString& from,
                              std::optional<int> page) {
            SuggestedOrder suggestion;
            suggestion.input.customer = customer;
            suggestion.input.partName = part;
            suggestion.input.drawingNumber = drawingNumber;
            suggestion.input.quantity = recognition.attachmentQuantity.value_or(1);
            suggestion.input.material = material;
            suggestion.input.dueDate = recognition.attachmentDueDate;
            suggestion.input.status = status;
            suggestion.attachmentIds = ids;
            // A page number is recorded just for a drawing set; without it the whole file is
            // meant.
            if (set && page)
                suggestion.pages.insert(attachment.id, {*page});
            suggestion.from = from;
            suggestion.quantityGuessed = !recognition.attachmentQuantity;
            return suggestion;
        };

        const QList<DrawingPage>& pages = pagesOf(attachment);
        if (pages.isEmpty()) {
            addMerged(suggestions,
                      make(partName, number, std::nullopt, attachment.fileName, std::nullopt));
            continue;
        }
        for (const DrawingPage& page : pages) {
            // A page without its own number takes the one in the file name. Two unnumbered pages
            // of "4711 Welle.pdf" therefore both get 4711, and addMerged joins them into one
            // suggestion with pages 1 and 2.
            const std::optional<QString> drawingNumber =
                page.drawingNumber ? page.drawingNumber : number;
            // Without a part name on the page, the drawing number goes before the name taken from
            // the file.
            const QString part = page.partName ? *page.partName : drawingNumber.value_or(partName);
            const QString from =
                pages.size() == 1
                    ? attachment.fileName
                    : attachment.fileName + QStringLiteral(", Seite ") + QString::number(page.page);
            addMerged(suggestions, make(part, drawingNumber, page.material, from, page.page));
        }
    }
    return suggestions;
}

} // namespace

// "Z-47.11/B" gives "z4711b". Text with nothing left, such as "--", gives none like missing text
// does, so callers need not guard against empty keys. Umlauts are dropped here, not spelled out as
// in companyKey.
std::optional<QString> numberKey(const std::optional<QString>& text) {
    if (!text)
        return std::nullopt;
    const QString key = kept(text->toLower(), isAsciiLetterOrDigit);
    return key.isEmpty() ? std::nullopt : std::optional<QString>(key);
}

std::optional<QString> nameKey(const std::optional<QString>& text) {
    if (!text)
        return std::nullopt;
    const QString key = kept(text->toLower(), isNameChar);
    return key.isEmpty() ? std::nullopt : std::optional<QString>(key);
}

// Cuts at both kinds of slash, whatever the platform. A name with its single dot in front, such as
// ".pdf", is returned whole.
QString baseNameOf(const QString& fileName) {
    const QString name = fileName.section(QLatin1Char('/'), -1).section(QLatin1Char('\\'), -1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.left(dot) : name;
}

bool isTermsFile(const QString& fileName) {
    return termsWords().match(baseNameOf(fileName).toLower()).hasMatch();
}

// Splits the name into words, picks one as the number and joins the rest that can name a part.
// "4711_0815_Welle links.pdf" gives the words "4711_0815", "Welle" and "links", hence that number
// and "Welle links".
std::pair<std::optional<QString>, QString> partFromFileName(const QString& fileName) {
    static const QRegularExpression numberChars(QStringLiteral("^[A-Za-z0-9.\\-/_]+$"));
    static const QRegularExpression digitsOnly(QStringLiteral("^\\d+$"));

    QStringList words;
    for (const QString& piece : baseNameOf(fileName).split(blanks(), Qt::SkipEmptyParts)) {
        const QStringList parts = piece.split(QLatin1Char('_'), Qt::SkipEmptyParts);
        QString current;
        for (const QString& part : parts) {
            // An underscore between two pieces with digits is taken as part of a number and put
            // back; elsewhere it separates words.
            if (!current.isEmpty() && hasDigit(current) && hasDigit(part)) {
                current += QLatin1Char('_') + part;
                continue;
            }
            if (!current.isEmpty())
                words.append(current);
            current = part;
        }
        if (!current.isEmpty())
            words.append(current);
    }

    std::optional<QString> number;
    // The longest candidate wins, and the first among equals. In "M8 4711-02 20240315", "M8" is
    // too short and the last word is a date, which leaves "4711-02".
    for (const QString& word : words) {
        if (word.size() >= 4 && hasDigit(word) && numberChars.match(word).hasMatch() &&
            !isDateWord(word) && (!number || word.size() > number->size()))
            number = word;
    }
    QStringList name;
    // Drops the number itself, dates, single characters, plain digits and filler words; the
    // original case of the remaining words is kept.
    for (const QString& word : words) {
        if ((number && word == *number) || isDateWord(word) || word.size() < 2 ||
            digitsOnly.match(word).hasMatch() || fillerWords().contains(word.toLower()))
            continue;
        name.append(word);
    }
    if (!name.isEmpty())
        return {number, name.join(QLatin1Char(' '))};
    // With a number but no name left, the number serves as the part name too, so the name is not
    // empty.
    if (number)
        return {number, *number};
    return {std::nullopt, QStringLiteral("Teil aus ") + fileName};
}

QList<SuggestedOrder> suggestOrders(const Recognition& recognition, const QString& customer,
                                    const QList<MailAttachment>& mailAttachments) {
    if (recognition.kind == MailKind::other)
        return {};
    const QList<Attached> attachments = attachedOf(mailAttachments);
    // The first page with a number is the one indexed, in the order of the attachments and their
    // pages.
    QMap<QString, PageHit> pagesByNumber;
    for (qsizetype a = 0; a < attachments.size(); ++a) {
        for (const DrawingPage& page : pagesOf(attachments[a])) {
            const std::optional<QString> key = numberKey(page.drawingNumber);
            if (key && !pagesByNumber.contains(*key))
                pagesByNumber.insert(*key, {page, a});
        }
    }
    if (!recognition.items.isEmpty())
        return itemSuggestions(recognition, customer, attachments, pagesByNumber);
    return attachmentSuggestions(recognition, customer, attachments);
}

// Tries the evidence from strongest to weakest and returns at the first match, so the order of the
// blocks decides the result. Within a block the order of the given lists decides.
QString customerFor(const CustomerAddresses& customerAddresses, const QStringList& knownCustomers,
                    const std::optional<QString>& recognisedName, const QString& senderAddress,
                    const std::optional<QString>& senderName) {
    const QString address = senderAddress.trimmed().toLower();
    // An empty sender address must not match an empty stored one.
    if (!address.isEmpty()) {
        for (const auto& [customer, addresses] : customerAddresses) {
            for (const QString& stored : addresses) {
                if (stored.trimmed().toLower() == address)
                    return customer;
            }
        }
    }
    // domainKey serves here as a gate that keeps shared mail providers out; the comparison itself
    // uses the full host. A sender at "huber.de" thus matches a stored address at "huber.de" but
    // not one at "mail.huber.de".
    if (domainKey(address)) {
        const std::optional<QString> host = hostOf(address);
        for (const auto& [customer, addresses] : customerAddresses) {
            for (const QString& stored : addresses) {
                const std::optional<QString> storedHost = hostOf(stored);
                if (storedHost && storedHost->trimmed().toLower() == host)
                    return customer;
            }
        }
    }
    if (recognisedName) {
        const QString key = companyKey(*recognisedName);
        for (const QString& customer : knownCustomers) {
            const QString candidate = companyKey(customer);
            // Equal keys match at any length, but a contained key needs five characters, so that a
            // short name such as "abb" is not found inside unrelated ones.
            if (candidate == key || (candidate.size() >= 5 && key.contains(candidate)) ||
                (key.size() >= 5 && candidate.contains(key)))
                return customer;
        }
    }
    // Compares the domain with the customers' names: the domain key "hubercnc" contains "huber"
    // and so finds "Huber GmbH". The five characters are required of the customer's key, even when
    // both are equal.
    if (const std::optional<QString> domain = domainKey(address)) {
        for (const QString& customer : knownCustomers) {
            const QString candidate = companyKey(customer);
            if (candidate.size() >= 5 &&
                (domain->contains(candidate) || candidate.contains(*domain)))
                return customer;
        }
    }
    // No known customer matched, so the result from here on is a name that is not in the given
    // lists.
    if (recognisedName)
        return *recognisedName;
    if (senderName && !senderName->trimmed().isEmpty())
        return senderName->trimmed();
    return senderAddress;
}

} // namespace tervix
