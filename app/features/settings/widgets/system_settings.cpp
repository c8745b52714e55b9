/*
 * Builds the cards of the system settings: data storage, the remaining sample data, the product
 * with its licences, and the reset of the program. They read what they need from the scope and ask
 * through dialogs started with open(), so answers arrive in handlers of finished and not as return
 * values. The reset is a chain: BackupFirstDialog offers a backup, confirmDialog() asks for a
 * typed word, and ResetCard::start() then hands the wipe to the hook from replaceDataProvider.
 * Work that ends later, such as a backup or the count of sample orders, checks a QPointer before
 * touching a widget that may be gone.
 */
#include "features/settings/widgets/system_settings.h"

#include "core/formatting.h"
#include "core/licenses.h"
#include "core/object_continuation.h"
#include "core/product_info.h"
#include "core/root_providers.h"
#include "core/scope.h"
#include "design/app_colors.h"
#include "design/widgets/app_button.h"
#include "design/widgets/app_text.h"
#include "design/widgets/card.h"
#include "design/widgets/long_text.h"
#include "design/widgets/notice.h"
#include "design/widgets/settings_tiles.h"
#include "design/widgets/snack_bar.h"
#include "features/attachments/data/file_vault.h"
#include "features/orders/data/sample_data.h"
#include "features/settings/data/data_reset.h"
#include "features/settings/settings_registry.h"
#include "features/settings/widgets/settings_dialog.h"

#include <QHBoxLayout>
#include <QLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPromise>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

namespace tervix {

namespace {

constexpr AppIcon kScience{0xea4b};
constexpr AppIcon kDeleteForever{0xe92b};
constexpr AppIcon kSave{0xe161};

// The sample customer the subtitle quotes; one of the sample data's own customers.
const QString kSampleCustomer = QStringLiteral("Brandl Automation KG");

// The label has no parent yet; the layout it is added to takes it over.
AppText* secondary(const QString& text, TextStyle style = TextStyle::bodyMedium) {
    auto* label = new AppText(text, style);
    label->setColorRole(AppColorRole::textSecondary);
    label->setWordWrap(true);
    return label;
}

class LockMark : public QWidget {
public:
    LockMark() { setFixedSize(24, 24); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // Reads the colour at each paint, so a changed palette shows with the next repaint.
        paintIcon(p, rect(), icons::lock, AppColors::current().success(), 24);
    }
};

// The value goes in first, because QPromise ignores results added after finish(). The promise must
// have been started and not yet finished.
template <typename T> void finish(const std::shared_ptr<QPromise<T>>& promise, T value) {
    promise->addResult(value);
    promise->finish();
}

// The first dialog of the reset: offers a backup before anything is deleted.
class BackupFirstDialog : public SettingsDialog {
public:
    BackupFirstDialog(QWidget* parent, Scope& scope)
        : SettingsDialog(parent, QStringLiteral("Vorher eine Datensicherung erstellen?"), 640),
          _scope(scope), _backup(scope.read(settingsRegistryProvider)->backupFirst()) {
        setObjectName(QStringLiteral("backupFirstDialog"));
        // The registry may have no backup hook, and the hook may have no subscribe. Without
        // either, the dialog redraws only through its own steps.
        if (_backup && _backup->subscribe)
            _backup->subscribe(scope, this, [this] { rebuild(); });
        rebuild();
    }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (_busy)
            return; // Esc answers no, which is not possible while the backup runs
        SettingsDialog::keyPressEvent(event);
    }

private:
    // Builds content and buttons anew from _busy, _done, _error and the folder. After a finished
    // backup the dialog offers to go on; with a folder it offers the backup or going on without;
    // with no folder it warns and leaves out the backup button. Whoever changes one of these
    // fields must call this afterwards.
    void rebuild() {
        clear(content());
        clear(actions());
        // clear() removed the stretch along with the buttons, so it is put back first to keep them
        // at the right.
        actions()->addStretch(1);
        // Read at each rebuild, so a folder set up or removed in the meantime is taken into
        // account. Empty when there is no hook or the hook names no folder.
        const std::optional<QString> folder =
            _backup ? _backup->folder(_scope) : std::optional<QString>();
        if (_done) {
            content()->addWidget(new Notice(
                AppColorRole::success, icons::checkCircle,
                QStringLiteral("Die Sicherung ist gespeichert in ") + folder.value_or(QString()) +
                    QStringLiteral(". Mit ihr lassen sich die Daten später wiederherstellen.")));
        } else if (folder) {
            auto* text = new AppText(QStringLiteral("Mit einer aktuellen Sicherung lassen sich die "
                                                    "Daten später wiederherstellen. Sie wird "
                                                    "gespeichert in ") +
                                         *folder + QStringLiteral("."),
                                     TextStyle::bodyMedium);
            text->setWordWrap(true);
            content()->addWidget(text);
        } else {
            content()->addWidget(new Notice(
                AppColorRole::warning, icons::warningAmber,
                QStringLiteral("Es ist keine Datensicherung eingerichtet. Ohne Sicherung sind die "
                               "Daten nach dem Löschen endgültig weg. Die Sicherung lässt sich "
                               "oben unter „Datensicherung“ einrichten.")));
        }
        if (!_error.isEmpty())
            content()->addWidget(new Notice(AppColorRole::danger, icons::errorOutline, _error));

        auto* cancel =
            addAnswer(new AppButton(QStringLiteral("Abbrechen"), ButtonVariant::text), false);
        // While the backup runs the buttons stay in place but are disabled, so no answer can be
        // given through them.
        cancel->setEnabled(!_busy);
        if (_done) {
            addAnswer(new AppButton(QStringLiteral("Weiter"), ButtonVariant::filled), true);
            fitToContent();
            return;
        }
        auto* without = addAnswer(
            new AppButton(QStringLiteral("Ohne Sicherung weiter"), ButtonVariant::text), true);
        without->setEnabled(!_busy);
        if (folder) {
            auto* now =
                new AppButton(_busy ? QStringLiteral("Sichert …") : QStringLiteral("Jetzt sichern"),
                              ButtonVariant::filled, kSave);
            now->setEnabled(!_busy);
            // This button exists only when a folder was found, which needs a hook; backup() can
            // therefore use _backup without testing it.
            connect(now, &QPushButton::clicked, this, [this] { backup(); });
            actions()->addWidget(now);
        }
        fitToContent();
    }

    // A window's layout takes its children's minimum heights, not their heights at its width: a
    // notice that appears after the dialog showed (a failed backup's message of three lines)
    // would stand cut off under the buttons. Once the new content is shown, the dialog takes the
    // height its content needs at its width.
    void fitToContent() {
        // Waits for the event loop, by which time the new widgets are in place. With the dialog as
        // context, the call is dropped if the dialog is destroyed first.
        QTimer::singleShot(0, this, [this] {
            if (QLayout* column = layout()) {
                column->activate();
                const int width = this->width();
                // Gives -1 when nothing in the layout depends on the width, and the size is then
                // left alone. Otherwise the dialog follows in both directions: at 240 px with
                // content needing 310 it grows to 310, and when too tall it shrinks, though not
                // below the layout's minimum.
                const int height = column->totalHeightForWidth(width);
                if (height > 0 && height != this->height())
                    resize(width, std::max(height, column->totalMinimumSize().height()));
            }
        });
    }

    // Redraws as busy before the run starts, which locks the buttons and removes the message of an
    // earlier failure. The outcome comes back through ended().
    void backup() {
        _busy = true;
        _error.clear();
        rebuild();
        QPointer<BackupFirstDialog> self(this);
        QFuture<void> run;
        // The hook can fail at once by throwing or later through its future; both ways lead to
        // ended() with the message.
        try {
            run = _backup->runNow(_scope);
        } catch (const std::exception& e) {
            ended(QString::fromUtf8(e.what()));
            return;
        }
        onUi(run)
            .then(this,
                  [self] {
                      // A failed run skips this step and goes to onFailed, so a run reports either
                      // success or an error. The pointer is tested because the dialog may have
                      // been closed meanwhile.
                      if (self)
                          self->ended(std::nullopt);
                  })
            .onFailed(this, [self](const std::exception& e) {
                if (self)
                    self->ended(QString::fromUtf8(e.what()));
            });
    }

    // No value means success. Then _done is set and the dialog offers to go on; with a message,
    // _done stays false, the text appears above the buttons and the backup can be tried again.
    void ended(const std::optional<QString>& error) {
        _busy = false;
        _done = !error;
        _error = error.value_or(QString());
        rebuild();
    }

    // Takes out the layout's direct items. Widgets inside a nested layout would stay behind as
    // children of the dialog, so rebuild() adds its widgets to the content directly.
    static void clear(QLayout* layout) {
        while (QLayoutItem* item = layout->takeAt(0)) {
            if (QWidget* widget = item->widget())
                widget->deleteLater();
            delete item;
        }
    }

    Scope& _scope;
    // Not owned; null when the registry offers no backup.
    const SettingsRegistry::BackupFirst* _backup;
    bool _busy = false;
    bool _done = false;
    QString _error;
};

// The second dialog: the typed confirmation.
SettingsDialog* confirmDialog(QWidget* parent) {
    // Returned unopened: the caller connects finished, sets deletion on close and opens it.
    auto* dialog = new SettingsDialog(parent, QStringLiteral("Wirklich alle Daten löschen?"), 640);
    dialog->setObjectName(QStringLiteral("confirmResetDialog"));
    auto* text =
        new AppText(QStringLiteral("Das lässt sich nicht rückgängig machen – nur über eine "
                                   "Datensicherung. Zur Bestätigung bitte LÖSCHEN "
                                   "eintippen."),
                    TextStyle::bodyMedium);
    text->setWordWrap(true);
    dialog->content()->addWidget(text);
    auto* label = new AppText(QStringLiteral("Bestätigung"), TextStyle::labelMedium);
    dialog->content()->addWidget(label);
    auto* field = new QLineEdit;
    field->setObjectName(QStringLiteral("confirmField"));
    field->setPlaceholderText(kResetWord);
    field->setAccessibleName(QStringLiteral("Bestätigung"));
    dialog->content()->addWidget(field);
    dialog->addAnswer(new AppButton(QStringLiteral("Abbrechen"), ButtonVariant::text), false);
    auto* ok = dialog->addAnswer(
        new AppButton(QStringLiteral("Endgültig löschen"), ButtonVariant::filled), true);
    ok->setObjectName(QStringLiteral("confirmReset"));
    ok->setProperty("tone", QStringLiteral("danger"));
    // Disabled until the text matches. The check runs at each change of the field, so altering the
    // word afterwards locks the button again.
    ok->setEnabled(false);
    QObject::connect(field, &QLineEdit::textChanged, ok,
                     [ok](const QString& typed) { ok->setEnabled(resetConfirmed(typed)); });
    // Lets the user type the word without clicking into the field first.
    field->setFocus();
    return dialog;
}

} // namespace

// Case and spaces at the ends do not count: " löschen " becomes LÖSCHEN before the comparison.
// Spaces inside the word do count. As the input is put in capitals, kResetWord has to be in
// capitals too.
bool resetConfirmed(const QString& typed) {
    return typed.trimmed().toUpper() == kResetWord;
}

DataStorageInfo::DataStorageInfo(Scope& scope, QWidget* parent) : QWidget(parent) {
    auto* card = new Card;
    auto* row = new QHBoxLayout;
    row->setSpacing(16);
    row->addWidget(new LockMark, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addWidget(
        new AppText(QStringLiteral("Verschlüsselt gespeichert"), TextStyle::titleSmall));
    texts->addWidget(secondary(QStringLiteral(
        "Die Datenbank ist mit ChaCha20-Poly1305 verschlüsselt. Der Schlüssel liegt im "
        "Schlüsselbund des Systems und nie neben den Daten.")));
    auto* path = secondary(scope.read(databaseFileProvider), TextStyle::bodySmall);
    path->setObjectName(QStringLiteral("databasePath"));
    // Lets the path be marked and copied.
    path->setSelectable(true);
    texts->addWidget(path);
    row->addLayout(texts, 1);
    card->body()->addLayout(row);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(card);
}

SampleDataSection::SampleDataSection(Scope& scope, QWidget* parent)
    : QWidget(parent), _scope(scope) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    scope.listen(sampleOrderCountProvider, this, [this] { refresh(); });
    // Stays hidden until a count above 0 arrives, so the section does not flash up when there is
    // no sample data.
    hide();
    refresh();
}

// Starts a count and shows its result when it arrives. Counts may overlap: if a second refresh
// starts while the first still runs, _generation is 2, and the first answer, carrying 1, is
// dropped even if it comes last.
void SampleDataSection::refresh() {
    const int generation = ++_generation;
    QPointer<SampleDataSection> self(this);
    const auto show = [self, generation](int count) {
        if (!self || self->_generation != generation)
            return;
        self->_count = count;
        // The tile's text contains the number, so a new count replaces the whole tile. The pointer
        // is cleared because a count of 0 returns below without setting a new one.
        if (self->_tile) {
            self->_tile->deleteLater();
            self->_tile = nullptr;
        }
        self->setVisible(count > 0);
        if (count == 0)
            return;
        auto* button = new AppButton(QStringLiteral("Beispieldaten entfernen …"));
        QObject::connect(button, &QPushButton::clicked, self, [self] { self->remove(); });
        self->_tile =
            new SettingsTile(kScience, QStringLiteral("Beispieldaten"),
                             QStringLiteral("Noch ") +
                                 tervix::count(count, QStringLiteral("erfundener Auftrag"),
                                               QStringLiteral("erfundene Aufträge")) +
                                 QStringLiteral(" vom ersten Start, z. B. bei „") +
                                 kSampleCustomer + QStringLiteral("“."),
                             button);
        self->layout()->addWidget(self->_tile);
    };
    QFuture<int> count;
    try {
        count = _scope.read(sampleOrderCountProvider);
    } catch (...) {
        show(0); // no database in this scope: nothing to remove
        return;
    }
    // A count that fails is treated like 0 and hides the section.
    onUi(count).then(this, show).onFailed(this, [show] { show(0); });
}

// Asks first and removes only on acceptance. The number in the question is the one last shown by
// refresh().
void SampleDataSection::remove() {
    const int n = _count;
    auto* dialog = new SettingsDialog(this, QStringLiteral("Beispieldaten entfernen?"), 640);
    dialog->setObjectName(QStringLiteral("removeSampleDataDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* text = new AppText(
        tervix::count(n, QStringLiteral("erfundener Auftrag wird"),
                      QStringLiteral("erfundene Aufträge werden")) +
            QStringLiteral(" entfernt, dazu die Beispielkunden und -teile, soweit du sie nicht "
                           "selbst weiterverwendet hast (eigene Aufträge, Dateien, "
                           "Kontaktdaten). Deine echten Aufträge und Mails bleiben, wie sie "
                           "sind."),
        TextStyle::bodyMedium);
    text->setWordWrap(true);
    dialog->content()->addWidget(text);
    dialog->addAnswer(new AppButton(QStringLiteral("Abbrechen"), ButtonVariant::text), false);
    dialog->addAnswer(new AppButton(QStringLiteral("Entfernen"), ButtonVariant::filled), true);
    QPointer<SampleDataSection> self(this);
    // The message goes to the window and not to the section, which hides itself once its count is
    // 0.
    QWidget* window = this->window();
    connect(dialog, &QDialog::finished, this, [self, window](int code) {
        if (code != QDialog::Accepted || !self)
            return;
        // The removal runs on after the dialog has closed, and the window may be gone before it
        // ends.
        QPointer<QWidget> context(window);
        onUi(self->_scope.read(sampleDataProvider)->remove()).then(self, [context](int removed) {
            if (context)
                SnackBar::show(context, tervix::count(removed, QStringLiteral("Beispielauftrag"),
                                                      QStringLiteral("Beispielaufträge")) +
                                            QStringLiteral(" entfernt."));
        });
    });
    dialog->open();
}

AboutCard::AboutCard(Scope& scope, QWidget* parent) : QWidget(parent) {
    const ProductInfo info = scope.read(productInfoProvider);
    auto* licenses = new AppButton(QStringLiteral("Lizenzen …"));
    licenses->setObjectName(QStringLiteral("licensesButton"));
    // Name and version are copied into the handler, because info is local to the constructor and
    // the click comes later.
    connect(licenses, &QPushButton::clicked, this,
            [this, name = info.name, version = info.version.toString()] {
                showLicenses(this, name, version);
            });
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new SettingsTile(icons::info, info.name,
                                       QStringLiteral("Version ") + info.version.toString() +
                                           QStringLiteral(" · ") + info.publisher,
                                       licenses));
}

// Opens the dialog and returns at once; the dialog deletes itself on closing, so the caller keeps
// nothing.
void showLicenses(QWidget* parent, const QString& productName, const QString& version) {
    auto* dialog = new SettingsDialog(parent, QStringLiteral("Lizenzen"), 640);
    dialog->setObjectName(QStringLiteral("licensesDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->content()->addWidget(secondary(productName + QStringLiteral(" ") + version +
                                           QStringLiteral(" enthält diese Open-Source-Software:")));
    auto* list = new QWidget;
    auto* column = new QVBoxLayout(list);
    // The 8 px at the right keep the entries clear of the scroll bar.
    column->setContentsMargins(0, 0, 8, 0);
    column->setSpacing(3);
    for (const LicenseEntry& entry : collectLicenses()) {
        auto* text = new LongText(entry.text, TextStyle::bodySmall);
        column->addWidget(new SettingsExpander(
            icons::none, entry.package,
            entry.detail.isEmpty() ? std::nullopt : std::optional<QString>(entry.detail), text,
            false, false));
    }
    column->addStretch(1);
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(list);
    scroll->viewport()->setAutoFillBackground(false);
    // The scroll area could otherwise be squeezed to a few lines, as its own minimum does not
    // depend on the length of the list.
    scroll->setMinimumHeight(420);
    dialog->content()->addWidget(scroll);
    // The only answer; its result is not read by the code here.
    dialog->addAnswer(new AppButton(QStringLiteral("Schließen"), ButtonVariant::filled), true);
    dialog->open();
}

ResetCard::ResetCard(Scope& scope, QWidget* parent) : QWidget(parent), _scope(scope) {
    auto* button = new AppButton(QStringLiteral("Alle Daten löschen …"));
    button->setObjectName(QStringLiteral("resetButton"));
    button->setProperty("tone", QStringLiteral("danger"));
    // The click ignores the future from start(), which serves callers that want to wait for the
    // outcome.
    connect(button, &QPushButton::clicked, this, [this] { start(); });
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new SettingsTile(
        kDeleteForever, QStringLiteral("Programm zurücksetzen"),
        QStringLiteral("Löscht alle Aufträge, Kunden, Teile, Zeichnungen, NC-Versionen, Mails, "
                       "gespeicherten Passwörter und Einstellungen auf diesem PC. "
                       "Datensicherungen bleiben erhalten."),
        button));
}

// Returns at once with a future for the user's decision. It gives false when a dialog is declined
// or the card is no longer available, and true once the wipe has been handed to the hook; true
// does not say that the wipe succeeded. If the dialogs are destroyed without an answer, the last
// copy of the promise goes with their handlers and the future ends cancelled.
QFuture<bool> ResetCard::start() {
    // Shared, because QPromise cannot be copied and the handlers of both dialogs need it.
    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    QPointer<ResetCard> self(this);
    auto* first = new BackupFirstDialog(this, _scope);
    first->setAttribute(Qt::WA_DeleteOnClose);
    connect(first, &QDialog::finished, first, [self, promise](int code) {
        // The first dialog may close after the user has left the page. The second question is then
        // not asked, as it would appear over something unrelated.
        if (code != QDialog::Accepted || !self || !self->isVisible()) {
            finish(promise, false);
            return;
        }
        SettingsDialog* confirm = confirmDialog(self);
        confirm->setAttribute(Qt::WA_DeleteOnClose);
        QObject::connect(confirm, &QDialog::finished, confirm, [self, promise](int answer) {
            if (answer != QDialog::Accepted || !self) {
                finish(promise, false);
                return;
            }
            // Reads all that the wipe needs beforehand and passes it by value, so the wipe depends
            // neither on the card nor on reading from the scope while the database is being
            // replaced.
            Scope& scope = self->_scope;
            const QString database = scope.read(databaseFileProvider);
            const std::shared_ptr<SecretStore> secrets = scope.read(secretStoreProvider);
            const std::shared_ptr<Preferences> preferences = scope.read(preferencesProvider);
            const QString viewFolder = scope.read(viewFolderProvider);
            const ReplaceData replace = scope.read(replaceDataProvider);
            // The hook closes the database, runs the wipe and opens a fresh one; a failed wipe
            // is its notice instead of the success notice.
            replace(
                [database, secrets, preferences, viewFolder]() -> QFuture<void> {
                    // The wipe runs to its end inside this call, and the returned future is
                    // already finished. It serves to carry success or failure to the hook.
                    QPromise<void> wiped;
                    wiped.start();
                    try {
                        resetAllData(database, *preferences, *secrets, viewFolder);
                    } catch (...) {
                        // Puts the exception into the future instead of letting it escape, so the
                        // hook learns of the failure through the result it is waiting for.
                        wiped.setException(std::current_exception());
                    }
                    wiped.finish();
                    return wiped.future();
                },
                QStringLiteral("Daten werden gelöscht …"),
                QStringLiteral("Alle Daten wurden gelöscht. Das Programm ist zurückgesetzt."));
            finish(promise, true);
        });
        confirm->open();
    });
    first->open();
    return promise->future();
}

} // namespace tervix
