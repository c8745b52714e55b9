/*
 * Decides which mails an inbox list shows, either for one mail through plain functions or for a
 * whole list through an index of prepared texts. setMails has to run before select: it builds the
 * index entries that select walks by list position. Although select is const, it leaves its query,
 * filter and result in mutable members so that the next search can look at fewer mails. Calls on
 * one object therefore must not overlap, and setMails discards that memory.
 */
#include "features/mail/domain/inbox_filter.h"

#include <QThread>
#include <QtConcurrent/QtConcurrentMap>
#include <algorithm>
#include <cstring>
#include <numeric>
#include <string.h>

namespace tervix {

namespace {

// Separates the texts of one mail: no typed query holds it, so no match spans two texts.
constexpr char kSeparator = '\x01';

// Comparing bytes is enough for UTF-8: a valid query cannot match from the middle of another
// character. The lengths are passed along, so a zero byte does not end the search.
bool contains(const QByteArray& text, const QByteArray& query) {
    return ::memmem(text.constData(), size_t(text.size()), query.constData(),
                    size_t(query.size())) != nullptr;
}

} // namespace

// The optional recognition is tested before it is dereferenced, so a mail without one is not work.
bool isWorkMail(const InboxMail& mail) {
    return mail.state == MailState::open && !mail.accepted() && mail.recognition &&
           mail.recognition->kind != MailKind::other;
}

bool passesFilter(const InboxMail& mail, InboxFilter filter) {
    switch (filter) {
    case InboxFilter::work:
        return isWorkMail(mail);
    case InboxFilter::open:
        return mail.state == MailState::open;
    case InboxFilter::done:
        return mail.state == MailState::done;
    case InboxFilter::all:
        // Leaves the switch for the final true, so this filter lets every mail through.
        break;
    }
    return true;
}

// Tests the fields one after the other without an index, so a query never matches across two of
// them.
bool matchesQuery(const InboxMail& mail, const QString& query) {
    const QString q = query.trimmed().toLower();
    if (q.isEmpty())
        return true;
    if (mail.subject.toLower().contains(q) || mail.sender().toLower().contains(q) ||
        mail.fromAddress.toLower().contains(q) || mail.body.toLower().contains(q))
        return true;
    for (const MailAttachment& attachment : mail.attachments) {
        if (attachment.fileName.toLower().contains(q))
            return true;
    }
    return false;
}

void InboxSearch::setMails(const QList<InboxMail>& mails) {
    QHash<QString, Entry> byId;
    byId.reserve(mails.size());
    for (const InboxMail& mail : mails) {
        QStringList names;
        for (const MailAttachment& attachment : mail.attachments)
            names.append(attachment.fileName);
        const QString sender = mail.sender();
        const auto known = _byId.constFind(mail.id);
        // An entry is reused when all the texts it was made from are equal, which saves the
        // lower-casing and the UTF-8 conversion.
        if (known != _byId.constEnd() && known->subject == mail.subject &&
            known->sender == sender && known->address == mail.fromAddress &&
            known->body == mail.body && known->names == names) {
            byId.insert(mail.id, *known);
            continue;
        }
        Entry entry{mail.subject, sender, mail.fromAddress, mail.body, names, {}};
        // Without the separator, subject "AB" and sender "CD" would join to "abcd" and wrongly
        // match the query "bc".
        QString all = mail.subject;
        for (const QString& part : QStringList{sender, mail.fromAddress, mail.body} + names)
            all += QLatin1Char(kSeparator) + part;
        entry.text = all.toLower().toUtf8();
        byId.insert(mail.id, std::move(entry));
    }
    // The old hash is replaced after the loop because the loop still reads from it. The pointers
    // in _entries are taken once the new hash is complete, since an insertion can move its
    // entries; constFind keeps the hash from detaching.
    _byId = std::move(byId);
    _list = mails;
    _entries.clear();
    _entries.reserve(size_t(mails.size()));
    for (const InboxMail& mail : mails)
        _entries.push_back(&*_byId.constFind(mail.id));
    // The remembered result holds positions in the old list, which mean nothing in the new one.
    _hasLast = false;
}

std::vector<int> InboxSearch::select(InboxFilter filter, const QString& query,
                                     const QSet<QString>* textMatches) const {
    // The query gets the same lower-casing and encoding as the entries, otherwise the byte search
    // would miss matches.
    const QByteArray q = query.trimmed().toLower().toUtf8();
    const auto passes = [&](int i) {
        return passesFilter(_list[i], filter) &&
               (q.isEmpty() || contains(_entries[size_t(i)]->text, q) ||
                (textMatches && textMatches->contains(_list[i].id)));
    };
    // A query that holds the last one can only match where the last one matched (not so when
    // the texts were searched elsewhere: their matches come with each query).
    const bool narrowing = _hasLast && textMatches == nullptr && filter == _lastFilter &&
                           !_lastQuery.isEmpty() && q.contains(_lastQuery);
    // When narrowing, n counts through the last result instead of the list. If "rohr" matched
    // positions 3, 8 and 20, "rohre" tests just these three.
    const qsizetype count = narrowing ? qsizetype(_lastResult.size()) : _list.size();
    const auto candidate = [&](qsizetype n) { return narrowing ? _lastResult[size_t(n)] : int(n); };
    // The texts of thousands of mails are searched in slices side by side; the slices' matches
    // are joined in list order.
    const qsizetype slices =
        q.isEmpty() || count < 4000 ? 1 : std::min<qsizetype>(QThread::idealThreadCount(), 8);
    std::vector<std::vector<int>> found(size_t(std::max<qsizetype>(slices, 1)));
    const auto search = [&](qsizetype slice) {
        // Multiplying before dividing leaves no gap or overlap: 4001 candidates in 8 slices start
        // at 0, 500, 1000 and so on, and the last slice runs from 3500 to 4001.
        const qsizetype from = count * slice / slices;
        const qsizetype to = count * (slice + 1) / slices;
        // Each slice writes to its own vector, so the threads need no lock.
        std::vector<int>& out = found[size_t(slice)];
        for (qsizetype n = from; n < to; ++n) {
            if (passes(candidate(n)))
                out.push_back(candidate(n));
        }
    };
    if (slices <= 1) {
        search(0);
    } else {
        std::vector<qsizetype> order(static_cast<std::size_t>(slices));
        std::iota(order.begin(), order.end(), 0);
        // Blocks until the last slice is finished, which keeps the locals captured by reference
        // alive for the worker threads.
        QtConcurrent::blockingMap(order, search);
    }
    std::vector<int> result;
    for (std::vector<int>& part : found)
        result.insert(result.end(), part.begin(), part.end());
    _lastQuery = q;
    _lastFilter = filter;
    _lastResult = result;
    _hasLast = textMatches == nullptr;
    return result;
}

} // namespace tervix
