#pragma once

// One customer in detail: its name (on the wide page), a summary of its orders, the company and
// contact cards, the customer's notes and its parts with their order history and files. A part
// row opens the part panel, from which a new order for the part can be started.

#include "core/scope.h"
#include "features/archive/domain/archive.h"

#include <QList>
#include <QWidget>
#include <memory>

class QVBoxLayout;

namespace tervix {

class AppBadge;
class AppButton;
class AppText;
class AttachmentFeed;
class Card;
class CustomerContactSection;
class NotesField;

class PartListRow : public QWidget {
    Q_OBJECT
public:
    PartListRow(Scope& scope, const PartOverview& part, bool compact, QWidget* parent = nullptr);

    const PartOverview& part() const { return _part; }
    QString nameText() const;
    // The line below the name; empty when it is left out.
    QString infoText() const;
    // The badge of the newest open order's status, and the "zuletzt" line; empty when none.
    QString statusText() const;
    QString lastText() const;
    QString repeatText() const;
    // Everything stacked, for a compact window or a narrow detail; otherwise the status and the
    // last order beside the name.
    bool isStacked() const { return _stacked; }
    int fileCount() const { return _files; }

Q_SIGNALS:
    void opened(const PartOverview& part);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void refreshFiles();

    PartOverview _part;
    std::shared_ptr<AttachmentFeed> _feed;
    int _files = 0;
    AppText* _name;
    AppText* _info;
    AppBadge* _repeat = nullptr;
    AppBadge* _status = nullptr;
    AppText* _last = nullptr;
    bool _hover = false;
    bool _stacked;
};

class CustomerDetail : public QWidget {
    Q_OBJECT
public:
    CustomerDetail(Scope& scope, const CustomerOverview& overview, bool showName,
                   QWidget* parent = nullptr);

    // The same customer in a newer state: everything follows, the notes field keeps what is
    // being typed.
    void setOverview(const CustomerOverview& overview);
    const CustomerOverview& overview() const { return _overview; }
    QString customerId() const { return _overview.customer.id; }

    QString summaryText() const;
    AppText* nameLabel() const { return _name; }
    AppButton* renameButton() const { return _rename; }
    CustomerContactSection* contactSection() const { return _contacts; }
    NotesField* notesField() const { return _notes; }
    QList<PartListRow*> partRows() const { return _rows; }

    // Opens the part panel and, when asked, the order editor for a new order of the part.
    void openPart(const PartOverview& part);
    void rename();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    void rebuildParts();

    Scope& _scope;
    CustomerOverview _overview;
    AppText* _name = nullptr;
    AppButton* _rename = nullptr;
    AppText* _summary;
    CustomerContactSection* _contacts;
    NotesField* _notes;
    AppText* _partsHeading;
    Card* _partsCard;
    QList<PartListRow*> _rows;
    bool _compactRows = false;
};

// The summary line of a customer: "<n> Aufträge", "<n> offen", "letzter Auftrag <date>".
QString customerSummary(const CustomerOverview& overview);

} // namespace tervix
