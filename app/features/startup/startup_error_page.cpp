/*
 * Builds a page that explains in plain German why the data could not be opened. An exception first
 * becomes a StartupFailure through describeStartupFailure; the kind then selects heading and text
 * in explanationFor, and the details go below them once filtered for key material. The widgets are
 * laid out once in the constructor, in a scrolling column of limited width. The restore button
 * only calls the hook given by the caller, with the page as context.
 */
#include "features/startup/startup_error_page.h"

#include "design/app_colors.h"
#include "design/widgets/app_button.h"
#include "design/widgets/app_text.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tervix {

namespace {

// The size is fixed because the widget has no content from which a layout could take one. The
// colour is looked up at each paint, so a repaint uses whatever AppColors::current() then returns.
class LockSymbol : public QWidget {
public:
    LockSymbol() { setFixedSize(48, 48); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        paintIcon(p, rect(), icons::lock, AppColors::current().danger(), 48);
    }
};

struct Explanation {
    QString title;
    QString text;
};

// There is no default branch, so a compiler can warn when a new StartupFailureKind has no text
// yet. The kind other, like a value outside the enum, ends in the general text after the switch.
Explanation explanationFor(StartupFailureKind kind) {
    switch (kind) {
    case StartupFailureKind::keyMissing:
        return {
            QStringLiteral("Der Schlüssel zu deinen Daten fehlt"),
            QStringLiteral(
                "Die Daten sind verschlüsselt. Der passende Schlüssel liegt im Schlüsselbund des "
                "Systems, wurde dort aber nicht gefunden – zum Beispiel nach einer Neuinstallation "
                "des Systems oder wenn die Datei von einem anderen Rechner kopiert wurde.\n\n"
                "Deine Daten wurden nicht verändert. Mit einer Datensicherung und dem "
                "Sicherungspasswort oder Wiederherstellungscode lassen sie sich zurückholen. Bitte "
                "die Datei nicht löschen.")};
    case StartupFailureKind::encryptionUnavailable:
        return {QStringLiteral("Verschlüsselung nicht verfügbar"),
                QStringLiteral("Das Programm speichert Daten nur verschlüsselt. Die dafür nötige "
                               "Komponente fehlt in "
                               "dieser Installation. Bitte das Programm neu installieren.")};
    case StartupFailureKind::keyringLocked:
        return {QStringLiteral("Der Schlüsselbund ist gesperrt"),
                QStringLiteral(
                    "Der Schlüssel zu deinen Daten liegt im Schlüsselbund des Systems, und der ist "
                    "gesperrt. Bitte den Schlüsselbund entsperren (zum Beispiel in der "
                    "Passwortverwaltung des Desktops oder durch Ab- und wieder Anmelden) und das "
                    "Programm dann neu starten.")};
    case StartupFailureKind::keyringUnavailable:
        return {
            QStringLiteral("Der Schlüsselbund des Systems fehlt"),
            QStringLiteral(
                "Der Schlüssel zu deinen Daten liegt im Schlüsselbund des Systems, doch auf "
                "diesem Desktop antwortet kein Schlüsselbund-Dienst (Secret Service). Bitte den "
                "Schlüsselbund-Dienst des Desktops einrichten oder starten, etwa GNOME Keyring "
                "oder KWallet, und das Programm dann neu starten.")};
    // Same heading as keyringLocked, but here the key is a new one that could not be stored, so
    // the text must not say that it already lies in the keyring.
    case StartupFailureKind::keyringLockedNewKey:
        return {QStringLiteral("Der Schlüsselbund ist gesperrt"),
                QStringLiteral(
                    "Für deine Daten wird ein neuer Schlüssel angelegt. Er ließ sich nicht im "
                    "Schlüsselbund des Systems speichern, denn der ist gesperrt. Bitte den "
                    "Schlüsselbund entsperren (zum Beispiel in der Passwortverwaltung des Desktops "
                    "oder durch Ab- und wieder Anmelden) und das Programm dann neu starten.")};
    // The three wipe kinds share a heading and tell the user that the next start finishes the
    // deletion. Unlike keyMissing and other, they must not say that the data are unchanged.
    case StartupFailureKind::wipeUnfinishedKeyringLocked:
        return {QStringLiteral("Das Löschen ist nicht abgeschlossen"),
                QStringLiteral(
                    "Beim Zurücksetzen wurden noch nicht alle Daten gelöscht: Die gespeicherten "
                    "Schlüssel und Passwörter liegen im Schlüsselbund des Systems, und der ist "
                    "gesperrt. Bitte den Schlüsselbund entsperren (zum Beispiel in der "
                    "Passwortverwaltung des Desktops oder durch Ab- und wieder Anmelden) und das "
                    "Programm dann neu starten – dann wird das Löschen abgeschlossen.\n\n"
                    "Sollen die Daten doch bleiben: nach dem Entsperren lassen sie sich aus einer "
                    "Datensicherung wiederherstellen.")};
    case StartupFailureKind::wipeUnfinishedKeyringUnavailable:
        return {QStringLiteral("Das Löschen ist nicht abgeschlossen"),
                QStringLiteral(
                    "Beim Zurücksetzen wurden noch nicht alle Daten gelöscht: Die gespeicherten "
                    "Schlüssel und Passwörter liegen im Schlüsselbund des Systems, doch auf diesem "
                    "Desktop antwortet kein Schlüsselbund-Dienst (Secret Service). Bitte den "
                    "Schlüsselbund-Dienst des Desktops einrichten oder starten, etwa GNOME Keyring "
                    "oder KWallet, und das Programm dann neu starten – dann wird das Löschen "
                    "abgeschlossen.")};
    case StartupFailureKind::wipeUnfinished:
        return {QStringLiteral("Das Löschen ist nicht abgeschlossen"),
                QStringLiteral(
                    "Beim Zurücksetzen ließ sich nicht alles löschen. Bitte das Programm neu "
                    "starten – dann wird das Löschen abgeschlossen. Wenn der Fehler bleibt, den "
                    "Support kontaktieren und die Details unten mitschicken.")};
    case StartupFailureKind::other:
        break;
    }
    return {
        QStringLiteral("Die Daten konnten nicht geöffnet werden"),
        QStringLiteral(
            "Deine Daten wurden nicht verändert. Bitte das Programm neu starten. Wenn der Fehler "
            "bleibt, den Support kontaktieren und die Details unten mitschicken.")};
}

} // namespace

// Delegates, so both constructors share one build-up and the exception is only needed until its
// kind and text are known.
StartupErrorPage::StartupErrorPage(std::exception_ptr error, const QString& path,
                                   const StartupHooks& hooks, QWidget* parent)
    : StartupErrorPage(describeStartupFailure(error, hooks), path, hooks, parent) {}

StartupErrorPage::StartupErrorPage(const StartupFailure& failure, const QString& path,
                                   const StartupHooks& hooks, QWidget* parent)
    : QWidget(parent) {
    const Explanation explanation = explanationFor(failure.kind);

    // Widgets are created without a parent here; setWidget and the layouts adopt them, so they are
    // deleted along with the page.
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto* holder = new QWidget;
    auto* vertical = new QVBoxLayout(holder);
    vertical->setContentsMargins(24, 32, 24, 32);
    // The stretches above and below centre the column while there is height to spare; with a long
    // text they shrink to nothing and the area scrolls.
    vertical->addStretch(1);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* column = new QWidget;
    column->setMaximumWidth(640);
    // The factor 100 against 1 and 1 gives the column nearly all the width until its maximum holds
    // it back. In a viewport 1000 wide, 952 remain inside the margins: 640 for the column and 156
    // on either side. In one 400 wide it takes about 345 of 352.
    row->addWidget(column, 100);
    row->addStretch(1);
    vertical->addLayout(row);
    vertical->addStretch(1);
    scroll->setWidget(holder);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->addWidget(scroll);

    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new LockSymbol);
    layout->addSpacing(20);
    _title = new AppText(explanation.title, TextStyle::displaySmall);
    _title->setWordWrap(true);
    layout->addWidget(_title);
    layout->addSpacing(12);
    _explanation = new AppText(explanation.text, TextStyle::bodyLarge);
    _explanation->setWordWrap(true);
    layout->addWidget(_explanation);
    layout->addSpacing(20);
    _details = new AppText(QStringLiteral("Datei: ") + path + QStringLiteral("\nDetails: ") +
                               withoutKeyMaterial(failure.details),
                           TextStyle::bodySmall);
    _details->setWordWrap(true);
    _details->setSelectable(true);
    layout->addWidget(_details);
    // For encryptionUnavailable _restore stays null, so users of restoreButton must test it.
    if (failure.kind != StartupFailureKind::encryptionUnavailable) {
        layout->addSpacing(24);
        _restore = new AppButton(QStringLiteral("Aus Sicherung wiederherstellen …"),
                                 ButtonVariant::filled, icons::restore);
        // The hook is copied into the lambda: hooks is only a reference and, as with the default
        // argument, may be gone long before the click.
        connect(_restore, &QPushButton::clicked, this, [this, restore = hooks.restore] {
            if (restore)
                restore(this);
        });
        layout->addWidget(_restore, 0, Qt::AlignLeft);
    }
}

QString StartupErrorPage::title() const {
    return _title->text();
}

QString StartupErrorPage::explanation() const {
    return _explanation->text();
}

} // namespace tervix
