/*
 * Shows the stored mails with filters, a search and a header, or only the connect form while there
 * is neither a mailbox nor a mail. Two sources drive it: a list from inboxMailsProvider runs
 * applyMails and then refresh, a change in the controller runs refresh alone. refresh picks the
 * mode and calls build when the widgets no longer fit, then fills the header and the selection.
 * The selection joins the mails' own fields, searched at once, with text matches that arrive later
 * from the inbox. Filter and query live in the page, so they outlast a rebuild.
 */
#include "features/mail/widgets/inbox_page.h"

#include "core/clock.h"
#include "core/formatting.h"
#include "core/object_continuation.h"
#include "core/scope.h"
#include "design/layout.h"
#include "design/widgets/app_button.h"
#include "design/widgets/app_text.h"
#include "design/widgets/notice.h"
#include "design/widgets/page_frame.h"
#include "design/widgets/side_panel.h"
#include "features/mail/mail_providers.h"
#include "features/mail/widgets/mail_connect_form.h"
#include "features/mail/widgets/mail_controls.h"
#include "features/mail/widgets/mail_list.h"
#include "features/mail/widgets/mail_panel.h"

#include <QLineEdit>
#include <QPainter>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace tervix {

// The card the rows stand in: surface, radius 14, a 1 px outline; the list scrolls inside.
class InboxListCard : public QWidget {
public:
    explicit InboxListCard(QWidget* inner, QWidget* parent = nullptr) : QWidget(parent) {
        auto* layout = new QVBoxLayout(this);
        // One pixel at the sides leaves the outline drawn in paintEvent uncovered by the rows.
        layout->setContentsMargins(1, 6, 1, 6);
        layout->addWidget(inner);
    }
    // The card ends below the last row when the rows do not fill the page.
    void setContentHeight(int height) {
        // Rows of 300 px make a card of 314 px; 12 of the extra 14 are the layout's margins above
        // and below.
        _height = height + 14;
        setMaximumHeight(_height);
        updateGeometry();
    }
    // The height follows the rows and not the layout, so setContentHeight has to run whenever the
    // number of rows changes.
    QSize sizeHint() const override { return QSize(QWidget::sizeHint().width(), _height); }

protected:
    void paintEvent(QPaintEvent*) override {
        const AppColors& c = AppColors::of(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(c.border(), 1));
        p.setBrush(c.surface());
        // A 1 px pen is centred on its path. Half a pixel inwards, a card 100 wide has its path
        // from 0.5 to 99.5, and the outline fills whole pixels inside the widget.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
    }

private:
    int _height = 14;
};

namespace {

// The order is that of InboxFilter: build and setFilter cast between the index and the enum. The
// zeros stand only until refreshHeader sets the counts.
QStringList filterLabels() {
    return {QStringLiteral("Aufträge (0)"), QStringLiteral("Offen (0)"), QStringLiteral("Erledigt"),
            QStringLiteral("Alle")};
}

} // namespace

InboxPage::InboxPage(Scope& scope, QWidget* parent)
    : QWidget(parent), _scope(scope), _controller(scope.read(mailControllerProvider)) {
    _root = new QVBoxLayout(this);
    _root->setContentsMargins(0, 0, 0, 0);
    connect(_controller.get(), &MailController::stateChanged, this, &InboxPage::refresh);
    _scope.listen(inboxMailsProvider, this, [this] {
        applyMails();
        refresh();
    });
    // Mails first: refresh chooses between form and list by whether _mails is empty.
    applyMails();
    refresh();
}

// Takes over the provider's current list. While it has no data the page works with an empty one.
void InboxPage::applyMails() {
    const AsyncValue<QList<InboxMail>>& mails = _scope.read(inboxMailsProvider);
    _mails = mails.hasData() ? mails.value() : QList<InboxMail>();
    _searchIndex.setMails(_mails);
    // New or changed mails: the texts are searched again (the last matches stand meanwhile).
    ++_listGeneration;
    // The raised generation makes searchTexts ask again even for an unchanged query. _list is null
    // outside the list mode; build then hands the mails over itself.
    searchTexts();
    if (_list) {
        _list->setMails(_mails, _searchIndex.select(_filter, _query, textMatches()),
                        _scope.read(clockProvider)());
        _card->setContentHeight(_list->contentHeight());
    }
}

// Null stands for no text matches. The pointer leads into the member, so it is for immediate use
// and not for keeping.
const QSet<QString>* InboxPage::textMatches() const {
    return _textMatches.isEmpty() ? nullptr : &_textMatches;
}

// Starts a text search for the current query unless its answer is already known. Safe to call
// after every change of query or list; textsSearched calls it again to catch up.
void InboxPage::searchTexts() {
    const QString q = _query.trimmed().toLower();
    if (q.isEmpty()) {
        _textQuery = q;
        _textMatches.clear();
        return;
    }
    // One search at a time: what changes while it runs is picked up when it ends. An answer is
    // current only if both the query and the list generation agree.
    if (_searchingTexts || (_textQuery == q && _textGeneration == _listGeneration))
        return;
    std::shared_ptr<MailInbox> inbox;
    try {
        inbox = _scope.read(mailInboxProvider);
    } catch (const std::exception&) {
        // Without an inbox nothing is marked as searched, so the next call tries again.
        return;
    }
    _searchingTexts = true;
    // The generation at the start, not at the end: if the search begins at 4 and a new list makes
    // it 5, the answer is stored under 4 and searchTexts asks once more.
    const quint64 generation = _listGeneration;
    onUi(inbox->mailsWhoseTextContains(q))
        .then(this, [this, q, generation](QFuture<QSet<QString>> done) {
            QSet<QString> found;
            try {
                // result() throws again what the search threw. The empty set then counts as the
                // answer, so a failed search is not repeated until the query or the list changes.
                found = done.result();
            } catch (const std::exception&) {
                // The mails' own fields are still searched; their texts count as not matching.
            }
            textsSearched(q, generation, std::move(found));
        });
}

// Ends one search, successful or not. The running flag must fall first, or the searchTexts call at
// the end would return at once.
void InboxPage::textsSearched(const QString& query, quint64 generation, QSet<QString> found) {
    _searchingTexts = false;
    // Matches of a query typed over meanwhile stay unused. When the query or the list moved on
    // meanwhile, the texts are asked again.
    if (query == _query.trimmed().toLower()) {
        // Matches from an older list are shown too, but recorded with that list's generation, so
        // they are replaced after the next search.
        _textQuery = query;
        _textGeneration = generation;
        _textMatches = std::move(found);
        applySelection();
    }
    // Does nothing when the stored answer is current. If the query was emptied meanwhile, it
    // clears the matches.
    searchTexts();
}

// Brings the page in line with the controller and _mails; cheap to repeat, as widgets are rebuilt
// only on a change.
void InboxPage::refresh() {
    const MailStatus* status = _controller->status();
    Mode mode = Mode::nothing;
    const bool connected = status && status->account;
    // Without a status the page stays blank. With one, no account and no mails give the form; a
    // single stored mail is enough for the list, even without an account.
    if (status)
        mode = !connected && _mails.isEmpty() ? Mode::connectOnly : Mode::list;
    // In list mode the connection matters too, because the fetch button exists only with an
    // account. The form is not rebuilt on repeated signals, so what was typed into it stays.
    if (mode != _mode || (mode == Mode::list && connected != _connected))
        build(mode, connected);
    if (_mode == Mode::list) {
        refreshHeader();
        applySelection();
    }
}

// Replaces all the page's widgets. Header texts, notices and the choice between list and empty
// line are left to refresh, which must follow.
void InboxPage::build(Mode mode, bool connected) {
    if (_content) {
        // Deleted from the event loop, since this can run inside a signal that one of these
        // widgets sent.
        _content->deleteLater();
        _content = nullptr;
    }
    _mode = mode;
    _connected = connected;
    // All of these point into the old content. Null is also how the other methods see that a
    // widget does not exist in the current mode.
    _form = nullptr;
    _header = nullptr;
    _search = nullptr;
    _fetch = nullptr;
    _notices = nullptr;
    _filters = nullptr;
    _stack = nullptr;
    _list = nullptr;
    _card = nullptr;
    _empty = nullptr;
    if (mode == Mode::nothing)
        return;
    if (mode == Mode::connectOnly) {
        auto* frame = new PageFrame(QStringLiteral("Posteingang"), std::nullopt, {}, this);
        _form = new MailConnectForm(_scope);
        frame->addChild(_form);
        _content = frame;
        _root->addWidget(frame);
        return;
    }

    _content = new QWidget(this);
    auto* column = new QVBoxLayout(_content);
    column->setSpacing(16);
    _search = new QLineEdit;
    _search->setPlaceholderText(QStringLiteral("Absender, Betreff, Text …"));
    _search->setClearButtonEnabled(true);
    _search->setAccessibleName(QStringLiteral("Suche"));
    _search->addAction(makeIcon(icons::search, AppColors::current().textSecondary(), 20),
                       QLineEdit::LeadingPosition);
    // Set before the signal is connected, so restoring the query does not start a search.
    _search->setText(_query);
    connect(_search, &QLineEdit::textChanged, this, &InboxPage::setSearch);
    // On a compact window the search takes the whole width below the title.
    _builtCompact = isCompact(this);
    QList<QWidget*> actions;
    if (!_builtCompact)
        actions.append(_search);
    if (connected) {
        _fetch = new AppButton(QStringLiteral("Jetzt abrufen"), ButtonVariant::outlined,
                               mailicons::refresh);
        connect(_fetch, &QPushButton::clicked, this, [this] { _controller->fetch(); });
        actions.append(_fetch);
    }
    _header = new PageHeader(QStringLiteral("Posteingang"), QString(), actions);
    column->addWidget(_header);
    if (_builtCompact)
        column->addWidget(_search);

    _notices = new QWidget;
    auto* notices = new QVBoxLayout(_notices);
    notices->setContentsMargins(0, 0, 0, 0);
    notices->setSpacing(8);
    column->addWidget(_notices);

    _filters = new SegmentedChoice(filterLabels(), int(_filter));
    connect(_filters, &SegmentedChoice::chosen, this,
            [this](int index) { setFilter(InboxFilter(index)); });
    column->addWidget(_filters);

    _stack = new QStackedWidget;
    _list = new MailList;
    connect(_list, &MailList::activated, this, &InboxPage::openMail);
    // Only the inbox is told. _mails keeps the old state until inboxMailsProvider delivers a new
    // list.
    connect(_list, &MailList::stateToggled, this, [this](const QString& id, MailState state) {
        _scope.read(mailInboxProvider)->setState(id, state);
    });
    auto* listBox = new QWidget;
    auto* listColumn = new QVBoxLayout(listBox);
    listColumn->setContentsMargins(0, 0, 0, 0);
    _card = new InboxListCard(_list);
    listColumn->addWidget(_card);
    listColumn->addStretch(1);
    // Page 0 of the stack is the list, page 1 the empty line; applySelection relies on this order.
    _stack->addWidget(listBox);
    auto* emptyBox = new QWidget;
    auto* emptyColumn = new QVBoxLayout(emptyBox);
    emptyColumn->setContentsMargins(4, 8, 4, 8);
    _empty = new AppText(QString(), TextStyle::bodyMedium);
    _empty->setColorRole(AppColorRole::textSecondary);
    _empty->setWordWrap(true);
    emptyColumn->addWidget(_empty);
    emptyColumn->addStretch(1);
    _stack->addWidget(emptyBox);
    column->addWidget(_stack, 1);
    _root->addWidget(_content);
    // The new list knows no mails yet, and applySelection passes only indices, so the mails have
    // to be handed over here.
    _list->setMails(_mails, _searchIndex.select(_filter, _query, textMatches()),
                    _scope.read(clockProvider)());
    const QMargins padding = pagePadding(this);
    column->setContentsMargins(padding);
    if (!_builtCompact)
        _search->setFixedWidth(280);
}

// Counts over all mails, whatever the filter and query, so the numbers do not move while someone
// searches.
void InboxPage::refreshHeader() {
    const MailStatus* status = _controller->status();
    int open = 0;
    int work = 0;
    // as_const keeps the loop from detaching the shared list. A mail can count in both numbers.
    for (const InboxMail& mail : std::as_const(_mails)) {
        open += mail.state == MailState::open ? 1 : 0;
        work += isWorkMail(mail) ? 1 : 0;
    }
    QStringList parts;
    if (status && status->account)
        parts.append(status->account->address);
    parts.append(count(open, QStringLiteral("offene Mail"), QStringLiteral("offene Mails")));
    // A running fetch hides the time of the last one; before the first fetch neither part appears.
    if (status && status->fetching)
        parts.append(QStringLiteral("ruft ab …"));
    else if (status && status->lastFetch)
        parts.append(QStringLiteral("abgerufen ") +
                     formatTimestamp(*status->lastFetch, _scope.read(clockProvider)()));
    _header->setSubtitle(parts.join(QStringLiteral(" · ")));
    if (_fetch)
        _fetch->setEnabled(!(status && status->fetching));

    QLayout* notices = _notices->layout();
    // takeAt hands over only the layout item, so widget and item are deleted separately. The
    // widget goes at once, and noticeTexts never finds an old notice beside a new one.
    while (QLayoutItem* item = notices->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (!(status && status->account))
        notices->addWidget(new Notice(
            AppColorRole::info, mailicons::linkOff,
            QStringLiteral(
                "Kein Postfach verbunden – es kommen keine neuen Mails dazu. Verbinden ") +
                QStringLiteral("unter Einstellungen › E-Mail und Erkennung.")));
    if (status && status->error)
        notices->addWidget(new Notice(AppColorRole::danger, icons::errorOutline, *status->error));
    _notices->setVisible(notices->count() > 0);

    _filters->setLabel(0, QStringLiteral("Aufträge (%1)").arg(work));
    _filters->setLabel(1, QStringLiteral("Offen (%1)").arg(open));
}

// Runs the selection over the known mails and shows the result; the mails themselves are not
// passed again.
void InboxPage::applySelection() {
    if (!_list)
        return;
    const std::vector<int> visible = _searchIndex.select(_filter, _query, textMatches());
    // First the rows, then the rest: contentHeight and emptyText both read the list's new state.
    _list->setIndices(visible);
    _card->setContentHeight(_list->contentHeight());
    _stack->setCurrentIndex(visible.empty() ? 1 : 0);
    _empty->setText(emptyText());
}

QString InboxPage::emptyText() const {
    if (!_list || _list->rowCount() > 0)
        return {};
    const MailStatus* status = _controller->status();
    if (_mails.isEmpty())
        return status && status->fetching ? QStringLiteral("Die Mails werden abgerufen …")
                                          : QStringLiteral("Noch keine Mails abgerufen.");
    // The lines for one filter hold only without a query. A search for "xyz" among the open mails
    // without a hit must not claim that everything is done, so it gets the general line.
    if (_query.trimmed().isEmpty()) {
        if (_filter == InboxFilter::work)
            return QStringLiteral("Keine neuen Bestellungen oder Anfragen erkannt.");
        if (_filter == InboxFilter::open)
            return QStringLiteral("Alles erledigt – keine offenen Mails.");
    }
    return QStringLiteral("Keine Mails in dieser Auswahl.");
}

QStringList InboxPage::noticeTexts() const {
    QStringList texts;
    if (!_notices)
        return texts;
    for (const Notice* notice : _notices->findChildren<Notice*>(Qt::FindDirectChildrenOnly))
        texts.append(notice->text());
    return texts;
}

void InboxPage::setFilter(InboxFilter filter) {
    if (filter == _filter)
        return;
    _filter = filter;
    // Outside the list mode the filter is only remembered, and build uses it for the next
    // SegmentedChoice.
    if (_filters)
        _filters->setSelected(int(filter));
    applySelection();
}

void InboxPage::setSearch(const QString& text) {
    if (text == _query)
        return;
    // Stored before the field is set: the textChanged signal this causes comes back here, finds
    // the same text and ends.
    _query = text;
    if (_search && _search->text() != text)
        _search->setText(text);
    // Until the texts answer the new query, its matches are those of the mails' own fields.
    if (_textQuery != _query.trimmed().toLower())
        _textMatches.clear();
    // Case and outer blanks do not count: going from "Rechnung" to "rechnung " keeps the matches
    // and starts no new search for an unchanged list.
    searchTexts();
    applySelection();
}

void InboxPage::openMail(const QString& mailId) {
    showSidePanel(this, new MailPanel(_scope, mailId));
}

void InboxPage::resizeEvent(QResizeEvent* event) {
    if (event)
        QWidget::resizeEvent(event);
    if (_mode != Mode::list || !_content)
        return;
    // Crossing the compact limit moves the search between header and column, which takes a
    // rebuild. The refresh after it finds mode and connection unchanged, so it only fills the new
    // widgets.
    if (isCompact(this) != _builtCompact) {
        build(_mode, _connected);
        refresh();
        return;
    }
    const QMargins padding = pagePadding(this);
    _content->layout()->setContentsMargins(padding);
    if (_search && !_builtCompact)
        _search->setFixedWidth(280);
}

} // namespace tervix
