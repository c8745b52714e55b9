/*
 * Builds the side panel of one mail and builds it anew when the stored mail changes. Each change
 * of the inbox list leads to a lookup by id and, if the list holds just a preview, to a read of
 * the whole mail; the result replaces the frame, while the section from the other feature moves
 * over. The footer button writes the new state to the inbox. Opening an attachment runs in two
 * asynchronous steps, export and then viewer, and its error text is kept outside the frame so that
 * a rebuild does not lose it.
 */
#include "features/mail/widgets/mail_panel.h"

#include "core/clock.h"
#include "core/formatting.h"
#include "core/object_continuation.h"
#include "core/scope.h"
#include "design/widgets/app_button.h"
#include "design/widgets/app_text.h"
#include "design/widgets/long_text.h"
#include "design/widgets/notice.h"
#include "design/widgets/side_panel.h"
#include "features/attachments/data/attachment_platform.h"
#include "features/attachments/data/file_vault.h"
#include "features/attachments/domain/attachment_kind.h"
#include "features/attachments/domain/format_file_size.h"
#include "features/mail/mail_providers.h"
#include "features/mail/widgets/mail_controls.h"
#include "features/mail/widgets/mail_panel_section.h"

#include <QCoreApplication>
#include <QFile>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPromise>
#include <QVBoxLayout>

namespace tervix {

namespace {

AppIcon kindIcon(AttachmentKind kind) {
    switch (kind) {
    case AttachmentKind::drawing:
        return mailicons::drawing;
    case AttachmentKind::photo:
        return mailicons::photo;
    case AttachmentKind::other:
        break;
    }
    // A kind without a case of its own gets the plain file icon too.
    return mailicons::file;
}

// One attachment in the card: icon, name over kind and size, and the open-in-new mark.
class AttachmentRow : public QWidget {
public:
    AttachmentRow(const MailAttachment& attachment, std::function<void()> onOpen)
        : _onOpen(std::move(onOpen)) {
        // Hover tracking makes Qt repaint the row when the pointer enters or leaves; paintEvent
        // depends on that for its highlight.
        setAttribute(Qt::WA_Hover);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setAccessibleName(attachment.fileName);
        const AttachmentKind kind = AttachmentKind::of(attachment.fileName);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(16, 10, 12, 10);
        row->setSpacing(12);
        row->addWidget(iconLabel(kindIcon(kind), 22, AppColorRole::textSecondary));
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* name = new AppText(attachment.fileName, TextStyle::bodyMedium);
        name->setElided(true);
        texts->addWidget(name);
        auto* details =
            new AppText(kind.label() + QStringLiteral(" · ") + formatFileSize(attachment.size),
                        TextStyle::bodySmall);
        details->setColorRole(AppColorRole::textSecondary);
        texts->addWidget(details);
        row->addLayout(texts, 1);
        row->addWidget(iconLabel(mailicons::openInNew, 18, AppColorRole::textMuted));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (!underMouse() && !hasFocus())
            return;
        QPainter p(this);
        p.fillRect(rect(), AppColors::of(this).surfaceSunken());
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        // The release counts only inside the row, so a press can be taken back by dragging away
        // before letting go.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            _onOpen();
    }
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
            event->key() == Qt::Key_Space)
            _onOpen();
        else
            QWidget::keyPressEvent(event);
    }

private:
    std::function<void()> _onOpen;
};

class AttachmentCard : public QWidget {
public:
    AttachmentCard() {
        auto* column = new QVBoxLayout(this);
        // The margin of one pixel leaves room for the painted outline, which the rows would
        // otherwise cover.
        column->setContentsMargins(1, 1, 1, 1);
        column->setSpacing(0);
    }
    void addRow(QWidget* row) {
        // The divider goes in ahead of each row but the first, so the card never ends with one.
        if (layout()->count() > 0)
            layout()->addWidget(new Divider);
        layout()->addWidget(row);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const AppColors& c = AppColors::of(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(c.border(), 1));
        p.setBrush(c.surface());
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
    }
};

} // namespace

MailPanel::MailPanel(Scope& scope, QString mailId, QWidget* parent)
    : QWidget(parent), _scope(scope), _mailId(std::move(mailId)) {
    _layout = new QVBoxLayout(this);
    _layout->setContentsMargins(0, 0, 0, 0);
    _scope.listen(inboxMailsProvider, this, [this] { rebuild(); });
    rebuild();
}

QSize MailPanel::sizeHint() const {
    return QSize(SidePanelFrame::kWidth, 600);
}

// Gives an empty string while there is no mail, but a placeholder for a mail without text.
// showMail sets that placeholder in the muted colour.
QString MailPanel::bodyText() const {
    if (!_mail)
        return {};
    return _mail->body.isEmpty() ? QStringLiteral("(Die Mail enthält keinen Text.)") : _mail->body;
}

void MailPanel::rebuild() {
    const AsyncValue<QList<InboxMail>>& mails = _scope.read(inboxMailsProvider);
    // Stays empty while the list has no value yet as well as when the mail is not in it; both
    // leave the panel without a frame.
    std::optional<InboxMail> listed;
    if (const QList<InboxMail>* list = mails.valueOrNull()) {
        for (const InboxMail& mail : *list) {
            if (mail.id == _mailId) {
                listed = mail;
                break;
            }
        }
    }
    // The number goes up before the early return, so a whole mail from the list also outdates a
    // read that is still running. If read 4 is under way when read 5 starts and answers last, 4 no
    // longer equals _reads and its answer is dropped.
    const quint64 read = ++_reads;
    // A whole mail in the list (a list of whole mails) needs no read of its own.
    if (!listed || !listed->previewText) {
        showMail(listed);
        return;
    }
    onUi(_scope.read(mailInboxProvider)->mail(_mailId))
        .then(this, [this, read](QFuture<std::optional<InboxMail>> done) {
            if (read != _reads)
                return;
            // result() throws again what the read threw. A failed read is then handled like a
            // missing mail: the frame goes and no message is shown.
            try {
                showMail(done.result());
            } catch (const std::exception&) {
                showMail(std::nullopt);
            }
        });
}

void MailPanel::showMail(const std::optional<InboxMail>& found) {
    // A change to other mails in the list leads here as well. An equal mail keeps its frame, and
    // with it the scroll position and the focus.
    if (found == _mail && (_frame || !found))
        return;
    _mail = found;
    // The section is kept: taken out of the old frame before that goes.
    if (_section)
        _section->setParent(nullptr);
    if (_frame) {
        // The change may come from a click on a button inside this frame, so the frame is deleted
        // only once control is back in the event loop. The pointers to its children are cleared
        // now, because setError and the accessors would otherwise reach into a dying frame.
        _frame->deleteLater();
        _frame = nullptr;
        _state = nullptr;
        _errorBox = nullptr;
        _rows.clear();
    }
    if (!_mail) {
        // The section lasts only as long as the mail is shown. If the mail comes back, the factory
        // makes a new section without the old one's state.
        delete _section;
        _section = nullptr;
        return;
    }
    const InboxMail& mail = *_mail;
    const QDateTime now = _scope.read(clockProvider)();

    QString subtitle;
    if (mail.fromName && !mail.fromName->trimmed().isEmpty())
        subtitle = *mail.fromName + QStringLiteral(" · ");
    subtitle += mail.fromAddress + QStringLiteral(" · ") + formatTimestamp(mail.receivedAt, now);

    QList<QWidget*> children;
    if (_section) {
        // A kept section is told of the new mail, and only a missing one is made. An empty factory
        // tests as false, which leaves the panel without a section.
        _section->setMail(mail);
    } else if (const MailPanelSectionFactory& make = _scope.read(mailPanelSectionProvider)) {
        _section = make(_scope, mail);
    }
    if (_section)
        children.append(_section);
    if (!mail.attachments.isEmpty()) {
        children.append(new AppText(QStringLiteral("Anhänge"), TextStyle::titleSmall));
        auto* card = new AttachmentCard;
        for (const MailAttachment& attachment : mail.attachments) {
            // The attachment is captured by value, since the next change of the mail replaces
            // _mail while this row may still exist.
            auto* row = new AttachmentRow(attachment, [this, attachment] { open(attachment); });
            card->addRow(row);
            _rows.append(row);
        }
        children.append(card);
        // The error box exists only next to attachments, because opening one is the only source of
        // errors here. Without it setError just stores the text.
        _errorBox = new QWidget;
        auto* errors = new QVBoxLayout(_errorBox);
        errors->setContentsMargins(0, 0, 0, 0);
        children.append(_errorBox);
    }
    auto* body = new LongText(bodyText(), TextStyle::bodyMedium);
    if (mail.body.isEmpty())
        body->setColorRole(AppColorRole::textMuted);
    children.append(body);

    auto* footer = new QWidget;
    auto* buttons = new QHBoxLayout(footer);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(8);
    buttons->addStretch(1);
    auto* close = new AppButton(QStringLiteral("Schließen"), ButtonVariant::text);
    connect(close, &QPushButton::clicked, this, [this] { requestCloseSidePanel(this); });
    const bool open = mail.state == MailState::open;
    _state = new AppButton(open ? QStringLiteral("Als erledigt markieren")
                                : QStringLiteral("Wieder öffnen"),
                           ButtonVariant::filled, open ? icons::check : icons::undo);
    // The handler uses the state from the time of building, so a click does what the button's
    // label says. The panel may be gone by the time the store answers, hence the guarded pointer.
    // Only marking as done closes the panel.
    connect(_state, &QPushButton::clicked, this, [this, open] {
        QPointer<MailPanel> self(this);
        onUi(_scope.read(mailInboxProvider)
                 ->setState(_mailId, open ? MailState::done : MailState::open))
            .then([self, open] {
                if (self && open)
                    closeSidePanel(self);
            });
    });
    buttons->addWidget(close);
    buttons->addWidget(_state);

    _frame =
        new SidePanelFrame(mail.subject.isEmpty() ? QStringLiteral("(kein Betreff)") : mail.subject,
                           subtitle, children, footer, this);
    _layout->addWidget(_frame);
    // Taking the section out of its old parent hid it, and Qt does not show it again by itself.
    if (_section)
        _section->show();
    // The new error box starts empty, so a message from before the rebuild is put back in.
    setError(_error);
}

void MailPanel::setError(const std::optional<QString>& error) {
    _error = error;
    if (!_errorBox)
        return;
    QLayout* errors = _errorBox->layout();
    // takeAt hands over the layout item but not its widget, so both have to be deleted; otherwise
    // the old notice would stay in the box.
    while (QLayoutItem* item = errors->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (error)
        errors->addWidget(new Notice(AppColorRole::danger, icons::errorOutline, *error));
    _errorBox->setVisible(error.has_value());
}

// The future ends once, after the export fails or the viewer call succeeds or fails. A failure
// that has a message for the user becomes the panel's error and still lets the future succeed; any
// other exception fails it.
QFuture<void> MailPanel::open(const MailAttachment& attachment) {
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    // The note of an earlier attempt goes before the new one starts.
    setError(std::nullopt);
    const std::shared_ptr<FileVault> vault = _scope.read(fileVaultProvider);
    const std::shared_ptr<AttachmentPlatform> platform = _scope.read(attachmentPlatformProvider);
    const Attachment file{attachment.id, QString(), AttachmentKind::of(attachment.fileName),
                          attachment.fileName, attachment.size};
    // Both steps can outlast the panel, so it is used only through this pointer. The continuations
    // share ownership of the platform and the promise.
    QPointer<MailPanel> self(this);
    // Shared by both steps and finishes the promise in each case, so a caller must not finish it
    // again.
    const auto failed = [self, promise](std::exception_ptr error) {
        try {
            std::rethrow_exception(error);
        } catch (const AttachmentException& e) {
            if (self)
                self->setError(e.message());
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    };
    onUi(vault->exportForViewing(file, _scope.read(viewFolderProvider)))
        .then([self, promise, platform, failed, file](QFuture<QString> exported) {
            QString path;
            try {
                path = exported.result();
            } catch (...) {
                failed(std::current_exception());
                return;
            }
            // The viewer gets the exported copy, so this step can start only once the path is
            // known.
            onUi(platform->openFile(path))
                .then([self, promise, platform, failed, path, file](QFuture<void> opened) {
                    try {
                        // The future is already done here, so this does not block; it throws again
                        // any exception the call left behind.
                        opened.waitForFinished();
                        promise->finish();
                        return;
                    } catch (...) {
                        failed(std::current_exception());
                    }
                    // A file that would run code is saved, not opened: the note stays and
                    // the save dialog is offered.
                    if (self && AttachmentPlatform::runsCode(path)) {
                        // The promise has finished by now, so the future does not wait for the
                        // save dialog. If the copy cannot be read, no dialog is offered. The
                        // dialog gets the attachment's own file name and not the path of the copy.
                        QFile copy(path);
                        if (copy.open(QIODevice::ReadOnly))
                            platform->saveFile(file.fileName, copy.readAll(), self->window());
                    }
                });
        });
    return promise->future();
}

} // namespace tervix
