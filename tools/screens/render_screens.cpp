// Renders every page and dialog of the design system, the shell and the start-up pages offscreen
// to PNG files: for a light, a dark and a high-contrast preset and for the three layout classes.
//   render_screens [output folder] [--preset <id>] [--width <px>]
// The folder defaults to screens/ in the working folder; --preset and --width render only that
// preset (klar, graphit, werkstatt) or layout class (420, 820, 1280).

#include "archive_screens.h"
#include "core/clock.h"
#include "core/database/app_database.h"
#include "core/preferences.h"
#include "core/root_providers.h"
#include "core/scope.h"
#include "core/secrets/secret_store.h"
#include "design/theme_presets.h"
#include "design/theme_runtime.h"
#include "design/widgets/adaptive_grid.h"
#include "design/widgets/app_badge.h"
#include "design/widgets/app_button.h"
#include "design/widgets/app_switch.h"
#include "design/widgets/app_text.h"
#include "design/widgets/card.h"
#include "design/widgets/flow_layout.h"
#include "design/widgets/notice.h"
#include "design/widgets/page_frame.h"
#include "design/widgets/settings_tiles.h"
#include "design/widgets/side_panel.h"
#include "design/widgets/snack_bar.h"
#include "design/widgets/suggest_field.h"
#include "features/accounting/accounting_providers.h"
#include "features/accounting/widgets/invoice_dialog.h"
#include "features/legal/widgets/legal_settings.h"
#include "features/mail/data/mail_inbox.h"
#include "features/mail/mail_providers.h"
#include "features/mail/widgets/inbox_page.h"
#include "features/mail/widgets/mail_connect_form.h"
#include "features/mail/widgets/mail_settings_card.h"
#include "features/orders/data/order_repository.h"
#include "features/orders/data/sample_orders.h"
#include "features/orders/widgets/order_editor.h"
#include "features/orders/widgets/orders_page.h"
#include "features/settings/settings_category.h"
#include "features/settings/widgets/settings_page.h"
#include "features/shell/app_shell.h"
#include "features/startup/startup_error_page.h"
#include "features/startup/welcome_page.h"
#include "root/app_composition.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

using namespace tervix;

namespace {

// Runs the event loop for at least the given time. It suits changes that need only time, such as a
// layout pass or an animation; for an answer from the database worker settleUntil() is the right
// wait, since no fixed time is sure to be enough.
void settle(int ms = 30) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Runs the event loop until done() holds: a page whose data come from the database worker shows
// them only when the worker has answered, which takes longer on a busy machine. False when 10 s
// pass without it.
template <typename Done> bool settleUntil(Done done) {
    QElapsedTimer timer;
    timer.start();
    // done() is asked before the clock, so a condition that already holds returns at once without
    // handling any event. The limit is looked at only between rounds, so a slow event handler can
    // stretch the wait beyond it.
    while (!done()) {
        if (timer.elapsed() > 10'000)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// What save() needs to name a picture: the folder, the preset's id and the name of the layout
// class. The width serves save() only to choose the size at which the widget tree is printed.
struct Target {
    QString folder;
    QString preset;
    int width;
    QString sizeName;
};

// Credentials in memory: the pictures never touch the user's keyring.
class MemorySecrets : public SecretStore {
public:
    std::optional<QByteArray> read(const QString& name) override {
        // A name that was never written gives no value, while a stored empty array gives a value
        // that is empty; the caller can tell the two apart.
        return values.contains(name) ? std::optional(values.value(name)) : std::nullopt;
    }
    void write(const QString& name, const QByteArray& bytes) override {
        values.insert(name, bytes);
    }
    void remove(const QString& name) override { values.remove(name); }
    // Belongs to the one object. overrides() makes a new store on each call, so credentials
    // written for one Scope do not turn up in a later one.
    QHash<QString, QByteArray> values;
};

// Pictures that could not be written; any makes the program fail.
int unsaved = 0;

// Prints the visible widget tree to stderr, one line per widget with its class, object name,
// geometry and minimum size hint, to find what makes a layout too wide. A hidden widget ends its
// branch, and depths 0 to 7 are printed.
void dump(QWidget* w, int depth) {
    if (depth > 7 || !w->isVisible())
        return;
    // An empty string padded to depth * 2 makes the indentation: a widget at depth 3 starts after
    // six spaces.
    std::fprintf(stderr, "%*s%s %s geo=%d,%d %dx%d min=%dx%d\n", depth * 2, "",
                 w->metaObject()->className(), qPrintable(w->objectName()), w->x(), w->y(),
                 w->width(), w->height(), w->minimumSizeHint().width(),
                 w->minimumSizeHint().height());
    // children() also lists layouts and other objects that are no widgets; the cast leaves them
    // out.
    for (QObject* c : w->children())
        if (auto* cw = qobject_cast<QWidget*>(c))
            dump(cw, depth + 1);
}

// Takes one picture. The short settle() lets pending layout and paint events through first, so a
// caller needs a longer wait of its own only where something is animated or loaded. A failed write
// does not stop the run.
void save(QWidget* window, const Target& t, const QString& name) {
    settle(40);
    // The dump needs the variable to be set, whatever its value, and is made only for the
    // components page at the narrowest width, so once for each preset rendered.
    if (qEnvironmentVariableIsSet("TERVIX_DUMP") && name == QStringLiteral("komponenten") &&
        t.width == 420)
        dump(window, 0);
    // The four texts are filled in by one arg() call, so a percent sign in the folder's name is
    // not taken for a placeholder. The page auftraege in the preset klar at 420 px becomes
    // auftraege-klar-compact.png.
    const QString file =
        QStringLiteral("%1/%2-%3-%4.png").arg(t.folder, name, t.preset, t.sizeName);
    if (!window->grab().save(file)) {
        std::fprintf(stderr, "Nicht gespeichert: %s\n", qPrintable(file));
        // Counted instead of ending the program, so the remaining pictures are still made; main()
        // turns a count above 0 into exit code 1.
        ++unsaved;
    }
}

// Builds the list of overrides a Scope needs to run the program's pages without the user's data.
// The preferences and the database are static and shared by all calls, the secret store is new
// each time. Callers append their sample data to the returned list, or pass it through replaced()
// where a provider set here needs another value.
std::vector<Override> overrides() {
    ProductInfo info;
    info.name = QStringLiteral("Quenlor Tervix");
    info.executableName = QStringLiteral("tervix");
    info.publisher = QStringLiteral("Quenlor");
    info.version = AppVersion{1, 4, 2, 0};
    // Preferences in a throw-away file: the pictures never depend on the user's settings.
    static QTemporaryDir folder;
    // Static locals are destroyed in reverse order, so the preferences and the database go before
    // the folder that holds their files.
    static const std::shared_ptr<Preferences> preferences =
        Preferences::open(folder.filePath(QStringLiteral("einstellungen.json")));
    // An empty encrypted database and credentials in memory, for the pages and watchers that
    // read them (the mail watcher, for one).
    static const QString databaseFile = folder.filePath(QStringLiteral("daten.db"));
    // One database serves all calls, and what a page writes to it is still there for later
    // pictures. The mail screens, which store an account, therefore run on databases of their own.
    static const std::shared_ptr<AppDatabase> database =
        std::make_shared<AppDatabase>(databaseFile, QByteArray(64, 'a'));
    // The path given to databaseFileProvider is sample text for display. The database that is
    // really open lies in the temporary folder, whose name changes from run to run and would
    // change the pictures with it.
    std::vector<Override> all{
        Override::value(productInfoProvider, info),
        Override::value(preferencesProvider, preferences),
        Override::value(startupNoticeProvider, std::optional<QString>()),
        Override::value(databaseFileProvider, QStringLiteral("/home/werkstatt/.local/share/"
                                                             "Quenlor/Tervix/tervix.db")),
        Override::value(databaseProvider, database),
        Override::value(secretStoreProvider,
                        std::shared_ptr<SecretStore>(std::make_shared<MemorySecrets>())),
        // Pages that offer to replace the data (restore, reset, update) only read the hook; a
        // picture never runs it.
        Override::value(replaceDataProvider,
                        ReplaceData([](DataAction, std::optional<QString>, std::optional<QString>) {
                            // Reports success at once and touches no data, should a page call it
                            // after all.
                            return QtFuture::makeReadyFuture();
                        }))};
    // The program's wiring: the shell's pages and banners, the start-up hooks.
    const std::vector<Override> wiring = appComposition();
    all.insert(all.end(), wiring.begin(), wiring.end());
    return all;
}

// The overrides with the given ones in place of those of the same providers.
std::vector<Override> replaced(std::vector<Override> all, const std::vector<Override>& changes) {
    // Taking the old entry out first leaves exactly one override for each changed provider,
    // instead of two that compete. The mail screens use this to exchange the shared database for
    // their own. If changes names a provider twice, the later entry removes the earlier one. The
    // list is taken by value, so the caller's copy stays as it was.
    for (const Override& change : changes) {
        std::erase_if(all, [&](const Override& o) { return o.provider() == change.provider(); });
        all.push_back(change);
    }
    return all;
}

// Turns on word wrap and hands the same pointer back, so that a text can be set up in the middle
// of a nested constructor call. Ownership does not change.
AppText* wrapped(AppText* text) {
    text->setWordWrap(true);
    return text;
}

// Puts the building blocks on one page with fixed texts and no Scope, so the picture depends only
// on the theme and the width. The page comes back without a parent; main() gives it to a window,
// which then owns it.
QWidget* componentsPage() {
    auto* search = new QLineEdit;
    search->setPlaceholderText(QStringLiteral("Suchen …"));
    search->setFixedWidth(220);
    auto* add = new AppButton(QStringLiteral("Neuer Auftrag"), ButtonVariant::filled, icons::add);
    auto* page =
        new PageFrame(QStringLiteral("Komponenten"),
                      QStringLiteral("Alle Bausteine der Oberfläche im Überblick"), {search, add});

    auto* buttons = new Card;
    buttons->body()->addWidget(
        new AppText(QStringLiteral("Schaltflächen und Felder"), TextStyle::titleMedium));
    auto* rowBox = new QWidget;
    auto* row = new FlowLayout(rowBox, 8, 8);
    row->addWidget(new AppButton(QStringLiteral("Speichern"), ButtonVariant::filled));
    row->addWidget(new AppButton(QStringLiteral("Abbrechen"), ButtonVariant::outlined));
    row->addWidget(new AppButton(QStringLiteral("Mehr erfahren"), ButtonVariant::text));
    row->addWidget(new AppButton(QStringLiteral("Drucken"), ButtonVariant::icon, icons::backup));
    auto* disabled = new AppButton(QStringLiteral("Gesperrt"), ButtonVariant::filled);
    disabled->setEnabled(false);
    row->addWidget(disabled);
    buttons->body()->addWidget(rowBox);
    auto* fieldBox = new QWidget;
    auto* fields = new FlowLayout(fieldBox, 12, 8);
    auto* field = new QLineEdit(QStringLiteral("Flansch 40 × 12"));
    auto* error = new QLineEdit(QStringLiteral("abc"));
    // Set before the field is first shown, so a style that looks at the property finds it when the
    // widget is polished. Changed on a visible widget, it would take a fresh polish to show.
    error->setProperty("error", true);
    auto* combo = new QComboBox;
    combo->addItems(
        {QStringLiteral("Anfrage"), QStringLiteral("Angebot"), QStringLiteral("in Arbeit")});
    auto* check = new QCheckBox(QStringLiteral("Erinnern"));
    check->setChecked(true);
    // Gives the three fields the same width whatever they contain; the check box keeps its natural
    // one.
    for (QWidget* w : QList<QWidget*>{field, error, combo})
        w->setFixedWidth(180);
    fields->addWidget(field);
    fields->addWidget(error);
    fields->addWidget(combo);
    fields->addWidget(check);
    buttons->body()->addWidget(fieldBox);
    page->addChild(buttons);

    auto* badges = new QWidget;
    auto* badgeRow = new FlowLayout(badges, 8, 8);
    badgeRow->addWidget(new AppBadge(QStringLiteral("Anfrage"), AppColorRole::statusInquiry));
    badgeRow->addWidget(new AppBadge(QStringLiteral("in Arbeit"), AppColorRole::statusInProgress));
    badgeRow->addWidget(new AppBadge(QStringLiteral("geliefert"), AppColorRole::statusDelivered));
    badgeRow->addWidget(
        new AppBadge(QStringLiteral("Hoher Kontrast"), AppColorRole::info, icons::contrast));
    badgeRow->addWidget(new AppBadge(QStringLiteral("3 offen"), AppColorRole::statusInProgress));
    page->addChild(badges);

    page->addChild(new Notice(AppColorRole::info, icons::info,
                              QStringLiteral("Neue Mails werden alle zwei Minuten abgeholt.")));
    page->addChild(
        new Notice(AppColorRole::danger, icons::error,
                   QStringLiteral("Die Verbindung zum Postfach ist fehlgeschlagen."),
                   {new AppButton(QStringLiteral("Erneut versuchen"), ButtonVariant::text)}));
    page->addChild(new Notice(AppColorRole::success, icons::checkCircle,
                              QStringLiteral("Sicherung abgeschlossen.")));

    QList<QWidget*> tiles;
    // One tile for each standard theme, so a theme added to that list appears here without a
    // change to this page.
    for (const ThemePreset& preset : standardThemes()) {
        auto* tile = new Card;
        tile->body()->setContentsMargins(16, 16, 16, 16);
        tile->body()->setSpacing(4);
        tile->body()->addWidget(new AppText(preset.name, TextStyle::titleSmall));
        auto* description = new AppText(preset.description, TextStyle::bodySmall);
        description->setWordWrap(true);
        tile->body()->addWidget(description);
        // The left alignment keeps the badge at its own width; without it the layout would stretch
        // it across the tile.
        if (preset.highContrast)
            tile->body()->addWidget(
                new AppBadge(QStringLiteral("Hoher Kontrast"), AppColorRole::info, icons::contrast),
                0, Qt::AlignLeft);
        // Collects the spare height at the bottom, so the texts stay at the top when a tile is
        // taller than its content needs.
        tile->body()->addStretch(1);
        tiles << tile;
    }
    page->addChild(new AdaptiveGrid(200, 16, tiles));

    auto* onSwitch = new AppSwitch;
    onSwitch->setChecked(true);
    auto* offSwitch = new AppSwitch;
    auto* group = new SettingsGroup(
        QStringLiteral("Einstellungen"),
        {new SettingsTile(icons::palette, QStringLiteral("Darstellung"),
                          QStringLiteral("Theme: Klar"), nullptr, [] {}),
         new SettingsTile(icons::notifications, QStringLiteral("Termine"),
                          QStringLiteral("Erinnert an fällige Aufträge"), onSwitch),
         new SettingsTile(icons::notifications, QStringLiteral("Neue Mails"), QStringLiteral("Aus"),
                          offSwitch),
         new SettingsExpander(
             icons::backup, QStringLiteral("Datensicherung"), QStringLiteral("Täglich um 18:00"),
             wrapped(new AppText(
                 QStringLiteral("Die Sicherung wird in den gewählten Ordner geschrieben."),
                 TextStyle::bodyMedium)),
             true)});
    page->addChild(group);
    return page;
}

// Builds the order form for the side panel picture from sample values, with no order behind it.
// The quantity 0 is marked as an error, so the picture shows a rejected field next to valid ones.
// The frame comes back without a parent and is handed to showSidePanel().
QWidget* orderPanel() {
    // Offers the names that begin with the typed text, ignoring case: "Me" finds all three, "mei"
    // the first two, and an empty text again all three, since any string starts with the empty
    // one.
    auto* customer = new SuggestField(QStringLiteral("Kunde"), [](const QString& text) {
        QStringList out;
        for (const QString& s :
             {QStringLiteral("Meier Maschinenbau"), QStringLiteral("Meister Feinmechanik"),
              QStringLiteral("Mehring GmbH")})
            if (s.startsWith(text, Qt::CaseInsensitive))
                out << s;
        return out;
    });
    auto* part = new QLineEdit(QStringLiteral("Lagerdeckel"));
    // Never offers anything, so this field stays a plain input with its helper text.
    auto* material =
        new SuggestField(QStringLiteral("Werkstoff"), [](const QString&) { return QStringList(); });
    material->setHelperText(QStringLiteral("Zum Beispiel AlMg3 oder 1.4301"));
    auto* quantity = new QLineEdit(QStringLiteral("0"));
    quantity->setProperty("error", true);
    auto* notice = new Notice(
        AppColorRole::info, icons::info,
        QStringLiteral(
            "Dieses Teil wurde schon 3-mal gefertigt. Werte aus dem letzten Auftrag übernommen."));
    auto* footer = new QWidget;
    auto* buttons = new QHBoxLayout(footer);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(8);
    buttons->addWidget(new AppButton(QStringLiteral("Löschen"), ButtonVariant::text));
    // The stretch pushes the delete button to the left edge and the other two to the right.
    buttons->addStretch(1);
    buttons->addWidget(new AppButton(QStringLiteral("Abbrechen"), ButtonVariant::outlined));
    buttons->addWidget(new AppButton(QStringLiteral("Speichern"), ButtonVariant::filled));
    auto* frame = new SidePanelFrame(QStringLiteral("Auftrag bearbeiten"),
                                     QStringLiteral("A-2025-0142 · angelegt heute"),
                                     {customer, part, material, quantity, notice}, footer);
    // Lets main() reach the customer field although the function returns a plain QWidget. It is
    // stored as QObject*, so it has to be read back as that same type and then cast.
    frame->setProperty("_customer", QVariant::fromValue<QObject*>(customer));
    return frame;
}

// Five mails, each in a different state: an analysed order with attachments, an analysed inquiry,
// a failed analysis, a mail already accepted as an order, and one without subject and text. The
// ages grow from entry to entry, so the list runs from the newest mail to the oldest.
QList<InboxMail> sampleMails(const QDateTime& now) {
    const auto mail = [&](const QString& id, const QString& name, const QString& address,
                          const QString& subject, const QString& body, qint64 minutesAgo) {
        InboxMail m;
        m.id = id;
        // An empty name stands for a sender without one and is stored as no value, as m3 shows;
        // the page then has just the address to go by.
        m.fromName = name.isEmpty() ? std::optional<QString>() : name;
        m.fromAddress = address;
        m.subject = subject;
        m.body = body;
        // Ages are given in minutes: 180 with now at 9:00 gives 6:00 on the same day, and 60 * 20
        // gives 13:00 on the day before.
        m.receivedAt = now.addSecs(-60 * minutesAgo);
        return m;
    };
    QList<InboxMail> mails;
    InboxMail order = mail(QStringLiteral("m1"), QStringLiteral("Sabine Krüger"),
                           QStringLiteral("einkauf@krueger-antriebe.de"),
                           QStringLiteral("Bestellung 4711 – Flansch und Welle"),
                           QStringLiteral("Guten Tag,\n\nbitte fertigen Sie 25 Stück Flansch nach "
                                          "Zeichnung 4711-03 aus 1.4301 und 10 Wellen Ø20 × 150 "
                                          "nach Zeichnung 4711-07. Liefertermin KW 3.\n\nMit "
                                          "freundlichen Grüßen\nSabine Krüger"),
                           25);
    order.attachments = {
        {QStringLiteral("a1"), QStringLiteral("4711-03 Flansch.pdf"), 248'133, std::nullopt},
        {QStringLiteral("a2"), QStringLiteral("4711-07 Welle.pdf"), 1'348'200, std::nullopt},
        {QStringLiteral("a3"), QStringLiteral("Foto Muster.jpg"), 2'931'777, std::nullopt}};
    order.analysisState = AnalysisState::done;
    order.recognition = Recognition{MailKind::order, QStringLiteral("Krüger Antriebe"), {}};
    mails.append(order);
    InboxMail inquiry = mail(QStringLiteral("m2"), QStringLiteral("Thomas Brandt"),
                             QStringLiteral("t.brandt@brandt-maschinenbau.de"),
                             QStringLiteral("Anfrage Lagerdeckel Alu"),
                             QStringLiteral("Hallo, können Sie uns ein Angebot über 200 "
                                            "Lagerdeckel aus AlMg3 machen? Zeichnung anbei."),
                             180);
    inquiry.attachments = {
        {QStringLiteral("a4"), QStringLiteral("Lagerdeckel_Rev_B.step"), 734'002, std::nullopt}};
    inquiry.analysisState = AnalysisState::done;
    // Recognised as an inquiry but without a name, unlike the order above, so the pictures cover
    // both cases.
    inquiry.recognition = Recognition{MailKind::inquiry, std::nullopt, {}};
    mails.append(inquiry);
    InboxMail failed =
        mail(QStringLiteral("m3"), QString(), QStringLiteral("info@stahlhandel-nord.de"),
             QStringLiteral("Preisliste Januar"),
             QStringLiteral("Anbei unsere neue Preisliste für Blankstahl."), 60 * 20);
    // No recognition is set here, as the analysis gave no result.
    failed.analysisState = AnalysisState::failed;
    mails.append(failed);
    InboxMail accepted =
        mail(QStringLiteral("m4"), QStringLiteral("Jana Weiß"),
             QStringLiteral("j.weiss@feinwerk-weiss.de"), QStringLiteral("Nachbestellung Buchsen"),
             QStringLiteral("Bitte noch einmal 50 Buchsen wie zuletzt."), 60 * 30);
    // The mail counts as done and names the order made from it. The id is sample text; no order
    // with it is created here.
    accepted.state = MailState::done;
    accepted.acceptedOrderIds = {QStringLiteral("o1")};
    mails.append(accepted);
    mails.append(mail(QStringLiteral("m5"), QStringLiteral("Newsletter"),
                      QStringLiteral("news@werkzeug-shop.de"), QString(), QString(), 60 * 50));
    return mails;
}

} // namespace

// Reads the arguments, creates the output folder and then goes through each preset and each layout
// class, nine rounds when nothing is narrowed down. Each group of pictures builds its own Scope
// and windows in a block and drops them at its end, so the groups can be reordered or left out
// without touching the others. Exit code 0 means that each picture was made, 1 that the folder or
// a picture failed, 2 that the arguments were wrong.
int main(int argc, char** argv) {
    // Has to come before QApplication is constructed, which picks the platform plugin from this
    // variable. A value set by the user is overwritten, so no window ever opens on a screen.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    installAppLook(app);
    QString folder = QStringLiteral("screens");
    QStringList presets{QStringLiteral("klar"), QStringLiteral("graphit"),
                        QStringLiteral("werkstatt")};
    QList<std::pair<QString, int>> sizes{{QStringLiteral("compact"), 420},
                                         {QStringLiteral("medium"), 820},
                                         {QStringLiteral("expanded"), 1280}};
    const QStringList arguments = QApplication::arguments().mid(1);
    // An option takes its value by moving i forward, so the value is not read again as a folder.
    // Of several folders given, the last one counts.
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        const bool hasValue = i + 1 < arguments.size();
        // An unknown preset, or --preset as the last argument, fails this test, drops through to
        // the last branch because of its leading dashes and ends in the usage message.
        if (argument == QStringLiteral("--preset") && hasValue &&
            presets.contains(arguments[i + 1])) {
            // The list now holds just this one id, so a second --preset is accepted only if it
            // names the same one.
            presets = {arguments[++i]};
        } else if (argument == QStringLiteral("--width") && hasValue) {
            // Text that is no number becomes 0, which matches no layout class, so it is reported
            // as width 0 below.
            const int width = arguments[++i].toInt();
            // Keeps the one class with this width: 820 leaves only medium. A second --width with
            // another value would empty the list and end in the error.
            sizes.removeIf([width](const auto& size) { return size.second != width; });
            if (sizes.isEmpty()) {
                std::fprintf(stderr, "Breite %d gibt es nicht (420, 820 oder 1280).\n", width);
                return 2;
            }
        } else if (!argument.startsWith(QStringLiteral("--"))) {
            folder = argument;
        } else {
            std::fprintf(stderr,
                         "Aufruf: render_screens [Ordner] [--preset klar|graphit|werkstatt] "
                         "[--width 420|820|1280]\n");
            return 2;
        }
    }
    // mkpath() also succeeds when the folder is already there, so a repeated run writes over the
    // pictures of the last one.
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "Ordner %s lässt sich nicht anlegen.\n", qPrintable(folder));
        return 1;
    }

    for (const QString& presetId : presets) {
        // Set before any window of the preset is built, so the widgets below are created with the
        // right theme in place.
        ThemeRuntime::instance().setPreset(themeById(presetId), false);
        for (const auto& [sizeName, width] : sizes) {
            const Target t{folder, presetId, width, sizeName};
            // Only the narrow class gets the taller window, like a phone held upright; the other
            // two share one height.
            const int height = sizeName == QStringLiteral("compact") ? 860 : 800;

            // The shell with its pages, on the sample orders.
            {
                // All blocks use this same fixed moment for the sample data and for the clock, so
                // dates and delays look alike in each run.
                const QDateTime now(QDate(2026, 12, 14), QTime(9, 0));
                std::vector<Override> shellOverrides = overrides();
                shellOverrides.push_back(Override::value(
                    ordersProvider, AsyncValue<QList<Order>>::data(sampleOrders(now))));
                shellOverrides.push_back(
                    Override::value(orderRepositoryProvider, std::shared_ptr<OrderRepository>()));
                shellOverrides.push_back(
                    Override::value(clockProvider, Clock([now] { return now; })));
                // The settings page's accounting row reads the settings, here without a database.
                shellOverrides.push_back(Override::value(
                    accountingSettingsProvider,
                    AsyncValue<AccountingSettings>::data(
                        {AccountingTarget::lexwareOffice, TaxMode::standard, false})));
                // Declared before the window, so it is destroyed after it: the shell and its pages
                // hold on to the scope for as long as they live.
                Scope scope(shellOverrides);
                QMainWindow window;
                auto* shell = new AppShell(scope);
                window.setCentralWidget(shell);
                window.resize(width, height);
                window.show();
                settle(60);
                save(&window, t, QStringLiteral("shell-auftraege"));
                shell->select(Destination::settings);
                // Selecting a page sets off a transition; a picture taken right away would show it
                // half done. The same wait follows each page change and overlay below.
                settle(260);
                save(&window, t, QStringLiteral("shell-einstellungen"));
                if (sizeName != QStringLiteral("compact")) {
                    for (const auto& [category, name] :
                         {std::pair{SettingsCategory::appearance, "darstellung"},
                          std::pair{SettingsCategory::reminders, "benachrichtigungen"},
                          std::pair{SettingsCategory::system, "system"}}) {
                        // The category is changed through the provider, not by a click, and the
                        // page that is already open follows it.
                        scope.set(settingsCategoryProvider, category);
                        settle(260);
                        save(&window, t,
                             QStringLiteral("einstellungen-") + QString::fromLatin1(name));
                    }
                    scope.set(settingsCategoryProvider, SettingsCategory::legal);
                    showLegalDocument(&window, LegalDocument::terms);
                    settle(260);
                    // The legal document opens as a top-level window of its own, so it is looked
                    // up by its object name among the visible ones. It is closed right after the
                    // picture, because the shell's next pictures follow.
                    for (QWidget* top : QApplication::topLevelWidgets())
                        if (top->objectName() == QStringLiteral("legalDialog") &&
                            top->isVisible()) {
                            save(top, t, QStringLiteral("rechtliches-agb"));
                            top->close();
                        }
                }
                shell->select(Destination::schedule);
                settle(260);
                save(&window, t, QStringLiteral("shell-termine"));
                // Back to the orders, so the snack bar and its text about a moved order appear
                // over the page they belong to.
                shell->select(Destination::orders);
                settle(260);

                SnackBar::show(shell, QStringLiteral("Auftrag nach „in Arbeit“ verschoben"),
                               SnackAction{QStringLiteral("Rückgängig"), [] {}});
                save(&window, t, QStringLiteral("snackbar"));
                // Taken away at once instead of waiting for it to time out, or it would still be
                // in the next pictures. current() is used without a check, which relies on the bar
                // just shown being there.
                SnackBar::current(shell)->dismiss();

                // Only the compact layout is photographed with this sheet. A page other than the
                // orders is selected first, so the picture shows the sheet over the NC page.
                if (sizeName == QStringLiteral("compact")) {
                    shell->select(Destination::nc);
                    settle(260);
                    shell->openMoreSheet();
                    settle(260);
                    save(&window, t, QStringLiteral("shell-mehr"));
                    OverlayRoute::closeAll(&window);
                    settle(260);
                }

                // A side panel with a form, the suggestion list open.
                QWidget* panel = orderPanel();
                showSidePanel(shell, panel);
                settle(260);
                // Undoes the detour from orderPanel(): read as QObject*, then cast. The test makes
                // a panel without the field harmless; the picture is then taken without
                // suggestions.
                if (auto* customer = qobject_cast<SuggestField*>(
                        panel->property("_customer").value<QObject*>())) {
                    customer->lineEdit()->setFocus();
                    customer->lineEdit()->setText(QStringLiteral("Me"));
                    // setText() does not emit textEdited, which QLineEdit keeps for input by the
                    // user. Sending it by hand stands in for typing, and "Me" matches all three
                    // sample names.
                    Q_EMIT customer->lineEdit()->textEdited(QStringLiteral("Me"));
                }
                save(&window, t, QStringLiteral("seitenpanel"));
                OverlayRoute::closeAll(&window);
                settle(260);
            }
            // The mail screens: the inbox with mails, a mail's panel, the connected mail card, and
            // the connect form of an inbox without mailbox.
            {
                const QDateTime now(QDate(2026, 12, 14), QTime(9, 0));
                // Declared before the database, so the folder is removed only after the local
                // references to the database are gone.
                QTemporaryDir data;
                const QString file = data.filePath(QStringLiteral("daten.db"));
                auto database = std::make_shared<AppDatabase>(file, QByteArray(64, 'b'));
                MailAccount account;
                account.address = QStringLiteral("werkstatt@mueller-cnc.de");
                account.host = QStringLiteral("imap.strato.de");
                account.username = account.address;
                account.since = QDateTime(QDate(2026, 12, 7), QTime(0, 0));
                account.provider = QStringLiteral("strato");
                // Waits until the account is stored. Without the wait the page could read the
                // database first and take the mailbox for unconnected.
                database->setMeta(MailInbox::accountKey, account.encode()).waitForFinished();
                // 240 seconds before 9:00, so the last fetch shows as 8:56, four minutes old by
                // the fixed clock.
                database->setMeta(MailInbox::lastFetchKey, mailTimeText(now.addSecs(-240)))
                    .waitForFinished();
                // overrides() already sets some of these providers, the database among them, so
                // they are exchanged here, not appended. The mails come ready-made from memory;
                // the database supplies just the account and the time of the last fetch.
                const std::vector<Override> mailOverrides = replaced(
                    overrides(),
                    {Override::value(databaseProvider, database),
                     Override::value(databaseFileProvider, file),
                     Override::value(clockProvider, Clock([now] { return now; })),
                     Override::value(secretStoreProvider, std::shared_ptr<SecretStore>(
                                                              std::make_shared<MemorySecrets>())),
                     Override::value(inboxMailsProvider,
                                     AsyncValue<QList<InboxMail>>::data(sampleMails(now)))});
                {
                    Scope scope(mailOverrides);
                    QMainWindow window;
                    auto* page = new InboxPage(scope);
                    window.setCentralWidget(page);
                    window.resize(width, height);
                    window.show();
                    settle(200);
                    save(&window, t, QStringLiteral("posteingang"));
                    // The id has to be one from sampleMails(); m1 is the order with three
                    // attachments.
                    page->openMail(QStringLiteral("m1"));
                    settle(260);
                    save(&window, t, QStringLiteral("mail-panel"));
                    OverlayRoute::closeAll(&window);
                    settle(260);
                }
                {
                    // A second Scope on the same overrides: it sees the same stored account, but
                    // nothing the inbox page left behind in the first one.
                    Scope scope(mailOverrides);
                    QMainWindow window;
                    auto* frame = new PageFrame(QStringLiteral("Einstellungen"));
                    frame->addChild(new MailSettingsCard(scope));
                    window.setCentralWidget(frame);
                    window.resize(width, height);
                    window.show();
                    settle(200);
                    save(&window, t, QStringLiteral("mail-karte"));
                }
                {
                    // A new, empty database without an account is what brings up the connect form;
                    // the database used above would show the inbox instead.
                    QTemporaryDir empty;
                    const QString emptyFile = empty.filePath(QStringLiteral("daten.db"));
                    const std::vector<Override> noAccount = replaced(
                        overrides(),
                        {Override::value(databaseProvider, std::make_shared<AppDatabase>(
                                                               emptyFile, QByteArray(64, 'c'))),
                         Override::value(databaseFileProvider, emptyFile),
                         Override::value(clockProvider, Clock([now] { return now; })),
                         Override::value(
                             secretStoreProvider,
                             std::shared_ptr<SecretStore>(std::make_shared<MemorySecrets>()))});
                    Scope scope(noAccount);
                    QMainWindow window;
                    auto* page = new InboxPage(scope);
                    window.setCentralWidget(page);
                    window.resize(width, height);
                    window.show();
                    // The form exists only once the worker has answered that there is no account,
                    // so the code waits for the form itself and not for a fixed time. If it never
                    // comes, that counts as a missing picture and the run ends with exit code 1.
                    if (!settleUntil([page] { return page->connectForm() != nullptr; })) {
                        std::fprintf(stderr, "Das Formular „Postfach verbinden“ kam nicht.\n");
                        ++unsaved;
                    } else {
                        // The address is filled in after the form has appeared, and the wait after
                        // it gives the form time to react to the new text before the picture.
                        page->connectForm()->addressEdit()->setText(
                            QStringLiteral("werkstatt@gmail.com"));
                        settle(60);
                        save(&window, t, QStringLiteral("mail-verbinden"));
                    }
                }
            }
            // The design system's components on one page.
            {
                QMainWindow window;
                window.setCentralWidget(componentsPage());
                // The height is the same for each layout class and larger than elsewhere, because
                // the whole page of components is to fit into one picture.
                window.resize(width, 1500);
                window.show();
                save(&window, t, QStringLiteral("komponenten"));
            }
            // The order board and the order editor with the sample orders.
            {
                const QDateTime now(QDate(2026, 12, 14), QTime(9, 0));
                QList<Order> orders = sampleOrders(now);
                // Gives each order its own time of change, one hour apart: index 0 keeps 9:00,
                // index 3 gets 6:00. Without it the times would be whatever sampleOrders() sets.
                for (int i = 0; i < orders.size(); ++i)
                    orders[i].updatedAt = now.addSecs(-3600 * i);
                std::vector<Override> withOrders = overrides();
                withOrders.push_back(
                    Override::value(ordersProvider, AsyncValue<QList<Order>>::data(orders)));
                withOrders.push_back(
                    Override::value(orderRepositoryProvider, std::shared_ptr<OrderRepository>()));
                withOrders.push_back(Override::value(clockProvider, Clock([now] { return now; })));
                Scope scope(withOrders);
                QMainWindow window;
                auto* page = new OrdersPage(scope);
                window.setCentralWidget(page);
                window.resize(width, height);
                window.show();
                save(&window, t, QStringLiteral("auftraege"));
                // Opens the third sample order for editing, so the list needs at least three. The
                // call further down passes no order and shows the editor for a new one.
                OrderEditor::show(page, scope, std::nullopt, orders[2]);
                settle(260);
                save(&window, t, QStringLiteral("auftrag-bearbeiten"));
                OverlayRoute::closeAll(&window);
                settle(260);
                OrderEditor::show(page, scope);
                settle(260);
                save(&window, t, QStringLiteral("auftrag-neu"));
                OverlayRoute::closeAll(&window);
                settle(260);
            }
            // The invoice dialog over the board's orders, and the accounting card.
            {
                const QDateTime now(QDate(2026, 12, 14), QTime(9, 0));
                QList<Order> orders = sampleOrders(now);
                const QString customer = orders[0].customer;
                // Starts at 1, because order 0 is the one the dialog is opened for and keeps its
                // own price.
                for (int i = 1; i < orders.size(); ++i) {
                    // The customer's other orders that are not yet invoiced get a price of 4850
                    // cents at even indexes and none at odd ones, so the dialog can show both
                    // priced and unpriced entries.
                    if (orders[i].customer == customer && orders[i].status != OrderStatus::invoiced)
                        orders[i].unitPriceCents = i % 2 ? std::optional<qint64>() : 4850;
                }
                // Builds a fresh list for each accounting setting, with the same orders, the same
                // clock and no earlier exports. The two dialogs and the settings page below differ
                // only in the settings passed in.
                const auto with = [&](AccountingSettings settings) {
                    std::vector<Override> list = overrides();
                    list.push_back(
                        Override::value(ordersProvider, AsyncValue<QList<Order>>::data(orders)));
                    list.push_back(Override::value(clockProvider, Clock([now] { return now; })));
                    list.push_back(Override::value(invoiceExportsProvider,
                                                   AsyncValue<InvoiceExportMap>::data({})));
                    list.push_back(Override::value(accountingSettingsProvider,
                                                   AsyncValue<AccountingSettings>::data(settings)));
                    return list;
                };
                const QList<std::pair<QString, AccountingSettings>> dialogs{
                    {QStringLiteral("rechnung-api"),
                     {AccountingTarget::lexwareOffice, TaxMode::standard, true}},
                    {QStringLiteral("rechnung-datei"),
                     {AccountingTarget::other, TaxMode::smallBusiness, false}}};
                for (const auto& [name, settings] : dialogs) {
                    Scope scope(with(settings));
                    QMainWindow window;
                    window.resize(width, height);
                    window.show();
                    // Lives on the stack although it has a parent. Being declared after the
                    // window, it is destroyed first and takes itself off the parent's list, so it
                    // is not deleted twice.
                    InvoiceDialog dialog(scope, orders[0], &window);
                    dialog.show();
                    settle(60);
                    // The list may not be there yet, or not at all, so it is tested before use.
                    // The orders in it are then selected one by one, and the wait below lets the
                    // dialog show the result.
                    if (dialog.otherOrders())
                        for (const Order& other : *dialog.otherOrders())
                            dialog.setSelected(other.id, true);
                    settle(60);
                    save(&dialog, t, name);
                }
                // The settings page on its "Rechnungsprogramm" category, wired as in the program.
                Scope scope(with({AccountingTarget::sevdesk, TaxMode::standard, true}));
                // Set before the page is built, so it opens on this category and no change of page
                // has to be waited for.
                scope.set(settingsCategoryProvider, SettingsCategory::accounting);
                QMainWindow window;
                window.setCentralWidget(new SettingsPage(scope));
                window.resize(width, height);
                window.show();
                save(&window, t, QStringLiteral("einstellungen-rechnungsprogramm"));
            }
            // Customers, parts and NC programs.
            renderArchiveScreens(
                overrides(), width, height,
                [&t](QWidget* window, const QString& name) { save(window, t, name); });
            // Start-up pages.
            {
                Scope scope(overrides());
                QMainWindow window;
                // The callback is empty: the picture shows the button but never presses it.
                window.setCentralWidget(new WelcomePage(scope, [] {}));
                window.resize(width, height);
                window.show();
                save(&window, t, QStringLiteral("willkommen"));
            }
            const QList<std::pair<QString, StartupFailureKind>> failures{
                {QStringLiteral("fehler-schluessel"), StartupFailureKind::keyMissing},
                {QStringLiteral("fehler-verschluesselung"),
                 StartupFailureKind::encryptionUnavailable},
                {QStringLiteral("fehler-sonstiges"), StartupFailureKind::other}};
            // One window for each kind of failure. The detail text and path stay the same, so the
            // pictures differ just in what the page makes of the kind. The page takes no Scope, as
            // it has to work when start-up failed.
            for (const auto& [name, kind] : failures) {
                QMainWindow window;
                window.setCentralWidget(new StartupErrorPage(
                    StartupFailure{kind,
                                   QStringLiteral("database disk image is malformed (Code 11)")},
                    QStringLiteral(
                        "/home/werkstatt/.local/share/Quenlor/Quenlor Tervix/daten.db")));
                window.resize(width, height);
                window.show();
                save(&window, t, name);
            }
            // One of Qt's own dialogs, in German.
            if (sizeName == QStringLiteral("expanded")) {
                QMessageBox box(QMessageBox::Question, QStringLiteral("Änderungen verwerfen?"),
                                QStringLiteral("Die Änderungen an diesem Auftrag gehen verloren."),
                                QMessageBox::Discard | QMessageBox::Cancel);
                // show() returns at once, where exec() would wait for an answer nobody gives. The
                // box keeps its own size, so one layout class is enough.
                box.show();
                save(&box, t, QStringLiteral("dialog"));
            }
        }
    }
    return unsaved == 0 ? 0 : 1;
}
