/*
 * Shows what recognition found in one mail and lets the user turn it into orders. The mail, the
 * known customers, the unticked positions, the busy flag and the last failure are the state;
 * rebuild derives the suggestions from it and replaces the widgets. accept hands the ticked
 * suggestions to the analyzer in one call. edit and createManually share walk, which opens the
 * order form for one suggestion after another and links the created orders to the mail at the end.
 * Ticks refer to positions in _suggestions, not to the suggestions themselves.
 */
#include "features/recognition/widgets/suggestion_section.h"

#include "core/formatting.h"
#include "core/object_continuation.h"
#include "design/app_colors.h"
#include "design/icons.h"
#include "design/widgets/app_button.h"
#include "design/widgets/app_text.h"
#include "design/widgets/card.h"
#include "design/widgets/flow_layout.h"
#include "design/widgets/notice.h"
#include "design/widgets/settings_tiles.h"
#include "features/recognition/data/mail_analyzer.h"
#include "features/recognition/data/recognition_controller.h"

#include <QCheckBox>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPromise>
#include <QVBoxLayout>

namespace tervix {

namespace {

constexpr AppIcon kSparkleIcon{0xe65f};   // auto_awesome
constexpr AppIcon kHourglassIcon{0xe88b}; // hourglass_empty
constexpr AppIcon kPencilIcon{0xe3c9};    // edit
constexpr AppIcon kRefreshIcon{0xe5d5};   // refresh
constexpr AppIcon kOutboxIcon{0xef5f};    // outbox

// An icon in a colour role, painted from the current colours.
class Glyph : public QWidget {
public:
    Glyph(AppIcon icon, AppColorRole role, int size = 18) : _icon(icon), _role(role) {
        setFixedSize(size, size);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // The colour is looked up at paint time and not stored, so after a change of colours a
        // repaint is enough.
        paintIcon(painter, rect(), _icon, AppColors::current()[_role], width());
    }

private:
    AppIcon _icon;
    AppColorRole _role;
};

// A frame around selectable text, on the sunken surface.
class TextFrame : public QWidget {
public:
    explicit TextFrame(QWidget* child) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(12, 10, 12, 10);
        layout->addWidget(child);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const AppColors& colors = AppColors::current();
        painter.setPen(QPen(colors[AppColorRole::border], 1));
        painter.setBrush(colors[AppColorRole::surfaceSunken]);
        // The half pixel inset centres the one pixel wide pen on the outermost pixels. Without it
        // the line would straddle two pixels and be cut off at the widget's edge.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    }
};

AppText* text(const QString& value, TextStyle style = TextStyle::bodyMedium,
              std::optional<AppColorRole> role = std::nullopt) {
    auto* label = new AppText(value, style);
    label->setWordWrap(true);
    if (role)
        label->setColorRole(role);
    return label;
}

AppButton* button(const QString& label, AppIcon icon,
                  ButtonVariant variant = ButtonVariant::outlined) {
    auto* made = new AppButton(label, variant);
    made->setGlyph(icon);
    return made;
}

QString detailsOf(const SuggestedOrder& suggestion) {
    QStringList parts;
    const OrderInput& input = suggestion.input;
    // A guessed quantity is named as missing instead of being shown like one from the mail. With 5
    // pieces, drawing "A-12" and material "Stahl" the line reads "5 Stück · Zeichnung A-12 ·
    // Stahl".
    parts.append(suggestion.quantityGuessed
                     ? QStringLiteral("Stückzahl fehlt (1 eingetragen)")
                     : QString::number(input.quantity) + QStringLiteral(" Stück"));
    if (input.drawingNumber)
        parts.append(QStringLiteral("Zeichnung ") + *input.drawingNumber);
    if (input.material)
        parts.append(*input.material);
    if (input.dueDate)
        parts.append(QStringLiteral("bis ") + formatDate(*input.dueDate) +
                     QString::number(input.dueDate->year()));
    return parts.join(QStringLiteral(" · "));
}

// Lets the early returns hand out a future that callers can wait on like that of a real run. The
// promise is finished before it goes out of scope, since one destroyed unfinished would cancel its
// future.
QFuture<void> finished() {
    QPromise<void> promise;
    promise.start();
    promise.finish();
    return promise.future();
}

QString messageOf(std::exception_ptr failure) {
    try {
        // Rethrowing is how the type behind the pointer is found; the handlers are tried in order,
        // so AcceptException supplies its own message. The pointer must hold an exception:
        // rethrowing a null one is undefined.
        std::rethrow_exception(failure);
    } catch (const AcceptException& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Die Aufträge ließen sich nicht anlegen.");
    }
}

} // namespace

SuggestionSection::SuggestionSection(const InboxMail& mail,
                                     std::shared_ptr<RecognitionController> controller,
                                     std::shared_ptr<MailAnalyzer> analyzer, EditOrder edit,
                                     QWidget* parent)
    : MailPanelSection(parent), _mail(mail), _controller(std::move(controller)),
      _analyzer(std::move(analyzer)), _editOrder(std::move(edit)) {
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(0, 0, 0, 0);
    _column->setSpacing(0);
    // The section keeps its own height; room below it stays empty.
    _column->addStretch(1);
    connect(_controller.get(), &RecognitionController::statusChanged, this,
            &SuggestionSection::rebuild);
    // Until the archive's customers are loaded the match works without them.
    onUi(_analyzer->customerEmails()).then(this, [this](const CustomerAddresses& addresses) {
        // The two customer lists load independently and may arrive in either order. Each arrival
        // rebuilds, because the customer is part of the suggestions and of the card.
        _addresses = addresses;
        rebuild();
    });
    onUi(_analyzer->knownCustomers()).then(this, [this](const QStringList& names) {
        _knownCustomers = names;
        rebuild();
    });
    // Shows the mail at once, with the customer lists still empty.
    rebuild();
}

SuggestionSection::~SuggestionSection() = default;

void SuggestionSection::setMail(const InboxMail& mail) {
    _mail = mail;
    rebuild();
}

// Worked out on each call and not stored, since the address and name lists may arrive after the
// first display. Without a recognition the match has just the sender's address and name to go by.
QString SuggestionSection::customer() const {
    const std::optional<QString> recognised =
        _mail.recognition ? _mail.recognition->customer : std::nullopt;
    return customerFor(_addresses, _knownCustomers, recognised, _mail.fromAddress, _mail.fromName);
}

void SuggestionSection::setTicked(qsizetype position, bool ticked) {
    // The set holds the positions that are off, so a new suggestion starts ticked without an
    // entry. The rebuild then brings the button label and the faded rows in line.
    if (ticked)
        _unticked.remove(position);
    else
        _unticked.insert(position);
    rebuild();
}

QFuture<void> SuggestionSection::accept() {
    QList<SuggestedOrder> chosen;
    QList<SuggestedOrder> rest;
    // The suggestions left out are passed on too, so the analyzer gets both groups and not just
    // the chosen one.
    for (qsizetype i = 0; i < _suggestions.size(); ++i)
        (isTicked(i) ? chosen : rest).append(_suggestions[i]);
    // A second click while the first runs creates nothing.
    if (_busy || chosen.isEmpty())
        return finished();
    // Set before the rebuild, so the buttons it creates are already disabled while the orders are
    // being made.
    _busy = true;
    _failure.reset();
    rebuild();
    // Shared because the continuation finishes the promise after this function has returned.
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    onUi(_analyzer->accept(_mail, chosen, rest))
        .then(this, [this, promise](QFuture<QList<Order>> done) {
            // Cleared on success and failure alike, and before showFailure rebuilds, so that the
            // new buttons can be clicked again.
            _busy = false;
            try {
                // Rethrows an exception stored in the future, which the handler shows in the
                // section and also passes to the caller. It is set before finish, because a
                // finished promise takes no exception any more.
                done.waitForFinished();
            } catch (...) {
                showFailure(std::current_exception());
                promise->setException(std::current_exception());
            }
            promise->finish();
            rebuild();
        });
    return promise->future();
}

QFuture<void> SuggestionSection::edit() {
    if (_busy)
        return finished();
    // The unticked positions go along instead of being filtered out here, because walk still needs
    // the attachments of the skipped suggestions.
    return walk(_suggestions, _unticked);
}

QFuture<void> SuggestionSection::createManually() {
    // A suggestion without any recognised data, so a manual order takes the same path through walk
    // as a recognised one. It works for a mail without a recognition as well.
    SuggestedOrder blank;
    blank.input.customer = customer();
    blank.input.quantity = 1;
    blank.input.status = OrderStatus::inquiry;
    return walk({blank}, {});
}

void SuggestionSection::analyzeAgain() {
    // No rebuild here: the old message leaves the screen with the next one, for example when the
    // controller reports a new status.
    _failure.reset();
    _controller->analyzeAgain(_mail.id);
}

QFuture<void> SuggestionSection::walk(const QList<SuggestedOrder>& suggestions,
                                      const QSet<qsizetype>& unticked) {
    // The state of one pass through the forms. It lives on the heap because it has to last from
    // one closed form to the next, long after walk has returned. next is the position to handle,
    // and created pairs an order with the suggestion it came from.
    struct Walk {
        QList<SuggestedOrder> suggestions;
        QSet<qsizetype> unticked;
        qsizetype next = 0;
        QList<std::pair<Order, SuggestedOrder>> created;
        // The attachment ids of skipped suggestions, handed to link together with the created
        // orders.
        QSet<QString> claimed;
        QPromise<void> promise;
        std::function<void()> step;
    };
    auto state = std::make_shared<Walk>();
    state->suggestions = suggestions;
    state->unticked = unticked;
    state->promise.start();
    _failure.reset();
    // A copy, so the orders are linked to the mail the walk began with even if setMail changes
    // _mail while a form is open.
    const InboxMail mail = _mail;
    // step is stored inside the state, so a strong reference captured here would form a cycle and
    // keep the state alive for good. The continuations hold the strong references while a form or
    // the linking is pending.
    const std::weak_ptr<Walk> weak = state;
    state->step = [this, weak, mail] {
        const std::shared_ptr<Walk> walk = weak.lock();
        if (!walk)
            return;
        // With three suggestions and position 0 unticked, this records the attachments of 0 and
        // moves to 1. Forms then open for 1 and 2, and next reaches 3, which ends the walk.
        while (walk->next < walk->suggestions.size() && walk->unticked.contains(walk->next)) {
            for (const QString& id : walk->suggestions[walk->next].attachmentIds)
                walk->claimed.insert(id);
            ++walk->next;
        }
        if (walk->next == walk->suggestions.size()) {
            // With no order created there is nothing to link, so the analyzer is not called.
            if (walk->created.isEmpty()) {
                walk->promise.finish();
                walk->step = nullptr;
                return;
            }
            onUi(_analyzer->link(mail, walk->created, walk->claimed))
                .then(this, [this, walk](QFuture<void> linked) {
                    try {
                        // Rethrows a failure of the linking. The finish after the handler runs in
                        // both cases, so a caller waiting on the future is released.
                        linked.waitForFinished();
                    } catch (...) {
                        showFailure(std::current_exception());
                        walk->promise.setException(std::current_exception());
                    }
                    walk->promise.finish();
                    walk->step = nullptr;
                });
            return;
        }
        // Copied because the continuation uses it once the form has closed, when this call of step
        // is long over.
        const SuggestedOrder suggestion = walk->suggestions[walk->next];
        onUi(_editOrder(suggestion.input))
            .then(this, [walk, suggestion](QFuture<std::optional<Order>> closed) {
                try {
                    // result rethrows a failure of the form, which ends the walk without opening
                    // another one. A form that closes without an order is no failure: nothing is
                    // recorded and the next suggestion follows.
                    if (const std::optional<Order> order = closed.result())
                        walk->created.append({*order, suggestion});
                } catch (...) {
                    walk->promise.setException(std::current_exception());
                    walk->promise.finish();
                    walk->step = nullptr;
                    return;
                }
                // Has to move on before step runs again, or the same form would open once more.
                ++walk->next;
                walk->step();
            });
    };
    // The first form opens within this call. state keeps the walk alive until the continuation
    // holds its own reference.
    state->step();
    return state->promise.future();
}

void SuggestionSection::showFailure(std::exception_ptr failure) {
    // Kept as text in a field, because the rebuild throws away the widgets and creates the notice
    // from this value. Callers are inside a catch block, so there is an exception to read.
    _failure = messageOf(failure);
    rebuild();
}

QWidget* SuggestionSection::buttonRow(const QList<QWidget*>& buttons) {
    // The buttons wrap: side by side they are wider than a mail's panel on most windows, and a
    // row that does not give way widens the whole panel's content past its right edge.
    auto* row = new QWidget;
    auto* layout = new FlowLayout(row, 8, 8);
    layout->setContentsMargins(0, 0, 0, 0);
    for (QWidget* b : buttons)
        layout->addWidget(b);
    return row;
}

void SuggestionSection::rebuild() {
    // The old content may hold the button whose click got here: it goes after the click.
    if (_content) {
        // Deletion waits for the event loop, so the old content is hidden and taken out of the
        // column now; otherwise it would show next to the new one for a moment.
        _content->hide();
        _column->removeWidget(_content);
        _content->deleteLater();
    }
    // These pointed into the old content. The branches below set the buttons they create, and the
    // others stay null.
    _accept = _edit = _manual = _again = nullptr;
    _ticks.clear();
    _content = new QWidget(this);
    auto* layout = new QVBoxLayout(_content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    _column->insertWidget(0, _content);

    // Derived anew on each rebuild, so a later customer list or another mail takes effect. Without
    // a recognition the list is empty.
    _suggestions = _mail.recognition
                       ? suggestOrders(*_mail.recognition, customer(), _mail.attachments)
                       : QList<SuggestedOrder>{};
    const bool hasAttachments = !_mail.attachments.isEmpty();
    const auto manual = [this](const QString& label) {
        _manual = button(label, icons::add);
        connect(_manual, &QPushButton::clicked, this, [this] { createManually(); });
        return _manual;
    };
    const auto again = [this] {
        _again = button(QStringLiteral("Erneut auswerten"), kRefreshIcon);
        connect(_again, &QPushButton::clicked, this, &SuggestionSection::analyzeAgain);
        return _again;
    };

    // A mail with orders already created gets this notice and nothing else: the return skips the
    // buttons, the failure and the sent text.
    if (!_mail.acceptedOrderIds.isEmpty()) {
        layout->addWidget(new Notice(
            AppColorRole::success, icons::checkCircle,
            QStringLiteral("Übernommen: ") +
                count(_mail.acceptedOrderIds.size(), QStringLiteral("Auftrag"),
                      QStringLiteral("Aufträge")) +
                QStringLiteral(" angelegt") +
                (hasAttachments ? QStringLiteral(", Anhänge beim Teil abgelegt") : QString()) +
                QStringLiteral(".")));
        return;
    }

    const std::optional<RecognitionStatus>& status = _controller->status();
    switch (_mail.analysisState) {
    case AnalysisState::pending:
        // A status that has not loaded yet is treated like an inactive one. Inactive comes before
        // an error, so the waiting text with its reason appears just when recognition could run.
        if (!status || !status->available || status->switchedOff) {
            layout->addWidget(new Notice(AppColorRole::info, icons::infoOutline,
                                         QStringLiteral("Die Auftragserkennung ist gerade nicht "
                                                        "aktiv (Einstellungen › "
                                                        "Auftragserkennung).")));
        } else if (!status->error) {
            auto* row = new QWidget;
            auto* rowLayout = new QHBoxLayout(row);
            rowLayout->setContentsMargins(0, 0, 0, 0);
            rowLayout->setSpacing(12);
            auto* bar = new QProgressBar;
            // Equal minimum and maximum of 0 make the bar a moving busy indicator without a
            // percentage.
            bar->setRange(0, 0);
            bar->setTextVisible(false);
            bar->setFixedSize(48, 4);
            rowLayout->addWidget(bar);
            rowLayout->addWidget(text(QStringLiteral("Wird ausgewertet …"), TextStyle::bodyMedium,
                                      AppColorRole::textSecondary),
                                 1);
            layout->addWidget(row);
        } else {
            layout->addWidget(
                new Notice(AppColorRole::warning, kHourglassIcon,
                           QStringLiteral("Wartet auf die Auswertung. ") + *status->error));
        }
        layout->addWidget(buttonRow({manual(QStringLiteral("Selbst als Auftrag anlegen …"))}));
        break;
    case AnalysisState::failed:
        layout->addWidget(new Notice(AppColorRole::danger, icons::errorOutline,
                                     _mail.analysisError.value_or(QStringLiteral(
                                         "Die Mail konnte nicht ausgewertet werden."))));
        layout->addWidget(
            buttonRow({manual(QStringLiteral("Selbst als Auftrag anlegen …")), again()}));
        break;
    case AnalysisState::done:
        if (_suggestions.isEmpty()) {
            // Tells two empty results apart: a mail that is no order at all, and an order or
            // inquiry without a named part, which reads "Bestellung erkannt, aber kein Teil."
            const bool nothing = !_mail.recognition || _mail.recognition->kind == MailKind::other;
            layout->addWidget(text(nothing ? QStringLiteral("Kein Auftrag erkannt.")
                                           : mailKindLabel(_mail.recognition->kind) +
                                                 QStringLiteral(" erkannt, aber kein Teil."),
                                   TextStyle::bodyMedium, AppColorRole::textSecondary));
            layout->addWidget(
                buttonRow({manual(QStringLiteral("Doch als Auftrag anlegen …")), again()}));
            break;
        }
        // Dereferencing the recognition is valid here, since without one the suggestion list would
        // be empty and the branch above would have left the switch.
        layout->addWidget(buildCard(*_mail.recognition));
        {
            const qsizetype n = _suggestions.size();
            qsizetype ticked = 0;
            for (qsizetype i = 0; i < n; ++i)
                ticked += isTicked(i) ? 1 : 0;
            // With three suggestions the label is "Alle 3 übernehmen" when all are ticked and "2
            // übernehmen" when two are. A single suggestion gives plain "Übernehmen".
            const QString label = n == 1        ? QStringLiteral("Übernehmen")
                                  : ticked == n ? QStringLiteral("Alle %1 übernehmen").arg(n)
                                                : QStringLiteral("%1 übernehmen").arg(ticked);
            _accept = button(label, icons::check, ButtonVariant::filled);
            // With no tick there is nothing to create, and while accept runs a second start is
            // blocked; the edit button follows the same condition.
            _accept->setEnabled(!_busy && ticked > 0);
            connect(_accept, &QPushButton::clicked, this, [this] { accept(); });
            _edit = button(QStringLiteral("Bearbeiten …"), kPencilIcon);
            _edit->setEnabled(!_busy && ticked > 0);
            connect(_edit, &QPushButton::clicked, this, [this] { edit(); });
            layout->addWidget(buttonRow({_accept, _edit, again()}));
        }
        break;
    }

    // Placed after the switch, so a failure shows up whatever the state of the analysis, also
    // after a manual order.
    if (_failure)
        layout->addWidget(new Notice(AppColorRole::danger, icons::errorOutline, *_failure));
    if (_mail.sentRequest)
        layout->addWidget(buildSentText(*_mail.sentRequest));
}

QWidget* SuggestionSection::buildCard(const Recognition& recognition) {
    auto* card = new Card;
    QVBoxLayout* body = card->body();
    body->setSpacing(8);

    bool fromAttachments = false;
    for (const SuggestedOrder& suggestion : _suggestions)
        fromAttachments = fromAttachments || suggestion.from.has_value();
    // A single suggestion from the mail text gets no checkbox, as the buttons are choice enough.
    // One from an attachment gets a checkbox even when it stands alone.
    const bool tickable = _suggestions.size() > 1 || fromAttachments;

    auto* header = new QWidget;
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(0, 0, 0, 0);
    headerLayout->setSpacing(8);
    headerLayout->addWidget(new Glyph(kSparkleIcon, AppColorRole::accent));
    const QString kind = mailKindLabel(recognition.kind);
    auto* title = text(fromAttachments ? kind + QStringLiteral(" erkannt – ") +
                                             count(_suggestions.size(), QStringLiteral("Teil"),
                                                   QStringLiteral("Teile")) +
                                             QStringLiteral(" aus den Anhängen")
                                       : kind + QStringLiteral(" erkannt"),
                       TextStyle::titleMedium, AppColorRole::accent);
    headerLayout->addWidget(title, 1);
    body->addWidget(header);

    if (recognition.summary)
        body->addWidget(text(*recognition.summary, TextStyle::bodySmall));
    body->addWidget(text(QStringLiteral("Kunde: ") + customer()));

    for (qsizetype i = 0; i < _suggestions.size(); ++i) {
        const SuggestedOrder& suggestion = _suggestions[i];
        auto* row = new QWidget;
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 4, 0, 4);
        rowLayout->setSpacing(10);
        if (tickable) {
            auto* tick = new QCheckBox;
            tick->setChecked(isTicked(i));
            tick->setAccessibleName(suggestion.input.partName);
            // setTicked rebuilds the section and so replaces the checkbox that is sending this
            // signal. The queued call puts that off until the signal has been handled. The
            // position is captured by value, since the loop variable is gone by then.
            connect(tick, &QCheckBox::toggled, this, [this, i](bool on) {
                QMetaObject::invokeMethod(
                    this, [this, i, on] { setTicked(i, on); }, Qt::QueuedConnection);
            });
            rowLayout->addWidget(tick, 0, Qt::AlignTop);
            // Either every suggestion gets a checkbox or none does, so in a list that is not empty
            // the index equals the position in _suggestions.
            _ticks.append(tick);
        }
        auto* content = new QWidget;
        auto* lines = new QVBoxLayout(content);
        lines->setContentsMargins(0, 0, 0, 0);
        lines->setSpacing(2);
        auto* name = text(suggestion.input.partName, TextStyle::bodyLarge);
        name->setWeight(600);
        lines->addWidget(name);
        lines->addWidget(
            text(detailsOf(suggestion), TextStyle::bodySmall, AppColorRole::textSecondary));
        // The details line above shows the number in use; this line adds the one the mail gave, so
        // the user can compare the two.
        if (suggestion.mailDrawingNumber)
            lines->addWidget(text(QStringLiteral("Zeichnungsnummer laut Zeichnung – in der Mail "
                                                 "stand ") +
                                      *suggestion.mailDrawingNumber,
                                  TextStyle::bodySmall, AppColorRole::warning));
        if (suggestion.from)
            lines->addWidget(text(QStringLiteral("aus dem Anhang ") + *suggestion.from,
                                  TextStyle::bodySmall, AppColorRole::textMuted));
        // The effect sits on the texts and not on the row, so the checkbox of an unticked
        // suggestion keeps its full strength. The widget takes ownership of the effect.
        if (!isTicked(i)) {
            auto* faded = new QGraphicsOpacityEffect(content);
            faded->setOpacity(0.5);
            content->setGraphicsEffect(faded);
        }
        rowLayout->addWidget(content, 1);
        body->addWidget(row);
    }

    // The first suggestion's status speaks for the whole card. first needs a list that is not
    // empty, which rebuild ensures by calling buildCard after its test for an empty one.
    body->addWidget(
        text(QStringLiteral("Wird angelegt mit Status „") +
                 orderStatusLabel(_suggestions.first().input.status) + QStringLiteral("“") +
                 (_mail.attachments.isEmpty() ? QString()
                                              : QStringLiteral(" · Anhänge kommen zum Teil")),
             TextStyle::bodySmall, AppColorRole::textSecondary));
    return card;
}

QWidget* SuggestionSection::buildSentText(const OutgoingMail& sent) {
    auto* inner = new QWidget;
    auto* layout = new QVBoxLayout(inner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    // Subject and text form one label, parted by an empty line, so they can be selected and copied
    // together.
    auto* shown =
        text(QStringLiteral("Betreff: ") + sent.subject + QStringLiteral("\n\n") + sent.text,
             TextStyle::bodySmall);
    shown->setSelectable(true);
    layout->addWidget(new TextFrame(shown));
    layout->addWidget(text(QStringLiteral("Dazu das heutige Datum (für Angaben wie „nächste "
                                          "Woche“). Absender und Anhänge wurden nicht gesendet."),
                           TextStyle::bodySmall, AppColorRole::textMuted));
    return new SettingsExpander(kOutboxIcon, QStringLiteral("Gesendeter Text"),
                                QStringLiteral("Genau das ging an den Erkennungsdienst"), inner);
}

QStringList SuggestionSection::shownTexts() const {
    QStringList texts;
    if (!_content)
        return texts;
    // Climbs from a widget towards _content and reports whether a notice lies on the way. Labels
    // inside a notice are left out below, because the notice itself already supplies its text and
    // it would appear twice.
    const auto inNotice = [this](const QWidget* widget) {
        for (const QWidget* up = widget->parentWidget(); up && up != _content;
             up = up->parentWidget()) {
            if (qobject_cast<const Notice*>(up))
                return true;
        }
        return false;
    };
    // Searches at every depth and does not look at visibility, so the texts inside the expander
    // for the sent mail are included. Content from before the last rebuild is not, as the search
    // starts at the current one.
    for (QWidget* child : _content->findChildren<QWidget*>()) {
        if (const auto* notice = qobject_cast<Notice*>(child))
            texts.append(notice->text());
        else if (const auto* label = qobject_cast<AppText*>(child); label && !inNotice(label))
            texts.append(label->text());
    }
    return texts;
}

} // namespace tervix
