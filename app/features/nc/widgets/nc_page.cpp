/*
 * Shows the NC programs as a searchable, filterable list, and those of a single part as a section
 * of tiles. NcPage listens to the controller's status, the program list and the part choices, and
 * each of them leads to refresh(), which rebuilds the whole view from the present values. There
 * select() narrows the programs, the results become tile looks, and the list model hands these to
 * the delegate that paints them. Filter and search text are the page's own state and enter the
 * view through the same refresh(). NcPartSection works alike but builds real tile widgets for the
 * programs of its part.
 */
#include "features/nc/widgets/nc_page.h"

#include "core/clock.h"
#include "core/formatting.h"
#include "design/app_colors.h"
#include "design/layout.h"
#include "design/text_styles.h"
#include "design/widgets/app_button.h"
#include "design/widgets/app_text.h"
#include "design/widgets/card.h"
#include "design/widgets/notice.h"
#include "design/widgets/page_frame.h"
#include "design/widgets/segmented_choice.h"
#include "features/archive/widgets/archive_ui.h"
#include "features/nc/nc_providers.h"
#include "features/nc/widgets/nc_folder_setup.h"
#include "features/nc/widgets/nc_program_panel.h"
#include "features/nc/widgets/nc_program_tile.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <algorithm>

namespace tervix {

namespace {

// Paints rows straight from the model's tiles instead of asking for data roles, so the view has to
// show the very model passed in here.
class TileDelegate : public QStyledItemDelegate {
public:
    TileDelegate(NcProgramListModel* model, QObject* parent)
        : QStyledItemDelegate(parent), _model(model) {}
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        // The same height for every row is what lets the list run with uniform item sizes.
        return QSize(option.rect.width(), kNcTileHeight);
    }
    void paint(QPainter* p, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        paintNcTile(*p, option.rect, _model->tiles().at(index.row()),
                    option.state & QStyle::State_MouseOver);
        // A line one pixel high separates a row from the next, inset by 16 on both sides: a row
        // 600 wide gets a line of 568. The last row has none, so of three rows the first two are
        // underlined.
        if (index.row() + 1 < _model->rowCount())
            p->fillRect(
                QRect(option.rect.left() + 16, option.rect.bottom(), option.rect.width() - 32, 1),
                AppColors::current().border());
    }

private:
    NcProgramListModel* _model;
};

// A program without any version gets the smallest value and so comes last when sorted newest
// first.
qint64 changedAt(const NcProgram& program) {
    const NcVersion* current = program.current();
    return current ? current->fileModifiedAt.toMSecsSinceEpoch()
                   : std::numeric_limits<qint64>::min();
}

} // namespace

void NcProgramListModel::setTiles(QList<NcTileLook> tiles) {
    // The tiles may only be swapped between these two calls, since the view drops its old indexes
    // on a reset and reads the row count again.
    beginResetModel();
    _tiles = std::move(tiles);
    endResetModel();
}

const QList<NcTileLook>& NcProgramListModel::tiles() const {
    return _tiles;
}

int NcProgramListModel::rowCount(const QModelIndex& parent) const {
    // A flat list: only the invisible root has rows, and a valid parent, being a row itself, has
    // no children.
    return parent.isValid() ? 0 : int(_tiles.size());
}

QVariant NcProgramListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= _tiles.size())
        return {};
    // The delegate doesn't use this role; the name is there for assistive technology and other
    // readers of the model.
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return _tiles.at(index.row()).fileName;
    // The click handler in NcPage reads the id from this role to open the program's panel.
    if (role == Qt::UserRole)
        return _tiles.at(index.row()).programId;
    return {};
}

QList<NcProgram> NcPage::select(const QList<NcProgram>& programs, NcFilter filter,
                                const QString& search) {
    QList<NcProgram> selected;
    // Trimmed and lower-cased like the path below, so " Welle " finds "teile/welle_01.nc". The
    // whole path is searched, which makes folder names match too, and a blank search lets every
    // program through.
    const QString needle = search.trimmed().toLower();
    for (const NcProgram& program : programs) {
        if (filter == NcFilter::unassigned && program.partId)
            continue;
        if (!needle.isEmpty() && !program.path.toLower().contains(needle))
            continue;
        selected.append(program);
    }
    // The other filters keep the order of the input. Being stable, this sort leaves programs with
    // the same time in that order as well.
    if (filter == NcFilter::recent)
        std::stable_sort(
            selected.begin(), selected.end(),
            [](const NcProgram& a, const NcProgram& b) { return changedAt(a) > changedAt(b); });
    return selected;
}

NcPage::NcPage(Scope& scope, QWidget* parent)
    : QWidget(parent), _scope(scope),
      _searchField(makeSearchField(QStringLiteral("Datei oder Ordner …"))),
      _scan(new AppButton(QStringLiteral("Jetzt prüfen"), ButtonVariant::outlined, icons::refresh)),
      _body(new QStackedWidget), _nothing(new QWidget), _setup(new NcFolderSetup(scope)),
      _content(new QWidget),
      _error(new Notice(AppColorRole::danger, icons::errorOutline, QString())),
      _choice(new SegmentedChoice({QStringLiteral("Alle"), QStringLiteral("Nicht zugeordnet (0)"),
                                   QStringLiteral("Zuletzt geändert")})),
      _listCard(new Card), _list(new QListView), _model(new NcProgramListModel(this)),
      _empty(new AppText(QString(), TextStyle::bodyMedium)) {
    setObjectName(QStringLiteral("ncPage"));
    auto* root = new QVBoxLayout(this);
    root->setSpacing(24);
    _header = new PageHeader(QStringLiteral("NC-Programme"), std::nullopt, {_searchField, _scan});
    root->addWidget(_header);
    root->addWidget(_body, 1);

    auto* setupBox = new QWidget;
    auto* setupColumn = new QVBoxLayout(setupBox);
    setupColumn->setContentsMargins(0, 0, 0, 0);
    setupColumn->addWidget(_setup);
    setupColumn->addStretch(1);

    auto* column = new QVBoxLayout(_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    column->addWidget(_error);
    _choice->setObjectName(QStringLiteral("segmentedChoice"));
    column->addWidget(_choice);
    _list->setModel(_model);
    // The view doesn't take ownership of a delegate, so the list is made its parent to have it
    // deleted in time.
    _list->setItemDelegate(new TileDelegate(_model, _list));
    _list->setUniformItemSizes(true);
    _list->setFrameShape(QFrame::NoFrame);
    _list->setSelectionMode(QAbstractItemView::NoSelection);
    _list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    _list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Rows learn about the mouse without a pressed button only with tracking on; the delegate's
    // hover look depends on it.
    _list->setMouseTracking(true);
    _list->viewport()->setAutoFillBackground(false);
    _list->setObjectName(QStringLiteral("ncProgramList"));
    _listCard->body()->setContentsMargins(0, 4, 0, 4);
    _listCard->body()->addWidget(_list);
    column->addWidget(_listCard, 1);
    _empty->setColorRole(AppColorRole::textSecondary);
    _empty->setWordWrap(true);
    column->addWidget(_empty);
    // With zero stretch this spacer yields to the list card while that is visible. Once the card
    // is hidden, it takes the free height and keeps the remaining widgets at the top.
    column->addStretch(0);

    // The order matters: refresh() and showsFolderSetup() address the set-up page by its index 1,
    // because its box is not kept in a member.
    _body->addWidget(_nothing);
    _body->addWidget(setupBox);
    _body->addWidget(_content);

    connect(_searchField, &QLineEdit::textChanged, this, &NcPage::setSearchText);
    connect(_scan, &QPushButton::clicked, this,
            [this] { _scope.read(ncControllerProvider)->scan(); });
    // The segment's index is cast directly, so the order of the labels has to follow the values of
    // NcFilter.
    connect(_choice, &SegmentedChoice::chosen, this,
            [this](int index) { setFilter(static_cast<NcFilter>(index)); });
    connect(_list, &QListView::clicked, this, [this](const QModelIndex& index) {
        NcProgramPanel::show(this, _scope, index.data(Qt::UserRole).toString());
    });
    try {
        connect(scope.read(ncControllerProvider).get(), &NcController::statusChanged, this,
                &NcPage::refresh);
    } catch (const std::exception& error) {
        // A scope without a database (a tool, a test of another page) shows the failure.
        _failure = QString::fromUtf8(error.what());
    }
    // The page is the context of both listeners. New part choices need a refresh too, as the tiles
    // are built with the part labels.
    scope.listen(ncProgramsProvider, this, [this] { refresh(); });
    scope.listen(partChoicesProvider, this, [this] { refresh(); });
    applyLayout();
    refresh();
}

void NcPage::setFilter(NcFilter filter) {
    // Stored before refresh(), which filters by it. Setting the control as well keeps it in step
    // when the filter is changed from code and not by a click.
    _filter = filter;
    _choice->setSelected(int(filter));
    refresh();
}

void NcPage::setSearchText(const QString& text) {
    // Stops the loop with the search field: setText() below emits textChanged, which calls this
    // method again with the same text. That works only because _search is assigned before the
    // field is set.
    if (text == _search)
        return;
    _search = text;
    if (_searchField->text() != text)
        _searchField->setText(text);
    refresh();
}

QList<NcTileLook> NcPage::shownTiles() const {
    return _model->tiles();
}

QString NcPage::emptyText() const {
    // The label gets a text even when tiles are shown, so its visibility decides. It also counts
    // as hidden while the stack shows another page.
    return _empty->isVisibleTo(this) ? _empty->text() : QString();
}

std::optional<QString> NcPage::errorText() const {
    return _error->isVisibleTo(this) ? std::optional<QString>(_error->text()) : std::nullopt;
}

bool NcPage::showsFolderSetup() const {
    return _body->currentIndex() == 1;
}

bool NcPage::showsNothing() const {
    return _body->currentWidget() == _nothing;
}

void NcPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    applyLayout();
}

void NcPage::applyLayout() {
    // The padding depends on the page's size, hence the call on each resize as well as in the
    // constructor.
    layout()->setContentsMargins(pagePadding(this));
    if (isCompact(this)) {
        // setFixedWidth() in the other branch sets both minimum and maximum, so both have to be
        // released before the field can stretch again in a narrow window.
        _searchField->setMinimumWidth(0);
        _searchField->setMaximumWidth(QWIDGETSIZE_MAX);
        _searchField->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    } else {
        _searchField->setFixedWidth(280);
    }
}

void NcPage::refresh() {
    // Has to come first: when the controller could not be read in the constructor, reading it
    // again below could throw. The failure takes the place of the list, and the controls that need
    // a library are hidden.
    if (_failure) {
        _searchField->hide();
        _scan->hide();
        _body->setCurrentWidget(_content);
        _error->setVisible(true);
        _error->setText(*_failure);
        _choice->hide();
        _listCard->hide();
        _empty->hide();
        return;
    }
    const NcStatus* status = _scope.read(ncControllerProvider)->status().valueOrNull();
    // Searching and scanning make sense only with a folder, so both stay hidden while the status
    // is missing or has none.
    _searchField->setVisible(status && status->folder);
    _scan->setVisible(status && status->folder);
    // Without a status it is not known whether a folder is set, so the page stays blank instead of
    // asking for one that may already be chosen.
    if (!status) {
        _header->setSubtitle(std::nullopt);
        _body->setCurrentWidget(_nothing);
        return;
    }
    if (!status->folder) {
        _header->setSubtitle(std::nullopt);
        _body->setCurrentIndex(1);
        return;
    }
    _body->setCurrentWidget(_content);
    const AsyncValue<QList<NcProgram>>& value = _scope.read(ncProgramsProvider);
    // Without data the page goes on with an empty list; an error of the list itself is handled at
    // the end.
    const QList<NcProgram> programs = value.hasData() ? value.value() : QList<NcProgram>();
    // Counted over all programs, before filter and search, so the number in the subtitle and on
    // the segment doesn't change while the user types.
    qsizetype unassigned = 0;
    for (const NcProgram& program : programs)
        unassigned += program.partId ? 0 : 1;

    const QDateTime now = _scope.read(clockProvider)();
    QStringList subtitle{
        count(programs.size(), QStringLiteral("Programm"), QStringLiteral("Programme"))};
    if (unassigned > 0)
        subtitle.append(QStringLiteral("%1 nicht zugeordnet").arg(unassigned));
    // A running scan takes precedence over the time of the last one. With three unassigned
    // programs the line ends in "3 nicht zugeordnet · wird geprüft …".
    if (status->scanning)
        subtitle.append(QStringLiteral("wird geprüft …"));
    else if (status->lastScan)
        subtitle.append(QStringLiteral("geprüft ") + formatTimestamp(*status->lastScan, now));
    _header->setSubtitle(subtitle.join(QStringLiteral(" · ")));
    _scan->setEnabled(!status->scanning);

    const std::optional<QString> error = status->error ? status->error : std::nullopt;
    _error->setVisible(error.has_value());
    _error->setText(error.value_or(QString()));
    _choice->setLabel(1, QStringLiteral("Nicht zugeordnet (%1)").arg(unassigned));
    _choice->setSelected(int(_filter));

    const QHash<QString, QString> labels = partLabels(_scope.read(partChoicesProvider));
    QList<NcTileLook> tiles;
    for (const NcProgram& program : select(programs, _filter, _search))
        tiles.append(ncTileLook(program, labels, true, now));
    // The model gets a copy, so tiles can still be asked below whether it is empty.
    _model->setTiles(tiles);
    _listCard->setVisible(!tiles.isEmpty());
    _empty->setVisible(tiles.isEmpty());
    // Tells an empty folder from a selection without hits: the first test looks at all programs,
    // the visibility above at the filtered ones.
    _empty->setText(programs.isEmpty()
                        ? QStringLiteral("Im NC-Ordner wurden noch keine NC-Programme gefunden.")
                        : QStringLiteral("Keine Programme in dieser Auswahl."));
    // Comes after the status error has been set, because both share one notice: a failure to load
    // the list replaces the scan's message.
    if (value.hasError()) {
        _error->setVisible(true);
        _error->setText(value.errorMessage());
    }
}

// Unlike the page, the section follows only the program list, so changes of the scan status alone
// don't rebuild it.
NcPartSection::NcPartSection(Scope& scope, const QString& partId, QWidget* parent)
    : QWidget(parent), _scope(scope), _partId(partId),
      _heading(new AppText(QString(), TextStyle::titleMedium)), _card(new Card),
      _empty(new AppText(QStringLiteral("Noch keine. Programme aus dem NC-Ordner werden "
                                        "automatisch zugeordnet, wenn die Zeichnungsnummer im "
                                        "Dateinamen oder im Programmkopf steht."),
                         TextStyle::bodySmall)) {
    setObjectName(QStringLiteral("ncPartSection"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(_heading);
    _card->body()->setContentsMargins(0, 4, 0, 4);
    _card->body()->setSpacing(0);
    column->addWidget(_card);
    _empty->setColorRole(AppColorRole::textSecondary);
    _empty->setWordWrap(true);
    column->addWidget(_empty);
    scope.listen(ncProgramsProvider, this, [this] { refresh(); });
    refresh();
}

QString NcPartSection::headingText() const {
    return _heading->text();
}

QStringList NcPartSection::programNames() const {
    QStringList names;
    // Read from the widgets and not from the list, so the result is what the section really holds.
    for (const NcProgramTile* tile : _card->findChildren<NcProgramTile*>())
        names.append(tile->look().fileName);
    return names;
}

QString NcPartSection::emptyText() const {
    return _empty->isVisibleTo(this) ? _empty->text() : QString();
}

void NcPartSection::refresh() {
    QList<NcProgram> mine;
    const AsyncValue<QList<NcProgram>>& value = _scope.read(ncProgramsProvider);
    if (value.hasData()) {
        for (const NcProgram& program : value.value()) {
            // An unassigned program has an empty optional here, which never equals a part id, not
            // even an empty one.
            if (program.partId == _partId)
                mine.append(program);
        }
    }
    _heading->setText(QStringLiteral("NC-Programme (%1)").arg(mine.size()));
    // takeAt() only removes the item from the layout; the widget and the item must both be
    // deleted. Deleting the widget at once, not later, also keeps programNames() from finding old
    // tiles.
    while (QLayoutItem* item = _card->body()->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (qsizetype i = 0; i < mine.size(); ++i) {
        // Dividers stand only between tiles: three programs give five widgets.
        if (i > 0)
            _card->body()->addWidget(new Divider);
        _card->body()->addWidget(new NcProgramTile(_scope, mine.at(i), false));
    }
    _card->setVisible(!mine.isEmpty());
    _empty->setVisible(mine.isEmpty());
}

} // namespace tervix
