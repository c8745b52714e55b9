#pragma once

// The rows of the inbox in one card: a scrolling list that makes tiles only for the rows in
// view. Heights come from the mails alone (worked out once per list), so a new selection (a
// keystroke in the search) costs one pass over the selected rows and a handful of tiles.

#include "features/mail/domain/inbox_mail.h"

#include <QAbstractScrollArea>
#include <QDateTime>
#include <QHash>
#include <vector>

namespace tervix {

class MailTile;

class MailList : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit MailList(QWidget* parent = nullptr);

    // A new list of mails; the rows shown are those at the positions of indices.
    void setMails(const QList<InboxMail>& mails, std::vector<int> indices, const QDateTime& now);
    // Another selection of the same list.
    void setIndices(std::vector<int> indices);
    int rowCount() const { return int(_indices.size()); }
    int contentHeight() const { return _contentHeight; }
    // The tiles in view, top to bottom.
    QList<MailTile*> visibleTiles() const;
    MailTile* tileFor(const QString& mailId) const;

Q_SIGNALS:
    void activated(const QString& mailId);
    void stateToggled(const QString& mailId, MailState state);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void relayout();
    void placeVisible();

    QList<InboxMail> _mails;
    std::vector<int> _heights; // of every mail of the list
    std::vector<int> _indices;
    std::vector<int> _tops;
    QDateTime _now;
    int _contentHeight = 0;
    QHash<int, MailTile*> _shown; // by position in the list
    QList<MailTile*> _spare;
};

} // namespace tervix
