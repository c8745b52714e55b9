#pragma once

// The side panel of one NC program: its part (assigned automatically or by hand, with a search
// to assign another), and its versions, each of which can be viewed or written back into the
// NC folder. The panel follows the program list live.

#include "core/scope.h"
#include "features/nc/domain/nc_program.h"

#include <QFuture>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

class QVBoxLayout;

namespace tervix {

class AppBadge;
class AppButton;
class AppText;
class Card;
class Notice;
class SidePanelFrame;
class SuggestField;

// One version: "Stand <time>" with "aktuell" for the current one, size and when it was
// recognised, and the buttons "Ansehen" and (when it is not current) "Zurückschreiben".
class VersionRow : public QWidget {
    Q_OBJECT
public:
    VersionRow(const NcVersion& version, bool current, const QDateTime& now,
               std::function<void()> view, std::function<void()> restore,
               QWidget* parent = nullptr);
    const NcVersion& version() const { return _version; }
    bool isCurrent() const { return _current; }
    QString titleText() const;
    QString detailText() const;
    AppButton* viewButton() const { return _view; }
    // None on the current version's row.
    AppButton* restoreButton() const { return _restore; }
    // Why viewing this version failed, shown below its buttons; none hides it.
    void setFailure(const std::optional<QString>& text);
    std::optional<QString> failure() const;

private:
    NcVersion _version;
    bool _current;
    AppText* _title;
    AppText* _detail;
    AppButton* _view;
    AppButton* _restore = nullptr;
    AppText* _failure = nullptr;
};

class NcProgramPanel : public QWidget {
    Q_OBJECT
public:
    NcProgramPanel(Scope& scope, const QString& programId, QWidget* parent = nullptr);
    static QFuture<void> show(QWidget* context, Scope& scope, const QString& programId);

    std::optional<NcProgram> program() const { return _program; }
    QString title() const;
    QString subtitle() const;
    // The text about the part ("Noch keinem Teil zugeordnet. …" or the part's label).
    QString partText() const;
    bool isManualNoteShown() const;
    bool isMissingNoticeShown() const;
    SuggestField* partSearch() const { return _search; }
    AppButton* releaseButton() const { return _release; }
    AppButton* openButton() const { return _open; }
    std::optional<QString> message() const { return _message; }
    bool messageIsFailure() const { return _failure; }
    QList<VersionRow*> versionRows() const { return _rows; }

    // Suggestions of the part search for a text: at most 4 labels containing it.
    QStringList suggestionsFor(const QString& text) const;
    QFuture<void> assign(const std::optional<QString>& partId);
    QFuture<void> view(const NcVersion& version);
    // Asks, writes the version back, scans and says so.
    QFuture<void> restore(const NcVersion& version);
    QFuture<void> openFile();

    QSize sizeHint() const override;

private:
    void refresh();
    void setMessage(const std::optional<QString>& text, bool failure);
    // A failed view: the version's id and the message, shown in that version's row.
    void setViewFailure(const std::optional<std::pair<QString, QString>>& failure);
    std::optional<QString> folder() const;

    Scope& _scope;
    QString _id;
    std::optional<NcProgram> _program;
    SidePanelFrame* _frame;
    QWidget* _content;
    Notice* _missing;
    AppText* _partText;
    QWidget* _partRow;
    AppText* _partLabel;
    AppButton* _release;
    AppText* _manual;
    SuggestField* _search;
    AppText* _messageText;
    AppText* _versionsHeading;
    QVBoxLayout* _versions;
    AppButton* _open;
    QList<VersionRow*> _rows;
    std::optional<QString> _message;
    bool _failure = false;
    std::optional<std::pair<QString, QString>> _viewFailure;
};

} // namespace tervix
