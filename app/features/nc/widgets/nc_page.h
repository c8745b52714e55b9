#pragma once

// The page "NC-Programme": the programs of the watched folder with a filter, a search and
// "Jetzt prüfen"; the folder setup while no folder is chosen. Also the NC section of the part
// panel.

#include "core/scope.h"
#include "features/nc/domain/nc_program.h"

#include <QAbstractListModel>
#include <QListView>
#include <QWidget>
#include <optional>

class QLineEdit;
class QStackedWidget;

namespace tervix {

class AppButton;
class AppText;
class Card;
class NcFolderSetup;
class Notice;
class PageHeader;
class SegmentedChoice;
struct NcTileLook;

enum class NcFilter { all, unassigned, recent };

// The programs shown on the page, as tiles painted by the list.
class NcProgramListModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    void setTiles(QList<NcTileLook> tiles);
    const QList<NcTileLook>& tiles() const;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    QList<NcTileLook> _tiles;
};

class NcPage : public QWidget {
    Q_OBJECT
public:
    explicit NcPage(Scope& scope, QWidget* parent = nullptr);

    NcFilter filter() const { return _filter; }
    void setFilter(NcFilter filter);
    QString searchText() const { return _search; }
    void setSearchText(const QString& text);

    PageHeader* header() const { return _header; }
    QLineEdit* searchField() const { return _searchField; }
    AppButton* scanButton() const { return _scan; }
    SegmentedChoice* filterChoice() const { return _choice; }
    QListView* programList() const { return _list; }
    // The programs shown, in order.
    QList<NcTileLook> shownTiles() const;
    // "Im NC-Ordner wurden noch keine …", "Keine Programme in dieser Auswahl." or empty.
    QString emptyText() const;
    std::optional<QString> errorText() const;
    bool showsFolderSetup() const;
    bool showsNothing() const;

    // Selects the programs of a filter and search, in the page's order.
    static QList<NcProgram> select(const QList<NcProgram>& programs, NcFilter filter,
                                   const QString& search);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    void applyLayout();

    Scope& _scope;
    NcFilter _filter = NcFilter::all;
    QString _search;
    std::optional<QString> _failure;
    PageHeader* _header;
    QLineEdit* _searchField;
    AppButton* _scan;
    QStackedWidget* _body;
    QWidget* _nothing;
    NcFolderSetup* _setup;
    QWidget* _content;
    Notice* _error;
    SegmentedChoice* _choice;
    Card* _listCard;
    QListView* _list;
    NcProgramListModel* _model;
    AppText* _empty;
};

// The NC programs of one part in the part panel.
class NcPartSection : public QWidget {
    Q_OBJECT
public:
    NcPartSection(Scope& scope, const QString& partId, QWidget* parent = nullptr);
    QString headingText() const;
    QStringList programNames() const;
    QString emptyText() const;

private:
    void refresh();

    Scope& _scope;
    QString _partId;
    AppText* _heading;
    Card* _card;
    AppText* _empty;
};

} // namespace tervix
