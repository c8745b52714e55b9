#pragma once

// "Posteingang": the stored mails with four filters and a search, one tile per mail; a tile
// opens the mail panel. Without a mailbox and without stored mails it holds only the connect
// form.

#include "features/mail/domain/inbox_filter.h"

#include <QList>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

class QLineEdit;
class QStackedWidget;
class QVBoxLayout;

namespace tervix {

class AppButton;
class AppText;
class InboxListCard;
class MailConnectForm;
class MailController;
class MailList;
class PageHeader;
class Scope;
class SegmentedChoice;

class InboxPage : public QWidget {
    Q_OBJECT
public:
    explicit InboxPage(Scope& scope, QWidget* parent = nullptr);

    InboxFilter filter() const { return _filter; }
    void setFilter(InboxFilter filter);
    void setSearch(const QString& text);

    // What the page shows now (nothing of these may exist).
    MailConnectForm* connectForm() const { return _form; }
    PageHeader* header() const { return _header; }
    QLineEdit* searchField() const { return _search; }
    AppButton* fetchButton() const { return _fetch; }
    SegmentedChoice* filters() const { return _filters; }
    MailList* list() const { return _list; }
    // The line shown instead of the list when no mail is visible; empty otherwise.
    QString emptyText() const;
    QStringList noticeTexts() const;
    // The mail panel of the mail, opened over the window.
    void openMail(const QString& mailId);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    enum class Mode { nothing, connectOnly, list };
    void refresh();
    void build(Mode mode, bool connected);
    void applyMails();
    void applySelection();
    void refreshHeader();
    // The list holds light rows: the mails' texts are searched in the database, one query at a
    // time; the matches of the current query join the list when they are there.
    void searchTexts();
    void textsSearched(const QString& query, quint64 generation, QSet<QString> found);
    const QSet<QString>* textMatches() const;

    Scope& _scope;
    std::shared_ptr<MailController> _controller;
    QVBoxLayout* _root;
    QWidget* _content = nullptr;
    Mode _mode = Mode::nothing;
    bool _connected = false;
    InboxFilter _filter = InboxFilter::open;
    QString _query;
    QList<InboxMail> _mails;
    InboxSearch _searchIndex;
    // The lower-cased query whose text matches are known, the list they were found in (counted
    // by _listGeneration) and those matches.
    std::optional<QString> _textQuery;
    quint64 _textGeneration = 0;
    quint64 _listGeneration = 0;
    QSet<QString> _textMatches;
    bool _searchingTexts = false;

    MailConnectForm* _form = nullptr;
    PageHeader* _header = nullptr;
    QLineEdit* _search = nullptr;
    AppButton* _fetch = nullptr;
    QWidget* _notices = nullptr;
    SegmentedChoice* _filters = nullptr;
    QStackedWidget* _stack = nullptr;
    MailList* _list = nullptr;
    InboxListCard* _card = nullptr;
    AppText* _empty = nullptr;
    bool _builtCompact = false;
};

} // namespace tervix
