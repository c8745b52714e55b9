/*
 * Shows one NC program in a side panel and carries out what can be done with it: changing its
 * part, viewing or writing back a version, opening its file. The constructor builds the fixed
 * widgets once; refresh then looks the program up by id and fills them, and runs again when the
 * program list, the part choices or the controller's status change. The actions run as future
 * chains that report through setMessage or, for a failed view, in the row of that version. Their
 * continuations hold the panel in a QPointer, since it can be closed before they finish.
 */
#include "features/nc/widgets/nc_program_panel.h"

#include "core/clock.h"
#include "core/formatting.h"
#include "core/object_continuation.h"
#include "design/app_colors.h"
#include "design/widgets/app_badge.h"
#include "design/widgets/app_button.h"
#include "design/widgets/app_text.h"
#include "design/widgets/notice.h"
#include "design/widgets/side_panel.h"
#include "design/widgets/suggest_field.h"
#include "features/archive/widgets/archive_ui.h"
#include "features/attachments/data/attachment_platform.h"
#include "features/attachments/data/file_vault.h"
#include "features/attachments/domain/attachment.h"
#include "features/attachments/domain/format_file_size.h"
#include "features/nc/data/nc_file_error.h"
#include "features/nc/domain/nc_files.h"
#include "features/nc/nc_providers.h"
#include "features/orders/widgets/order_dialogs.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPromise>
#include <QVBoxLayout>

namespace tervix {

namespace {

// Rethrows the error to sort it by type. The application's own exceptions come first because their
// message() is text made for the user; a handler for std::exception placed above them would catch
// any of them that derive from it. Whatever is not a std::exception ends in the fixed text.
QString messageOf(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const AttachmentException& vault) {
        return vault.message();
    } catch (const NcFileError& file) {
        return file.message();
    } catch (const NcException& nc) {
        return nc.message();
    } catch (const std::exception& other) {
        return QString::fromUtf8(other.what());
    } catch (...) {
    }
    return QStringLiteral("unbekannter Fehler");
}

// A finished future for actions that stop early, so callers can chain on the result in each case.
QFuture<void> done() {
    return QtFuture::makeReadyFuture();
}

} // namespace

// Builds the row for one version. The callbacks are stored in the click handlers by copy, so the
// row needs nothing further from its creator. The current version gets the badge instead of a
// restore button, which leaves _restore null.
VersionRow::VersionRow(const NcVersion& version, bool current, const QDateTime& now,
                       std::function<void()> view, std::function<void()> restore, QWidget* parent)
    : QWidget(parent), _version(version), _current(current),
      _title(new AppText(QStringLiteral("Stand ") + formatTimestamp(version.fileModifiedAt, now),
                         TextStyle::bodyMedium)),
      _detail(new AppText(formatFileSize(version.size) + QStringLiteral(" · erkannt ") +
                              formatTimestamp(version.createdAt, now),
                          TextStyle::bodySmall)),
      _view(new AppButton(QStringLiteral("Ansehen"), ButtonVariant::text)) {
    setObjectName(QStringLiteral("versionRow"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 8, 0, 8);
    column->setSpacing(6);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    column->addLayout(row);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    // The texts wrap, so that both buttons keep their room in the panel's width.
    _title->setWeight(600);
    _title->setWordWrap(true);
    titleRow->addWidget(_title);
    if (current)
        titleRow->addWidget(new AppBadge(QStringLiteral("aktuell"), AppColorRole::success));
    titleRow->addStretch(1);
    texts->addLayout(titleRow);
    _detail->setColorRole(AppColorRole::textSecondary);
    _detail->setWordWrap(true);
    texts->addWidget(_detail);
    row->addLayout(texts, 1);
    connect(_view, &QPushButton::clicked, this, [view] {
        if (view)
            view();
    });
    row->addWidget(_view, 0, Qt::AlignVCenter);
    if (!current) {
        _restore = new AppButton(QStringLiteral("Zurückschreiben"), ButtonVariant::outlined);
        // An empty callback, which the panel passes while no folder is watched, leaves the button
        // in place but disabled.
        _restore->setEnabled(static_cast<bool>(restore));
        connect(_restore, &QPushButton::clicked, this, [restore] {
            if (restore)
                restore();
        });
        row->addWidget(_restore, 0, Qt::AlignVCenter);
    }
    _failure = new AppText(QString(), TextStyle::bodyMedium);
    _failure->setObjectName(QStringLiteral("viewFailure"));
    _failure->setColorRole(AppColorRole::danger);
    _failure->setWordWrap(true);
    // Hidden until setFailure gives it a text, so a row without an error takes no extra height.
    _failure->hide();
    column->addWidget(_failure);
}

void VersionRow::setFailure(const std::optional<QString>& text) {
    _failure->setText(text.value_or(QString()));
    _failure->setVisible(text.has_value());
}

std::optional<QString> VersionRow::failure() const {
    // isVisibleTo asks whether the label would show if this row did, so the answer is also right
    // before the panel is on screen; isVisible would be false then.
    return _failure->isVisibleTo(this) ? std::optional<QString>(_failure->text()) : std::nullopt;
}

QString VersionRow::titleText() const {
    return _title->text();
}

QString VersionRow::detailText() const {
    return _detail->text();
}

// Builds the parts that stay for the panel's lifetime. The widgets made in the initialiser list
// have no parent yet and get one when a layout or the frame takes them in. The suggestion callback
// may capture this because the field is a child of the panel.
NcProgramPanel::NcProgramPanel(Scope& scope, const QString& programId, QWidget* parent)
    : QWidget(parent), _scope(scope), _id(programId), _content(new QWidget),
      _missing(new Notice(AppColorRole::warning, icons::help,
                          QStringLiteral("Die Datei ist nicht mehr im NC-Ordner. Ihre Versionen "
                                         "sind weiter hier gespeichert und lassen sich "
                                         "zurückschreiben."))),
      _partText(new AppText(QString(), TextStyle::bodyMedium)), _partRow(new QWidget),
      _partLabel(new AppText(QString(), TextStyle::bodyMedium)),
      _release(new AppButton(QStringLiteral("Lösen"), ButtonVariant::text)),
      _manual(new AppText(QStringLiteral("Von Hand zugeordnet."), TextStyle::bodySmall)),
      _search(new SuggestField(QString(),
                               [this](const QString& text) { return suggestionsFor(text); })),
      _messageText(new AppText(QString(), TextStyle::bodyMedium)),
      _versionsHeading(new AppText(QString(), TextStyle::titleMedium)), _versions(new QVBoxLayout),
      _open(new AppButton(QStringLiteral("Datei öffnen"), ButtonVariant::outlined,
                          icons::openInNew)) {
    setObjectName(QStringLiteral("ncProgramPanel"));
    scope.attachTo(this);

    auto* column = new QVBoxLayout(_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(_missing);
    column->addWidget(new AppText(QStringLiteral("Teil"), TextStyle::titleMedium));
    auto* partRow = new QHBoxLayout(_partRow);
    partRow->setContentsMargins(0, 0, 0, 0);
    partRow->setSpacing(8);
    partRow->addWidget(new IconLabel(icons::link, 20, AppColorRole::success));
    _partLabel->setWordWrap(true);
    partRow->addWidget(_partLabel, 1);
    partRow->addWidget(_release);
    column->addWidget(_partRow);
    _manual->setColorRole(AppColorRole::textSecondary);
    column->addWidget(_manual);
    _partText->setWordWrap(true);
    _partText->setColorRole(AppColorRole::textSecondary);
    column->addWidget(_partText);
    column->addWidget(_search);
    _messageText->setWordWrap(true);
    // No empty line while there is no message: the versions below keep their place.
    _messageText->hide();
    column->addWidget(_messageText);
    column->addSpacing(12);
    column->addWidget(_versionsHeading);
    _versions->setContentsMargins(0, 0, 0, 0);
    _versions->setSpacing(0);
    column->addLayout(_versions);

    connect(_release, &QPushButton::clicked, this, [this] { assign(std::nullopt); });
    connect(_search, &SuggestField::selected, this, [this](const QString& label) {
        // The field reports just the chosen label, so the part id has to be looked up again. If
        // two parts carry the same label, the first in the list is taken; a label that has
        // vanished meanwhile assigns nothing.
        for (const PartChoice& choice : _scope.read(partChoicesProvider)) {
            if (choice.label == label) {
                assign(choice.partId);
                return;
            }
        }
    });
    connect(_open, &QPushButton::clicked, this, [this] { openFile(); });

    auto* footer = new QWidget;
    auto* footerRow = new QHBoxLayout(footer);
    footerRow->setContentsMargins(0, 0, 0, 0);
    footerRow->setSpacing(8);
    footerRow->addWidget(_open);
    footerRow->addStretch(1);
    auto* close = new AppButton(QStringLiteral("Schließen"), ButtonVariant::text);
    connect(close, &QPushButton::clicked, this, [this] { requestCloseSidePanel(this); });
    footerRow->addWidget(close);

    _frame = new SidePanelFrame(QString(), std::nullopt, {_content}, footer);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->addWidget(_frame);

    scope.listen(ncProgramsProvider, this, [this] { refresh(); });
    scope.listen(partChoicesProvider, this, [this] { refresh(); });
    // The status carries the watched folder, and that decides whether the file can be opened and
    // whether the versions can be written back.
    connect(scope.read(ncControllerProvider).get(), &NcController::statusChanged, this,
            [this] { refresh(); });
    // The listeners above are for later changes; this call fills the panel the first time.
    refresh();
}

QSize NcProgramPanel::sizeHint() const {
    return _frame->sizeHint();
}

// The watched folder from the controller's status. It is nullopt while the status holds no value
// as well as when the status names no folder, so callers treat both cases alike.
std::optional<QString> NcProgramPanel::folder() const {
    if (const NcStatus* status = _scope.read(ncControllerProvider)->status().valueOrNull())
        return status->folder;
    return std::nullopt;
}

QString NcProgramPanel::title() const {
    return _frame->title();
}

// Reads _program, so refresh sets that before it asks for the subtitle. A program in the subfolder
// "Drehen" gives "NC-Ordner › Drehen", one directly in the watched folder gives "NC-Ordner".
QString NcProgramPanel::subtitle() const {
    if (!_program)
        return {};
    const QString folder = _program->folder();
    return folder.isEmpty() ? QStringLiteral("NC-Ordner") : QStringLiteral("NC-Ordner › ") + folder;
}

// The part row and the hint text take turns, so the visibility of the row tells which of the two
// texts counts.
QString NcProgramPanel::partText() const {
    return _partRow->isVisibleTo(this) ? _partLabel->text() : _partText->text();
}

bool NcProgramPanel::isManualNoteShown() const {
    return _manual->isVisibleTo(this);
}

bool NcProgramPanel::isMissingNoticeShown() const {
    return _missing->isVisibleTo(this);
}

// Matches anywhere in the label, ignoring case and spaces around the input: " Ab " finds "Kabel".
// Blank input suggests nothing rather than the first parts of the list. The order is that of the
// part choices.
QStringList NcProgramPanel::suggestionsFor(const QString& text) const {
    const QString needle = text.trimmed().toLower();
    QStringList labels;
    if (needle.isEmpty())
        return labels;
    for (const PartChoice& choice : _scope.read(partChoicesProvider)) {
        if (choice.label.toLower().contains(needle)) {
            labels.append(choice.label);
            // Four hits are enough; the rest of the list is not searched.
            if (labels.size() == 4)
                break;
        }
    }
    return labels;
}

// Brings the whole panel in line with the providers. It changes neither the message nor the search
// text, so both survive an update that arrives while the user is working.
void NcProgramPanel::refresh() {
    // Cleared first, so that a program that has left the list, or a list without a value, does not
    // leave old data behind.
    _program.reset();
    if (const auto* programs = _scope.read(ncProgramsProvider).valueOrNull()) {
        for (const NcProgram& program : *programs) {
            if (program.id == _id)
                _program = program;
        }
    }
    _content->setVisible(_program.has_value());
    // Without a program just the frame and the close button remain. The early return leaves the
    // old rows in the hidden content; the next refresh that finds the program replaces them.
    if (!_program) {
        _frame->setTitle(QString());
        _frame->setSubtitle(std::nullopt);
        _open->hide();
        return;
    }
    const NcProgram& program = *_program;
    _frame->setTitle(program.fileName());
    _frame->setSubtitle(subtitle());
    const std::optional<QString> watched = folder();
    // Opening needs both a folder to build the path from and a file that is still there.
    _open->setVisible(watched.has_value() && !program.missing);
    _missing->setVisible(program.missing);

    // Stays empty for a program without a part and also for a part id that is not among the
    // choices. Both then show the hint for unassigned programs, and the note about manual
    // assignment is hidden with the label.
    std::optional<QString> label;
    if (program.partId) {
        for (const PartChoice& choice : _scope.read(partChoicesProvider)) {
            if (choice.partId == *program.partId)
                label = choice.label;
        }
    }
    _partRow->setVisible(label.has_value());
    _partLabel->setText(label.value_or(QString()));
    _manual->setVisible(label.has_value() && program.assignedManually);
    _partText->setVisible(!label.has_value());
    _partText->setText(QStringLiteral(
        "Noch keinem Teil zugeordnet. Tipp: Steht die Zeichnungsnummer im Dateinamen oder im "
        "Programmkopf, ordnet das Programm automatisch zu."));
    _search->lineEdit()->setPlaceholderText(label ? QStringLiteral("Anderes Teil …")
                                                  : QStringLiteral("Teil zuordnen …"));

    _versionsHeading->setText(QStringLiteral("Versionen (%1)").arg(program.versions.size()));
    // The rows go first, and a deleted widget drops out of its layout by itself. The loop below
    // then clears what is left, the dividers, and frees each layout item, which takeAt hands over
    // to the caller.
    qDeleteAll(_rows);
    _rows.clear();
    while (QLayoutItem* item = _versions->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // For a missing file no version counts as current, so each row offers "Zurückschreiben",
    // including the newest.
    const NcVersion* current = program.missing ? nullptr : program.current();
    const QDateTime now = _scope.read(clockProvider)();
    for (qsizetype i = 0; i < program.versions.size(); ++i) {
        // A copy, because the callbacks below keep the version beyond this refresh, which may be
        // followed by another one replacing _program.
        const NcVersion version = program.versions.at(i);
        if (i > 0)
            _versions->addWidget(new Divider);
        std::function<void()> restoreVersion;
        // Left empty without a watched folder; the row then shows its restore button disabled.
        if (watched)
            restoreVersion = [this, version] { restore(version); };
        auto* row = new VersionRow(
            version, current && current->id == version.id, now, [this, version] { view(version); },
            restoreVersion);
        // The rows have just been rebuilt, so a failure that is still valid must be put back on
        // the row with the same version id.
        if (_viewFailure && _viewFailure->first == version.id)
            row->setFailure(_viewFailure->second);
        _versions->addWidget(row);
        _rows.append(row);
    }
}

// Sets or, with nullopt, removes the one message below the part search. It also clears a failure
// shown in a version row, so that a single result is visible at a time. Whoever wants to show a
// row failure must therefore call this first and setViewFailure afterwards.
void NcProgramPanel::setMessage(const std::optional<QString>& text, bool failure) {
    setViewFailure(std::nullopt);
    _message = text;
    _failure = failure;
    _messageText->setColorRole(failure ? AppColorRole::danger : AppColorRole::success);
    _messageText->setText(text.value_or(QString()));
    _messageText->setVisible(text.has_value());
}

// Assigns the program to a part, or releases it when partId is nullopt. The part row is not
// touched here: it changes through refresh once the program list reports the new assignment.
QFuture<void> NcProgramPanel::assign(const std::optional<QString>& partId) {
    QPointer<NcProgramPanel> self(this);
    // The continuation takes the future instead of a value, so it runs after a failure too;
    // waitForFinished then rethrows the stored exception.
    return onUi(_scope.read(ncLibraryProvider)->assign(_id, partId))
        .then(this, [self, partId](QFuture<void> result) {
            if (!self)
                return;
            try {
                result.waitForFinished();
            } catch (...) {
                self->setMessage(messageOf(std::current_exception()), true);
                return;
            }
            // Emptied after success only, so a failed attempt keeps what was typed.
            self->_search->setText(QString());
            self->setMessage(partId ? QStringLiteral("Zugeordnet.")
                                    : QStringLiteral("Zuordnung entfernt."),
                             false);
        });
}

// Keeps the failure for rows built later and passes it to the present ones. The row with the
// matching id gets the text and the others get nullopt, which removes an earlier failure from
// them.
void NcProgramPanel::setViewFailure(const std::optional<std::pair<QString, QString>>& failure) {
    _viewFailure = failure;
    for (VersionRow* row : _rows)
        row->setFailure(failure && failure->first == row->version().id
                            ? std::optional<QString>(failure->second)
                            : std::nullopt);
}

// Exports the version as a copy into the view folder and opens that copy. If the export fails, the
// opening step is skipped and its exception travels on to the last step, which handles errors from
// both.
QFuture<void> NcProgramPanel::view(const NcVersion& version) {
    if (!_program)
        return done();
    setViewFailure(std::nullopt);
    const QString versionId = version.id;
    QPointer<NcProgramPanel> self(this);
    // Read now and held by the continuation, so the platform object exists until the copy is ready
    // to be opened.
    std::shared_ptr<AttachmentPlatform> platform = _scope.read(attachmentPlatformProvider);
    return onUi(_scope.read(ncLibraryProvider)
                    ->exportForViewing(*_program, version, _scope.read(viewFolderProvider)))
        .then(this, [platform](const QString& copy) { return platform->openFile(copy); })
        .unwrap()
        .then(this, [self, versionId](QFuture<void> result) {
            try {
                result.waitForFinished();
            } catch (...) {
                // Beside the "Ansehen" that was clicked, not up at the part.
                if (self) {
                    // Has to come before setViewFailure, because setMessage clears the row
                    // failures.
                    self->setMessage(std::nullopt, false);
                    self->setViewFailure(std::pair(versionId, messageOf(std::current_exception())));
                }
            }
        });
}

// Asks first, then writes the version into the watched folder, has the controller scan, and
// reports the outcome. Answering no, closing the panel or losing the folder ends the chain without
// a message.
QFuture<void> NcProgramPanel::restore(const NcVersion& version) {
    if (!_program)
        return done();
    // A copy, since refresh can replace or reset _program while the question is open.
    const NcProgram program = *_program;
    // Formatted once, so the question and the success message name the version with the same words
    // even if time passes in between.
    const QString time = formatTimestamp(version.fileModifiedAt, _scope.read(clockProvider)());
    QPointer<NcProgramPanel> self(this);
    Scope* scope = &_scope;
    return onUi(askQuestion(
                    this, QStringLiteral("Alte Version zurückschreiben?"),
                    QStringLiteral("Die Datei „%1“ im NC-Ordner wird durch den Stand vom %2 "
                                   "ersetzt.\n\nDer jetzige Inhalt geht nicht verloren – er ist "
                                   "als Version gespeichert.")
                        .arg(program.fileName(), time),
                    QStringLiteral("Abbrechen"), QStringLiteral("Zurückschreiben")))
        .then(this,
              [self, scope, program, version, time](bool yes) -> QFuture<void> {
                  if (!yes || !self)
                      return done();
                  // Read after the answer and not before the question, because the watched folder
                  // can change while the dialog is open.
                  const std::optional<QString> folder = self->folder();
                  if (!folder)
                      return done();
                  std::shared_ptr<NcController> controller = scope->read(ncControllerProvider);
                  // The scan starts only after a successful write, so that the program list takes
                  // in the changed file. A failed write skips it and arrives in the last step as
                  // an exception.
                  return onUi(scope->read(ncLibraryProvider)
                                  ->restoreVersion(program, version, *folder))
                      .then(self, [controller] { return controller->scan(); })
                      .unwrap()
                      .then(self, [self, time](QFuture<void> result) {
                          if (!self)
                              return;
                          try {
                              result.waitForFinished();
                          } catch (...) {
                              self->setMessage(QStringLiteral("Zurückschreiben nicht möglich: ") +
                                                   messageOf(std::current_exception()),
                                               true);
                              return;
                          }
                          self->setMessage(
                              QStringLiteral("Stand vom %1 ist wieder im NC-Ordner.").arg(time),
                              false);
                      });
              })
        .unwrap();
}

// Opens the file in the watched folder itself, not a copy as view does. Success needs no message;
// a failure appears below the part search.
QFuture<void> NcProgramPanel::openFile() {
    const std::optional<QString> watched = folder();
    if (!_program || !watched)
        return done();
    // The stored path is split and checked before it is joined to the folder. A path that is
    // refused gives nullopt and is reported, not opened. With the folder "/nc", the segments "a"
    // and "b.nc" become "/nc/a/b.nc".
    const std::optional<QStringList> segments = ncKeySegments(_program->path);
    if (!segments) {
        setMessage(ncUnsafeKeyMessage(_program->path), true);
        return done();
    }
    QPointer<NcProgramPanel> self(this);
    return onUi(_scope.read(attachmentPlatformProvider)
                    ->openFile(*watched + QLatin1Char('/') + segments->join(QLatin1Char('/'))))
        .then(this, [self](QFuture<void> result) {
            try {
                result.waitForFinished();
            } catch (...) {
                if (self)
                    self->setMessage(messageOf(std::current_exception()), true);
            }
        });
}

// Creates the panel without a parent and hands it to showSidePanel. The value that call delivers
// is dropped, so callers learn just when it has finished.
QFuture<void> NcProgramPanel::show(QWidget* context, Scope& scope, const QString& programId) {
    auto* panel = new NcProgramPanel(scope, programId);
    return onUi(showSidePanel(context, panel)).then([](const QVariant&) {});
}

} // namespace tervix
