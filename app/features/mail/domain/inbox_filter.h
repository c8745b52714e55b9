#pragma once

// Which mails the inbox page shows: the four filters and the search over sender, subject, text
// and attachment names. The search keeps the lower-cased texts of every mail, made once per mail
// and kept while the mail's texts stay the same, so a keystroke costs one pass of byte search
// over them, however many mails there are.

#include "features/mail/domain/inbox_mail.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <vector>

namespace tervix {

enum class InboxFilter { work, open, done, all };

// Open, not taken over into orders, and recognised as an order or an inquiry.
bool isWorkMail(const InboxMail& mail);
bool passesFilter(const InboxMail& mail, InboxFilter filter);
// The search rule on one mail: the trimmed, lower-cased query occurs in the subject, the sender,
// the sender's address, the text or an attachment name; an empty query matches every mail.
bool matchesQuery(const InboxMail& mail, const QString& query);

class InboxSearch {
public:
    // Takes a new list; the texts of mails already known and unchanged are kept.
    void setMails(const QList<InboxMail>& mails);
    // The positions in the list of the mails that pass the filter and match the query, in list
    // order. Given the result of a shorter query that this query extends, only those are
    // searched again. For a list of light rows (no texts), textMatches names the mails whose
    // text holds the query; they match as well.
    std::vector<int> select(InboxFilter filter, const QString& query,
                            const QSet<QString>* textMatches = nullptr) const;

private:
    struct Entry {
        QString subject;
        QString sender;
        QString address;
        QString body;
        QStringList names;
        QByteArray text; // lower-cased UTF-8 of all of them, separated by a byte no query holds
    };
    QList<InboxMail> _list;
    std::vector<const Entry*> _entries;
    QHash<QString, Entry> _byId;
    // The last search, to narrow the next one.
    mutable QByteArray _lastQuery;
    mutable InboxFilter _lastFilter = InboxFilter::all;
    mutable std::vector<int> _lastResult;
    mutable bool _hasLast = false;
};

} // namespace tervix
