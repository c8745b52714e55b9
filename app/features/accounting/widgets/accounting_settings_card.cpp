/*
 * Builds the accounting card once and afterwards only shows, hides and relabels its parts from the
 * stored settings. refresh() is the single place that maps the settings and the card's own flags
 * (key visible, test running, message) to the widgets; it runs at the end of construction, on
 * every change of the settings provider and after each change of a flag. The controls write
 * through AccountingSettingsController and read the stored settings again before they act. Saving
 * a key leads straight on to a connection test, and both report their outcome through
 * setMessage().
 */
#include "features/accounting/widgets/accounting_settings_card.h"

#include "core/object_continuation.h"
#include "core/scope.h"
#include "design/app_colors.h"
#include "design/icons.h"
#include "design/text_styles.h"
#include "design/widgets/app_button.h"
#include "design/widgets/app_text.h"
#include "design/widgets/flow_layout.h"
#include "design/widgets/notice.h"
#include "features/accounting/accounting_providers.h"
#include "features/accounting/data/accounting_service.h"

#include <QAbstractButton>
#include <QAction>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace tervix {

namespace {

constexpr AppIcon kKeyIcon{0xe0da};
constexpr AppIcon kVisibleIcon{0xe8f4};
constexpr AppIcon kHiddenIcon{0xe8f5};

// A choice chip: a pill with its label, the chosen one in the accent's soft tint.
class ChoiceChip : public QAbstractButton {
public:
    explicit ChoiceChip(const QString& label) {
        // Checkable but in no exclusive group: a click flips this chip alone, and the card then
        // sets the state of all chips itself.
        setCheckable(true);
        setText(label);
        setFont(textFont(TextStyle::labelLarge));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setAccessibleName(label);
        setAttribute(Qt::WA_Hover);
    }
    QSize sizeHint() const override {
        // 16 pixels of padding on either side of the text: a label 60 wide gives a chip of 92 ×
        // 34.
        return QSize(16 + fontMetrics().horizontalAdvance(text()) + 16, 34);
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override {
        const AppColors& c = AppColors::current();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The half-pixel inset puts the middle of a 1-pixel outline on pixel centres, so it is
        // drawn sharp and is not cut at the widget's edge.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QColor fill = c.surfaceSunken();
        QColor outline = c.border();
        QColor ink = c.textSecondary();
        // The chosen state wins over hovering; a chosen chip looks the same under the mouse.
        if (isChecked()) {
            fill = c.soft(c.accent());
            outline = c.accent();
            ink = c.accent();
        } else if (underMouse()) {
            fill = c.border();
        }
        p.setPen(QPen(outline, hasFocus() ? 2 : 1));
        p.setBrush(fill);
        // Half the height as radius makes the ends full half circles: 34 pixels less the inset are
        // 33, so the radius is 16.5.
        p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
        p.setPen(ink);
        p.setFont(font());
        p.drawText(rect(), Qt::AlignCenter, text());
    }
};

// A segment's label as shown: where the segment is too narrow for one line it wraps between
// words, never inside a citation or an amount ("§ 19 UStG", "19 %").
QString segmentText(const QString& label) {
    // Finds a space after "§" or a digit when a digit, "%" or "UStG" follows. What follows is only
    // looked at, not consumed, so it can begin the next match: in "§ 1 UStG" the first match ends
    // before the 1, and "1 " is then found as well.
    static const QRegularExpression glued(QStringLiteral("(§|\\d) (?=\\d|%|UStG)"));
    QString text = label;
    // The first group puts back the character before the space; only the space itself becomes a
    // no-break space.
    return text.replace(glued, QStringLiteral("\\1") + QChar(0x00A0));
}

// One segment of a segmented button; each draws its part of the common outline. On a narrow
// card the segments shrink and their labels wrap onto a second line.
class Segment : public QAbstractButton {
public:
    Segment(const QString& label, bool first, bool last) : _first(first), _last(last) {
        // Preferred lets the row squeeze a segment below its size hint; the height for its width
        // then gives the wrapped label the room it needs.
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        setCheckable(true);
        // The shown text carries the no-break spaces, while the accessible name further down keeps
        // the plain label.
        setText(segmentText(label));
        setFont(textFont(TextStyle::labelLarge));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setAccessibleName(label);
        setAttribute(Qt::WA_Hover);
    }
    QSize sizeHint() const override {
        // The hint uses the wider kPad, so at its preferred width the label has 8 pixels to spare
        // on each side beyond the kInner that painting needs.
        return QSize(kPad + fontMetrics().horizontalAdvance(text()) + kPad, kHeight);
    }
    // Never narrower than its longest unbreakable piece: that would cut it.
    QSize minimumSizeHint() const override {
        int widest = 0;
        // Splitting at the ordinary space leaves pieces joined by a no-break space whole, so "19
        // %" is measured as one word.
        for (const QString& word : text().split(QLatin1Char(' ')))
            widest = std::max(widest, fontMetrics().horizontalAdvance(word));
        // The 2 extra pixels leave room for rounding and the outline. A widest word of 80 gives 80
        // + 24 + 2 = 106; one of 60 gives 86 and is raised to 96.
        return QSize(std::max(96, widest + 2 * kInner + 2), kHeight);
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        // Measures with the same inner width and wrap flag that paintEvent uses; if the two
        // differed, the last line could be cut. The 1000 is only a height that no label reaches.
        const QRect text =
            fontMetrics().boundingRect(QRect(0, 0, width - 2 * kInner, 1000),
                                       Qt::AlignCenter | Qt::TextWordWrap, this->text());
        // One line of 17 pixels would need 33 and stays at 38; two lines of 34 together make the
        // segment 50 high.
        return std::max(kHeight, text.height() + 16);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const AppColors& c = AppColors::current();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // All but the last segment reach half a pixel past their right edge, where their own line
        // is clipped away. The left line of the next segment is then the only divider, not one of
        // two side by side.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, _last ? -0.5 : 0.5, -0.5);
        // The radius is capped at 19, half the one-line height, so a segment grown to two lines
        // keeps the corners of a low one.
        const double r = std::min(box.height() / 2, double(kHeight) / 2);
        QPainterPath path;
        // The rectangles added below overlap the rounded shape. With the winding rule the overlap
        // stays filled, where the odd-even rule would leave a hole.
        path.setFillRule(Qt::WindingFill);
        path.addRoundedRect(box, _first || _last ? r : 0, _first || _last ? r : 0);
        // Squares off the left half unless this is the first segment; the next step does the same
        // for the right half unless it is the last. Only the outer ends of the whole button stay
        // round.
        if (!_first)
            path.addRect(box.adjusted(0, 0, -box.width() / 2, 0));
        if (!_last)
            path.addRect(box.adjusted(box.width() / 2, 0, 0, 0));
        QColor fill = Qt::transparent;
        if (isChecked())
            fill = c.soft(c.accent());
        else if (underMouse())
            fill = c.surfaceSunken();
        p.setPen(QPen(hasFocus() ? c.accent() : c.borderStrong(), hasFocus() ? 2 : 1));
        p.setBrush(fill);
        // simplified() merges the overlapping pieces into one outline; without it the edges of the
        // added rectangles would be stroked across the segment.
        p.drawPath(path.simplified());
        p.setPen(isChecked() ? c.accent() : c.textPrimary());
        p.setFont(font());
        p.drawText(rect().adjusted(kInner, 0, -kInner, 0), Qt::AlignCenter | Qt::TextWordWrap,
                   text());
    }

private:
    static constexpr int kHeight = 38;
    static constexpr int kPad = 20;
    // minimumSizeHint, heightForWidth and paintEvent all count on this inner margin and must keep
    // using the same value.
    static constexpr int kInner = 12;
    bool _first;
    bool _last;
};

// A glyph in a colour role, repainted with the theme.
class Glyph : public QWidget {
public:
    Glyph(AppIcon icon, AppColorRole role, int size) : _icon(icon), _role(role), _size(size) {
        setFixedSize(size, size);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // The colour is looked up from the role at each paint, so a repaint is enough to follow a
        // changed theme.
        paintIcon(p, rect(), _icon, AppColors::current()[_role], _size);
    }

private:
    AppIcon _icon;
    AppColorRole _role;
    int _size;
};

// Without a role the label keeps the colour that AppText gives it. It has no parent yet; the
// layout it is added to provides one.
AppText* wrappedText(const QString& text, TextStyle style,
                     std::optional<AppColorRole> role = std::nullopt) {
    auto* label = new AppText(text, style);
    label->setWordWrap(true);
    if (role)
        label->setColorRole(role);
    return label;
}

// Targets without a case get an empty text. refresh() hides the explanation for targets with an
// API, so a new target without an API needs a case here to say anything.
QString explanationFor(AccountingTarget target) {
    switch (target) {
    case AccountingTarget::meinBuero:
        return QStringLiteral("WISO MeinBüro wird vorerst über Zwischenablage oder CSV-Datei "
                              "angebunden. Eine direkte Übergabe folgt später.");
    case AccountingTarget::lexwareDesktop:
        return QStringLiteral("Die Desktop-Programme von Lexware haben keinen Import für "
                              "Rechnungen. Die Rechnungsdaten werden deshalb in die Zwischenablage "
                              "kopiert oder als CSV-Datei gespeichert.");
    case AccountingTarget::other:
        return QStringLiteral("Die Rechnungsdaten werden in die Zwischenablage kopiert oder als "
                              "CSV-Datei (z. B. für Excel) gespeichert.");
    default:
        return {};
    }
}

// Everything other than lexwareOffice gets the sevdesk text, so this may only be asked for targets
// with an API, as refresh() does. A further API target would need its own branch.
QString helpFor(AccountingTarget target) {
    if (target == AccountingTarget::lexwareOffice)
        return QStringLiteral(
            "In Lexware Office unter Einstellungen › Erweiterungen › „Öffentliche "
            "API“ einen Schlüssel erzeugen und hier einfügen. Nur für "
            "Administratoren und in Tarifen mit Schnittstelle.");
    return QStringLiteral("In sevdesk unter Einstellungen › Benutzer beim eigenen Benutzer den "
                          "API-Token kopieren und hier einfügen.");
}

// Turns a caught failure into the text of the notice. The pointer must not be null, since
// rethrowing needs an exception; callers pass std::current_exception() from inside a catch. The
// message of an AccountingException is shown as it is, anything else is put behind a general
// sentence.
QString failureText(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const AccountingException& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QStringLiteral("Das hat nicht geklappt: ") + QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Das hat nicht geklappt.");
    }
}

} // namespace

// Creates every section for every target up front and connects the controls; which of them are
// visible is left to refresh(). The widgets are kept in members because refresh() touches nearly
// all of them, so it must not run before the last one exists.
AccountingSettingsCard::AccountingSettingsCard(Scope& scope, QWidget* parent)
    : Card(parent), _scope(scope) {
    setObjectName(QStringLiteral("accountingSettingsCard"));
    body()->setSpacing(0);

    _loadFailure = new Notice(AppColorRole::danger, icons::errorOutline, QString());
    body()->addWidget(_loadFailure);

    _content = new QWidget;
    auto* column = new QVBoxLayout(_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    body()->addWidget(_content);

    column->addWidget(new AppText(QStringLiteral("Rechnungsprogramm"), TextStyle::titleMedium));
    auto* chipBox = new QWidget;
    auto* chips = new FlowLayout(chipBox, 8, 8);
    // The chips are appended in the order of allAccountingTargets(). refresh() and chooseTarget()
    // pair chip i with target i, so this order must be kept.
    for (AccountingTarget target : allAccountingTargets()) {
        auto* chip = new ChoiceChip(accountingTargetLabel(target));
        chip->setObjectName(QStringLiteral("target-") + accountingTargetName(target));
        // A tap on the chosen chip chooses it again; a chip is never cleared by a tap.
        connect(chip, &QAbstractButton::clicked, this, [this, target] { chooseTarget(target); });
        chips->addWidget(chip);
        _chips.append(chip);
    }
    column->addWidget(chipBox);

    _targetSection = new QWidget;
    auto* section = new QVBoxLayout(_targetSection);
    section->setContentsMargins(0, 4, 0, 8);
    section->setSpacing(12);
    _explanation = wrappedText(QString(), TextStyle::bodyMedium, AppColorRole::textSecondary);
    section->addWidget(_explanation);

    // Entering a key.
    _keyEntry = new QWidget;
    auto* entry = new QVBoxLayout(_keyEntry);
    entry->setContentsMargins(0, 0, 0, 0);
    entry->setSpacing(8);
    _help = wrappedText(QString(), TextStyle::bodySmall, AppColorRole::textSecondary);
    entry->addWidget(_help);
    _fieldLabel = new AppText(QString(), TextStyle::labelMedium);
    entry->addWidget(_fieldLabel);
    auto* fieldRow = new QHBoxLayout;
    fieldRow->setSpacing(8);
    _keyField = new QLineEdit;
    _keyField->setObjectName(QStringLiteral("apiKeyField"));
    _keyField->setEchoMode(QLineEdit::Password);
    _keyField->setMinimumWidth(120);
    _eye = _keyField->addAction(makeIcon(kVisibleIcon, AppColors::current().textSecondary(), 20),
                                QLineEdit::TrailingPosition);
    _eye->setObjectName(QStringLiteral("toggleKeyVisible"));
    // Only the flag changes here; refresh() then sets the echo mode, the icon and the tooltip
    // together.
    connect(_eye, &QAction::triggered, this, [this] {
        _keyVisible = !_keyVisible;
        refresh();
    });
    // Return in the field and the button take the same path, so the checks in saveKey() cover
    // both.
    connect(_keyField, &QLineEdit::returnPressed, this, [this] { saveKey(); });
    fieldRow->addWidget(_keyField, 1);
    _save = new AppButton(QStringLiteral("Speichern und testen"), ButtonVariant::filled);
    _save->setObjectName(QStringLiteral("saveKey"));
    connect(_save, &QPushButton::clicked, this, [this] { saveKey(); });
    fieldRow->addWidget(_save);
    entry->addLayout(fieldRow);
    section->addWidget(_keyEntry);

    // A stored key.
    _keyStored = new QWidget;
    auto* stored = new QVBoxLayout(_keyStored);
    stored->setContentsMargins(0, 0, 0, 0);
    stored->setSpacing(10);
    auto* storedRow = new QHBoxLayout;
    storedRow->setSpacing(10);
    storedRow->addWidget(new Glyph(kKeyIcon, AppColorRole::success, 20), 0, Qt::AlignTop);
    storedRow->addWidget(
        wrappedText(QStringLiteral("API-Schlüssel ist sicher im Schlüsselbund des Systems "
                                   "hinterlegt."),
                    TextStyle::bodyMedium),
        1);
    stored->addLayout(storedRow);
    auto* storedButtons = new QHBoxLayout;
    storedButtons->setSpacing(8);
    _test = new AppButton(QStringLiteral("Verbindung testen"), ButtonVariant::outlined);
    _test->setObjectName(QStringLiteral("testConnection"));
    connect(_test, &QPushButton::clicked, this, [this] { testConnection(); });
    _remove = new AppButton(QStringLiteral("Entfernen"), ButtonVariant::text);
    _remove->setObjectName(QStringLiteral("removeKey"));
    connect(_remove, &QPushButton::clicked, this, [this] { removeKey(); });
    storedButtons->addWidget(_test);
    storedButtons->addWidget(_remove);
    storedButtons->addStretch(1);
    stored->addLayout(storedButtons);
    section->addWidget(_keyStored);

    // A bare layout whose notice refresh() replaces each time. It sits inside the target section,
    // so a message disappears with that section when no target is chosen.
    _messageBox = new QVBoxLayout;
    _messageBox->setContentsMargins(0, 0, 0, 0);
    section->addLayout(_messageBox);
    column->addWidget(_targetSection);

    column->addWidget(new AppText(QStringLiteral("Umsatzsteuer"), TextStyle::titleMedium));
    auto* segments = new QHBoxLayout;
    segments->setSpacing(0);
    const auto& modes = allTaxModes();
    for (size_t i = 0; i < modes.size(); ++i) {
        const TaxMode mode = modes[i];
        // Position decides which ends are round. With three modes, i = 0 is the first and i = 2,
        // where i + 1 equals 3, the last; a single mode would be both.
        auto* segment = new Segment(taxModeLabel(mode), i == 0, i + 1 == modes.size());
        segment->setObjectName(QStringLiteral("tax-") + taxModeName(mode));
        connect(segment, &QAbstractButton::clicked, this, [this, mode] { chooseTaxMode(mode); });
        segments->addWidget(segment);
        _segments.append(segment);
    }
    // The stretch takes up the spare width, so the segments keep their preferred size on a wide
    // card and only shrink on a narrow one.
    segments->addStretch(1);
    column->addLayout(segments);

    // Listening tells of later changes only as far as this card relies on it; the direct call
    // after it shows the present state. Both come last because refresh() uses the widgets made
    // above.
    _scope.listen(accountingSettingsProvider, this, [this] { refresh(); });
    refresh();
}

AccountingSettingsCard::~AccountingSettingsCard() = default;

// Reads the settings afresh and applies them; calling it again without a change leaves the card
// looking the same. It stops early when there is no data or no target, and the parts below that
// point then keep their old contents while they are hidden.
void AccountingSettingsCard::refresh() {
    AsyncValue<AccountingSettings> loaded;
    try {
        // A provider that throws is turned into an error value, so that it reaches the same notice
        // as a failed load.
        loaded = _scope.read(accountingSettingsProvider);
    } catch (const std::exception& e) {
        loaded = AsyncValue<AccountingSettings>::error(QString::fromUtf8(e.what()));
    }
    // While the settings load there is neither an error nor data, so both the notice and the
    // content stay hidden.
    _loadFailure->setVisible(loaded.hasError());
    if (loaded.hasError())
        _loadFailure->setText(QStringLiteral("Die Einstellungen zum Rechnungsprogramm ließen sich "
                                             "nicht laden: ") +
                              loaded.errorMessage());
    _content->setVisible(loaded.hasData());
    if (!loaded.hasData())
        return;
    const AccountingSettings& s = loaded.value();

    // The target is optional: without one the comparison is false for every chip, and none is
    // checked.
    for (qsizetype i = 0; i < _chips.size(); ++i)
        _chips[i]->setChecked(s.target == allAccountingTargets()[size_t(i)]);
    for (qsizetype i = 0; i < _segments.size(); ++i)
        _segments[i]->setChecked(s.taxMode == allTaxModes()[size_t(i)]);

    _targetSection->setVisible(s.target.has_value());
    if (!s.target)
        return;
    const AccountingTarget target = *s.target;
    const bool api = accountingTargetHasApi(target);
    const QString label = accountingTargetLabel(target);
    _explanation->setVisible(!api);
    _explanation->setText(explanationFor(target));
    // Exactly one of three parts shows for a chosen target: the explanation without an API, the
    // key entry with an API but no key, the stored-key row with both.
    _keyEntry->setVisible(api && !s.hasKey);
    _keyStored->setVisible(api && s.hasKey);
    _help->setText(api ? helpFor(target) : QString());
    _fieldLabel->setText(QStringLiteral("API-Schlüssel für ") + label);
    _keyField->setAccessibleName(_fieldLabel->text());
    _keyField->setEchoMode(_keyVisible ? QLineEdit::Normal : QLineEdit::Password);
    _eye->setIcon(makeIcon(_keyVisible ? kHiddenIcon : kVisibleIcon,
                           AppColors::current().textSecondary(), 20));
    _eye->setToolTip(_keyVisible ? QStringLiteral("Verbergen") : QStringLiteral("Anzeigen"));
    _test->setText(_testing ? QStringLiteral("Prüft …") : QStringLiteral("Verbindung testen"));
    // A running test locks both buttons, since saving a key would start another test.
    _test->setEnabled(!_testing);
    _save->setEnabled(!_testing);

    // takeAt() hands over the item without deleting it or its widget, so both are deleted here;
    // otherwise the old notice would stay on the card.
    while (QLayoutItem* item = _messageBox->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // The second part of the pair is true for an error and false for a success.
    if (_message) {
        auto* notice = _message->second
                           ? new Notice(AppColorRole::danger, icons::errorOutline, _message->first)
                           : new Notice(AppColorRole::success, icons::checkCircle, _message->first);
        notice->setObjectName(QStringLiteral("keyMessage"));
        _messageBox->addWidget(notice);
    }
}

// Since this refreshes at once, flags that belong to the same change, such as _testing, must be
// set before the call.
void AccountingSettingsCard::setMessage(std::optional<std::pair<QString, bool>> message) {
    _message = std::move(message);
    refresh();
}

// The old message concerned the program chosen before, so it goes first. The order matters: the
// refresh inside setMessage() checks the chips by the settings still stored, and the loop after it
// puts the new choice on top.
void AccountingSettingsCard::chooseTarget(AccountingTarget target) {
    setMessage(std::nullopt);
    // The chip shows the choice at once; the stored settings follow.
    for (qsizetype i = 0; i < _chips.size(); ++i)
        _chips[i]->setChecked(allAccountingTargets()[size_t(i)] == target);
    AccountingSettingsController::setTarget(_scope, target);
}

// The click has already flipped the segment by itself. The loop sets all of them, so that tapping
// the chosen segment leaves it checked and choosing another clears the old one.
void AccountingSettingsCard::chooseTaxMode(TaxMode mode) {
    for (qsizetype i = 0; i < _segments.size(); ++i)
        _segments[i]->setChecked(allTaxModes()[size_t(i)] == mode);
    AccountingSettingsController::setTaxMode(_scope, mode);
}

void AccountingSettingsCard::saveKey() {
    const QString key = _keyField->text();
    // Trimming serves only to detect a field of blanks; the text goes on to setToken() as typed. A
    // running test blocks saving through the Return key too, which a disabled button alone would
    // not do.
    if (key.trimmed().isEmpty() || _testing)
        return;
    const AsyncValue<AccountingSettings> loaded = _scope.read(accountingSettingsProvider);
    if (!loaded.hasData() || !loaded.value().target)
        return;
    // The target is fixed now, so the key is stored for the program that was chosen when saving
    // began.
    const AccountingTarget target = *loaded.value().target;
    QPointer<AccountingSettingsCard> self(this);
    // The continuation is bound to this card and is not run once the card is destroyed, which is
    // why self is used without a check.
    onUi(AccountingSettingsController::setToken(_scope, target, key))
        .then(this, [self](QFuture<void> stored) {
            try {
                // The future is finished by now, so this does not wait; it rethrows the failure of
                // storing, if there was one. The key then stays in the field for another try.
                stored.waitForFinished();
            } catch (...) {
                self->setMessage(std::pair(failureText(std::current_exception()), true));
                return;
            }
            self->_keyField->clear();
            self->testConnection();
        });
}

// Does nothing while a test runs, so at most one is under way and _testing belongs to it alone.
// The target is read again instead of being passed by saveKey().
void AccountingSettingsCard::testConnection() {
    const AsyncValue<AccountingSettings> loaded = _scope.read(accountingSettingsProvider);
    if (_testing || !loaded.hasData() || !loaded.value().target)
        return;
    const AccountingTarget target = *loaded.value().target;
    _testing = true;
    refresh();
    QPointer<AccountingSettingsCard> self(this);
    QFuture<void> test;
    // A failure while fetching the service or starting the test becomes a failed future. It then
    // takes the same way as a failed connection, and _testing is reset in either case.
    try {
        test = _scope.read(accountingServiceProvider)->testConnection(target);
    } catch (...) {
        test = QtFuture::makeExceptionalFuture(std::current_exception());
    }
    onUi(test).then(this, [self, target](QFuture<void> done) {
        // Success is assumed and the text replaced if the test failed. It names the target
        // captured at the start, even if another was chosen meanwhile.
        std::pair<QString, bool> message(QStringLiteral("Verbindung zu ") +
                                             accountingTargetLabel(target) +
                                             QStringLiteral(" funktioniert."),
                                         false);
        try {
            done.waitForFinished();
        } catch (...) {
            message = {failureText(std::current_exception()), true};
        }
        // Reset before setMessage(), whose refresh enables the buttons and restores their label by
        // this flag.
        self->_testing = false;
        self->setMessage(message);
    });
}

void AccountingSettingsCard::removeKey() {
    const AsyncValue<AccountingSettings> loaded = _scope.read(accountingSettingsProvider);
    if (!loaded.hasData() || !loaded.value().target)
        return;
    // A message about the key being removed no longer applies. The switch back to the key entry
    // comes with the next refresh that finds hasKey false.
    setMessage(std::nullopt);
    AccountingSettingsController::deleteToken(_scope, *loaded.value().target);
}

QString accountingSettingsSubtitle(const AsyncValue<AccountingSettings>& settings) {
    const AccountingSettings* loaded = settings.valueOrNull();
    return loaded && loaded->target ? accountingTargetLabel(*loaded->target)
                                    : QStringLiteral("Noch keins gewählt");
}

} // namespace tervix
