/*
 * Shows the print dialog for an order or a finished document and runs the job. Loading is
 * asynchronous: an order is collected first, then the printers are listed, and only then do the
 * options and the preview appear. The choices live in member fields; a setter changes one and
 * calls rebuild, which replaces the whole body with widgets made from those fields. The planned
 * pages are worked out afresh by currentPlan for the options, the preview and the job alike.
 * Preview images arrive later and are cached by key, so they outlive a rebuild.
 */
#include "features/orders/print/print_dialog.h"

#include "core/object_continuation.h"
#include "core/preferences.h"
#include "core/root_providers.h"
#include "core/scope.h"
#include "design/app_colors.h"
#include "design/icons.h"
#include "design/text_styles.h"
#include "design/widgets/app_button.h"
#include "design/widgets/segmented_choice.h"
#include "features/orders/print/order_printer.h"
#include "features/orders/print/order_sheet.h"
#include "features/orders/print/print_preview_page.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

namespace tervix {

namespace {

const QString kPrinterPreference = QStringLiteral("print.printer");
constexpr AppIcon kPrintIcon{0xe8ad};
constexpr AppIcon kPrintDisabledIcon{0xe9cf};
constexpr AppIcon kRemoveIcon{0xe15b};
constexpr AppIcon kHourglassIcon{0xe88b};

QLabel* label(const QString& text, TextStyle style,
              std::optional<AppColorRole> color = std::nullopt) {
    auto* l = new QLabel(text);
    l->setTextFormat(Qt::PlainText); // names of orders, files and printers come from outside
    l->setFont(textFont(style));
    if (color) {
        QPalette palette = l->palette();
        palette.setColor(QPalette::WindowText, AppColors::current()[*color]);
        l->setPalette(palette);
    }
    return l;
}

// A coloured notice with an icon and a text.
QWidget* notice(AppIcon icon, AppColorRole role, const QString& text) {
    auto* frame = new QFrame;
    const QColor color = AppColors::current()[role];
    QColor soft = color;
    soft.setAlphaF(0.12);
    // The name limits the style to this frame. QLabel derives from QFrame, so a plain QFrame rule
    // would also put a border and a background on the icon and the text inside.
    frame->setObjectName(QStringLiteral("notice"));
    frame->setStyleSheet(
        QStringLiteral(
            "QFrame#notice { background: %1; border: 1px solid %2; border-radius: 10px; }")
            .arg(soft.name(QColor::HexArgb), color.name()));
    auto* row = new QHBoxLayout(frame);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(10);
    auto* iconLabel = new QLabel;
    iconLabel->setPixmap(makeIcon(icon, color, 20).pixmap(20, 20));
    iconLabel->setAlignment(Qt::AlignTop);
    row->addWidget(iconLabel);
    auto* textLabel = label(text, TextStyle::bodyMedium);
    textLabel->setWordWrap(true);
    row->addWidget(textLabel, 1);
    return frame;
}

// The first image only points into the page's bytes, so the deep copy is needed: the page may be
// gone once this returns. The format follows the byte order the page reports.
QImage decode(const PrinterPage& page) {
    const QImage view(reinterpret_cast<const uchar*>(page.image.pixels.constData()),
                      page.image.width, page.image.height, qsizetype(page.image.width) * 4,
                      page.bgra ? QImage::Format_ARGB32 : QImage::Format_RGBA8888);
    return view.copy();
}

} // namespace

// Blocks in exec until the dialog closes, then reads the message, which is set only after a job
// was sent. The dialog lives on this stack frame, so work that may outlast it must not hold a
// plain pointer to it.
std::optional<QString> PrintDialog::show(QWidget* parent, Scope& scope, const Order& order) {
    PrintDialog dialog(scope, order, parent);
    dialog.exec();
    return dialog.resultMessage();
}

namespace {

// The program's main window under `widget`: the print dialog takes its size from it, also when
// it opens over another dialog (the recovery code is printed from the backup set-up). Sized to
// that dialog, the preview shrank to a thumbnail with its caption cut off.
QWidget* mainWindowOf(QWidget* widget) {
    // window() of a dialog is the dialog itself, so the loop steps to its parent and takes that
    // one's window, until a window has no parent. Null in gives null out.
    QWidget* main = widget ? widget->window() : nullptr;
    while (main && main->parentWidget())
        main = main->parentWidget()->window();
    return main;
}

} // namespace

// A main window of 1400 × 900 gives a dialog of 1100 × 780, and one of 1000 × 700 gives 952 × 652.
// Below 600 wide no size is set here; rebuild fits the compact dialog to its content. Without a
// parent nothing changes.
void PrintDialog::fitToMainWindow(QWidget* parent) {
    const QWidget* main = mainWindowOf(parent);
    if (main == nullptr)
        return;
    const QSize window = main->size();
    _compact = window.width() < 600;
    if (!_compact)
        resize(std::min(window.width() - 48, 1100), std::min(window.height() - 48, 780));
}

PrintDialog::PrintDialog(Scope& scope, const Order& order, QWidget* parent)
    : QDialog(parent), _order(order), _printer(scope.read(orderPrinterProvider)),
      _platform(scope.read(printerPlatformProvider)),
      _preferences(scope.read(preferencesProvider)) {
    setWindowTitle(QStringLiteral("Drucken"));
    setModal(true);
    // Has to come before the first rebuild, which picks the compact or the wide layout by
    // _compact.
    fitToMainWindow(parent);
    _root = new QVBoxLayout(this);
    _root->setContentsMargins(0, 0, 0, 0);
    _root->setSpacing(0);
    // Shows the waiting state at once; load brings the real body later.
    rebuild();
    load();
}

PrintDialog::PrintDialog(std::shared_ptr<const PrinterPlatform> platform,
                         std::shared_ptr<Preferences> preferences, const PrintDocument& document,
                         QWidget* parent)
    : QDialog(parent), _document(document), _platform(std::move(platform)),
      _preferences(std::move(preferences)) {
    setWindowTitle(QStringLiteral("Drucken"));
    setModal(true);
    // A document has no drawings, and this value keeps the drawing choices out of the options.
    // There is also no printer for orders here, so code that uses _printer must test _document
    // first.
    _content = PrintContent::sheet;
    fitToMainWindow(parent);
    _root = new QVBoxLayout(this);
    _root->setContentsMargins(0, 0, 0, 0);
    _root->setSpacing(0);
    rebuild();
    // Nothing has to be collected, so the step between listing and rebuilding is empty.
    loadPrinters([] {});
}

PrintDialog::~PrintDialog() = default;

void PrintDialog::load() {
    // Collect, then the printers (a failure leaves the list empty), then the preference.
    onUi(_printer->collect(_order)).then(this, [this](QFuture<OrderSheet> collected) {
        OrderSheet sheet;
        try {
            // Rethrows what went wrong while collecting. The error then takes the place of the
            // waiting text, and the printers are not asked for at all.
            sheet = collected.result();
        } catch (const std::exception& error) {
            _error = QStringLiteral("Das Auftragsblatt ließ sich nicht vorbereiten: ") +
                     failureText(error);
            rebuild();
            return;
        }
        // The sheet is stored only once the printers are known, so the body goes from waiting to
        // complete in one rebuild.
        loadPrinters([this, sheet] {
            _sheet = sheet;
            // One entry for each drawing, in the same order. The options and setFormat address a
            // drawing by its index here, so both lists must keep the same length.
            _formats = QList<DrawingFormat>(sheet.drawings.size(), DrawingFormat::automatic);
            _content = sheet.drawings.isEmpty() ? PrintContent::sheet : PrintContent::all;
        });
    });
}

// Common to both constructors. `then` runs once the listing has finished, successfully or not, and
// before the rebuild, so whatever it stores is already part of the new body.
void PrintDialog::loadPrinters(const std::function<void()>& then) {
    onUi(_platform->printers()).then(this, [this, then](QFuture<QList<PrinterInfo>> listed) {
        QList<PrinterInfo> printers;
        try {
            // If listing fails, the exception is dropped and the list stays empty; the options
            // then show the notice that no printer is set up.
            printers = listed.result();
        } catch (...) {
        }
        const std::optional<QString> remembered =
            _preferences ? _preferences->getString(kPrinterPreference) : std::nullopt;
        then();
        _printers = printers;
        _printersLoaded = true;
        _printerName.reset();
        const auto named = [&](const QString& name) {
            return std::any_of(printers.cbegin(), printers.cend(),
                               [&](const PrinterInfo& p) { return p.name == name; });
        };
        // The remembered printer wins only while it is still listed. Otherwise the system default
        // is taken, then the first of the list, and with an empty list none, which keeps the print
        // button disabled.
        if (remembered && named(*remembered)) {
            _printerName = *remembered;
        } else {
            for (const PrinterInfo& p : printers) {
                if (p.isDefault) {
                    _printerName = p.name;
                    break;
                }
            }
            if (!_printerName && !printers.isEmpty())
                _printerName = printers.first().name;
        }
        rebuild();
    });
}

// False as well when no printer is chosen, so plans and choices then keep to what a printer
// without A3 can do.
bool PrintDialog::printerA3() const {
    for (const PrinterInfo& p : _printers) {
        if (_printerName && p.name == *_printerName)
            return p.a3;
    }
    return false;
}

// Painted on first use and kept for both values of drawingsFollow. Switching the content back and
// forth thus returns the same pictures with the same ids, and their cached previews still match.
// _sheet must be set before the call.
const QList<std::shared_ptr<const SheetPicture>>& PrintDialog::sheetPages(bool drawingsFollow) {
    if (!_sheetPages.contains(drawingsFollow))
        _sheetPages.insert(drawingsFollow, paintOrderSheet(*_sheet, drawingsFollow));
    return _sheetPages[drawingsFollow];
}

// Empty until the sheet is there. Callers compute it when they need it instead of storing it, so
// it reflects the current content, formats and printer.
QList<PlannedPage> PrintDialog::currentPlan() {
    if (_document) {
        QList<PlannedPage> pages;
        // These pages carry neither a picture nor a drawing; pageIndex alone tells the document
        // what to draw.
        for (int i = 0; i < _document->pageCount; ++i) {
            PlannedPage page;
            page.pageIndex = i;
            page.label = _document->heading;
            pages.append(page);
        }
        return pages;
    }
    if (!_sheet)
        return {};
    // True for the drawings alone as well, not only for the complete print. It picks the sheet
    // version whose drawing row names a page.
    const bool drawingsFollow = _content != PrintContent::sheet && !_sheet->drawings.isEmpty();
    return OrderPrinter::plan(*_sheet, sheetPages(drawingsFollow), _content, _formats, printerA3());
}

void PrintDialog::setContent(PrintContent content) {
    _content = content;
    rebuild();
}

void PrintDialog::setPrinter(const QString& name) {
    _printerName = name;
    rebuild();
}

void PrintDialog::setCopies(int copies) {
    // A step past either end stays there: 50 + 1 gives 50 and 1 − 1 gives 1.
    _copies = std::clamp(copies, 1, 50);
    rebuild();
}

void PrintDialog::setFormat(int drawing, DrawingFormat format) {
    // An index outside the list is ignored; the body is rebuilt all the same.
    if (drawing >= 0 && drawing < _formats.size())
        _formats[drawing] = format;
    rebuild();
}

// Sheet pages go by picture id, so a newly painted sheet cannot show an old image. Drawings go by
// their position and page number without the paper, so changing the format or the printer reuses
// the image already rendered.
QString PrintDialog::previewKey(const PlannedPage& page) const {
    if (_document)
        return QStringLiteral("document-%1").arg(page.pageIndex);
    if (page.picture)
        return QStringLiteral("sheet-%1").arg(page.picture->id());
    qsizetype index = 0;
    for (; index < _sheet->drawings.size(); ++index) {
        if (_sheet->drawings[index] == page.drawing)
            break;
    }
    return QStringLiteral("drawing-%1-%2").arg(index).arg(page.pageIndex);
}

void PrintDialog::requestPreview(const PlannedPage& page) {
    const QString key = previewKey(page);
    // Called from painting, so possibly many times for one page. A key stays in _requested even
    // after a failure, which keeps each repaint from starting the same rendering again.
    if (_previews.contains(key) || _requested.contains(key))
        return;
    _requested.insert(key);
    if (_document) {
        // A finished document draws quickly; after this paint, not inside it.
        const int index = page.pageIndex;
        QMetaObject::invokeMethod(
            this,
            [this, key, index] {
                // 1100 pixels on the long side of A4 (11.69 inches).
                _previews.insert(key, decode(_document->draw(index, 1100 / 11.69)));
                // Looked up by name when the image arrives, because a rebuild in between may have
                // replaced the widgets that asked for it.
                for (QWidget* child : findChildren<QWidget*>(QStringLiteral("previewPage")))
                    child->update();
            },
            Qt::QueuedConnection);
        return;
    }
    // Bound to the dialog: an image that arrives after it closed is dropped with the future.
    onUi(_printer->drawPreview(page, 1100)).then(this, [this, key](QFuture<PrinterPage> rendered) {
        try {
            _previews.insert(key, decode(rendered.result()));
        } catch (...) {
            return; // the page keeps its hourglass
        }
        if (_body)
            _body->update();
        for (QWidget* child : findChildren<QWidget*>(QStringLiteral("previewPage")))
            child->update();
    });
}

// Swaps the whole body for one built from the current fields. Pointers to widgets of the old body
// are of no use afterwards, so state has to live in the fields and not in the widgets.
void PrintDialog::rebuild() {
    if (_body) {
        _root->removeWidget(_body);
        // Deleted later instead of at once, since the call may come while one of the old widgets
        // is still handling an event.
        _body->deleteLater();
    }
    // Belonged to the old body. buildActions sets it again while a job runs; until then onProgress
    // must find null here.
    _progressLabel = nullptr;
    _body = new QWidget;
    auto* layout = new QVBoxLayout(_body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // While loading, or after collecting failed, there is only a title, a message and the cancel
    // button. The builders further down need a sheet or a document and must not run yet.
    if (!isLoaded()) {
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(24, 24, 24, 24);
        column->addWidget(label(QStringLiteral("Drucken"), TextStyle::headlineSmall));
        column->addSpacing(16);
        if (_error) {
            column->addWidget(notice(icons::errorOutline, AppColorRole::danger, *_error));
        } else {
            auto* busy = label(QStringLiteral("Wird vorbereitet …"), TextStyle::bodyMedium,
                               AppColorRole::textMuted);
            busy->setAlignment(Qt::AlignCenter);
            busy->setFixedHeight(120);
            column->addWidget(busy);
        }
        column->addStretch();
        layout->addWidget(content, 1);
        layout->addWidget(buildActions());
        _root->addWidget(_body);
        return;
    }

    auto* optionsScroll = new QScrollArea;
    optionsScroll->setWidgetResizable(true);
    optionsScroll->setFrameShape(QFrame::NoFrame);
    auto* optionsHolder = new QWidget;
    auto* optionsColumn = new QVBoxLayout(optionsHolder);
    optionsColumn->setContentsMargins(24, 24, 24, 24);
    optionsColumn->setSpacing(0);
    if (!_compact) {
        optionsColumn->addWidget(label(QStringLiteral("Drucken"), TextStyle::headlineSmall));
        optionsColumn->addSpacing(16);
    }
    optionsColumn->addWidget(buildOptions());
    optionsColumn->addStretch();
    optionsScroll->setWidget(optionsHolder);

    if (_compact) {
        // The options in a box 640 wide, as tall as they are while the window has room; the
        // box scrolls beyond that. (The dialog is a window of its own and may be wider than a
        // narrow main window.)
        optionsScroll->setFixedWidth(640);
        const QWidget* main = mainWindowOf(parentWidget());
        const int room = main ? main->height() - 48 - 72 : 600;
        // For a main window 700 high the room is 580: options 450 high get 450, and options 900
        // high get 580 and scroll. The inner max keeps the upper bound at 200 or more, because
        // std::clamp needs its bounds in order.
        optionsScroll->setMinimumHeight(
            std::clamp(optionsHolder->sizeHint().height(), 200, std::max(200, room)));
        layout->addWidget(optionsScroll, 1);
    } else {
        auto* split = new QHBoxLayout;
        split->setSpacing(0);
        // buildPreview subtracts this 380 and the divider's 1 from the dialog width when it sizes
        // the pages, so the numbers have to change together.
        optionsScroll->setFixedWidth(380);
        split->addWidget(optionsScroll);
        auto* divider = new QFrame;
        divider->setFrameShape(QFrame::VLine);
        divider->setStyleSheet(
            QStringLiteral("color: %1;").arg(AppColors::current().border().name()));
        split->addWidget(divider);
        split->addWidget(buildPreview(), 1);
        layout->addLayout(split, 1);
        auto* line = new QFrame;
        line->setFrameShape(QFrame::HLine);
        line->setStyleSheet(QStringLiteral("color: %1;").arg(AppColors::current().border().name()));
        layout->addWidget(line);
    }
    layout->addWidget(buildActions());
    _root->addWidget(_body);
    // Only now does the layout hold the new body, so the size fits the new content and not the
    // old.
    if (_compact)
        adjustSize();
}

// Creates the controls from the fields and connects them to the setters. They are disabled while a
// job runs. Needs _sheet when there is no _document.
QWidget* PrintDialog::buildOptions() {
    auto* panel = new QWidget;
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    const bool printing = isPrinting();
    const bool hasDrawings = _sheet && !_sheet->drawings.isEmpty();

    column->addWidget(
        label(_document ? _document->heading : _sheet->order.partName, TextStyle::titleSmall));
    column->addWidget(label(_document ? _document->subtitle : _sheet->order.customer,
                            TextStyle::bodySmall, AppColorRole::textSecondary));
    column->addSpacing(16);

    // A finished document is printed as it is: nothing to choose.
    if (!_document) {
        column->addWidget(label(QStringLiteral("Was drucken?"), TextStyle::labelLarge));
        auto* group = new QButtonGroup(panel);
        for (PrintContent content :
             {PrintContent::all, PrintContent::sheet, PrintContent::drawings}) {
            auto* radio = new QRadioButton(printContentLabel(content));
            radio->setChecked(_content == content);
            // Without drawings the sheet is the only choice left, which matches the content that
            // load selects in that case.
            radio->setEnabled(!printing && (hasDrawings || content == PrintContent::sheet));
            group->addButton(radio);
            connect(radio, &QRadioButton::toggled, this, [this, content](bool on) {
                // Choosing another button fires toggled twice, off for the old and on for the new;
                // only the second counts. The change is queued because setContent rebuilds the
                // body, which should wait until this button's signal is done.
                if (on && _content != content)
                    QMetaObject::invokeMethod(
                        this, [this, content] { setContent(content); }, Qt::QueuedConnection);
            });
            column->addWidget(radio);
        }
        if (!hasDrawings)
            column->addWidget(label(QStringLiteral("Beim Teil ist keine PDF-Zeichnung hinterlegt."),
                                    TextStyle::bodySmall, AppColorRole::textMuted));
        column->addSpacing(16);
    }

    if (_printers.isEmpty()) {
        column->addWidget(
            notice(kPrintDisabledIcon, AppColorRole::warning,
                   QStringLiteral("Im System ist kein Drucker eingerichtet. Bitte unter "
                                  "Systemeinstellungen › Drucker einen hinzufügen.")));
    } else {
        column->addWidget(
            label(QStringLiteral("Drucker"), TextStyle::labelMedium, AppColorRole::textSecondary));
        auto* combo = new QComboBox;
        combo->setObjectName(QStringLiteral("printerChoice"));
        // The shown text may carry the A3 suffix, while the item data is the bare name. Selecting
        // and reading back both go by the data, so "Büro (A3)" still sets "Büro".
        for (const PrinterInfo& p : _printers)
            combo->addItem(p.a3 ? p.name + QStringLiteral(" (A3)") : p.name, p.name);
        combo->setCurrentIndex(_printerName ? combo->findData(*_printerName) : -1);
        combo->setEnabled(!printing);
        // activated fires only when the user picks an entry, so setting the index in code does not
        // start another rebuild.
        connect(combo, &QComboBox::activated, this, [this, combo](int index) {
            const QString name = combo->itemData(index).toString();
            QMetaObject::invokeMethod(
                this, [this, name] { setPrinter(name); }, Qt::QueuedConnection);
        });
        column->addWidget(combo);
    }
    column->addSpacing(12);

    auto* copiesRow = new QHBoxLayout;
    copiesRow->addWidget(label(QStringLiteral("Anzahl"), TextStyle::labelLarge));
    copiesRow->addStretch();
    auto* less = new AppButton(QString(), ButtonVariant::icon, kRemoveIcon);
    less->setToolTip(QStringLiteral("Weniger"));
    less->setEnabled(!printing && _copies > 1);
    // _copies is read when the queued call runs, not at the click. Two quick clicks from 5
    // therefore end at 3.
    connect(less, &QPushButton::clicked, this, [this] {
        QMetaObject::invokeMethod(
            this, [this] { setCopies(_copies - 1); }, Qt::QueuedConnection);
    });
    auto* count = label(QString::number(_copies), TextStyle::titleMedium);
    count->setAlignment(Qt::AlignCenter);
    count->setFixedWidth(32);
    auto* more = new AppButton(QString(), ButtonVariant::icon, icons::add);
    more->setToolTip(QStringLiteral("Mehr"));
    more->setEnabled(!printing);
    connect(more, &QPushButton::clicked, this, [this] {
        QMetaObject::invokeMethod(
            this, [this] { setCopies(_copies + 1); }, Qt::QueuedConnection);
    });
    copiesRow->addWidget(less);
    copiesRow->addWidget(count);
    copiesRow->addWidget(more);
    column->addLayout(copiesRow);

    if (_content != PrintContent::sheet && hasDrawings) {
        column->addSpacing(16);
        column->addWidget(label(QStringLiteral("Zeichnungsformat"), TextStyle::labelLarge));
        const bool a3 = printerA3();
        if (!a3) {
            auto* hint = label(
                QStringLiteral(
                    "Dieser Drucker kann kein A3 – A3-Zeichnungen werden auf A4 verkleinert."),
                TextStyle::bodySmall, AppColorRole::textMuted);
            hint->setWordWrap(true);
            column->addWidget(hint);
        }
        // Computed once for all drawings; the loop picks out the pages of each to name the paper
        // they will really go on.
        const QList<PlannedPage> plan = currentPlan();
        for (qsizetype i = 0; i < _sheet->drawings.size(); ++i) {
            column->addSpacing(12);
            auto* name = label(_sheet->drawings[i]->fileName, TextStyle::bodyMedium);
            name->setText(
                name->fontMetrics().elidedText(_sheet->drawings[i]->fileName, Qt::ElideRight, 330));
            column->addWidget(name);
            column->addSpacing(4);
            const QList<DrawingFormat> formats{DrawingFormat::automatic, DrawingFormat::a4,
                                               DrawingFormat::a3};
            QStringList labels;
            for (DrawingFormat format : formats)
                labels.append(drawingFormatLabel(format));
            // The position in formats links the labels, the segments and the value stored by the
            // handler, so all three must follow this one list.
            auto* choice = new SegmentedChoice(labels, int(formats.indexOf(_formats[i])));
            choice->setObjectName(QStringLiteral("drawingFormat"));
            // A3 can be picked only when the chosen printer offers it; automatic and A4 stay
            // available.
            for (int k = 0; k < formats.size(); ++k)
                choice->segment(k)->setEnabled(!printing &&
                                               (formats[k] != DrawingFormat::a3 || a3));
            const int index = int(i);
            connect(choice, &SegmentedChoice::chosen, this, [this, index, formats](int k) {
                const DrawingFormat format = formats[k];
                QMetaObject::invokeMethod(
                    this, [this, index, format] { setFormat(index, format); },
                    Qt::QueuedConnection);
            });
            column->addWidget(choice);
            QStringList papers;
            // Pages belong to a drawing when they share its pointer. Equal labels are listed once:
            // upright pages on A3, A4 and A3 give two entries, in page order.
            for (const PlannedPage& page : plan) {
                if (page.drawing == _sheet->drawings[i]) {
                    const QString text = paperLabel(page.paper, page.landscape);
                    if (!papers.contains(text))
                        papers.append(text);
                }
            }
            column->addWidget(label(QStringLiteral("→ ") + papers.join(QStringLiteral(", ")),
                                    TextStyle::bodySmall, AppColorRole::textMuted));
        }
    }
    if (_error) {
        column->addSpacing(16);
        column->addWidget(notice(icons::errorOutline, AppColorRole::danger, *_error));
    }
    return panel;
}

// Makes one widget per planned page, in print order, without rendering anything. The images are
// asked for when a page first paints, so pages that were not scrolled into view cost no rendering.
QWidget* PrintDialog::buildPreview() {
    const QList<PlannedPage> plan = currentPlan();
    if (plan.isEmpty()) {
        auto* empty = label(QStringLiteral("Nichts zu drucken"), TextStyle::bodyMedium,
                            AppColorRole::textMuted);
        empty->setAlignment(Qt::AlignCenter);
        return empty;
    }
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* list = new QWidget;
    list->setAutoFillBackground(true);
    // Its own role: a widget without one fills with its parent's, and a dialog stands on the
    // raised surface, on which the white pages would not stand out.
    list->setBackgroundRole(QPalette::Window);
    QPalette palette = list->palette();
    palette.setColor(QPalette::Window, AppColors::current().surfaceSunken());
    list->setPalette(palette);
    auto* column = new QVBoxLayout(list);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(24);
    // Pixels per millimetre: an A3 long side fits the width, an A4 long side the height.
    // The preview's width less the scroll bar and the shadow's room on both sides.
    const int availableWidth = std::max(200, width() - 380 - 1 - 16 - 24);
    const int availableHeight = std::max(200, height() - 70);
    // A dialog of 1100 × 780 leaves 679 × 710. The width allows (679 − 48) / 420 = 1.50 and the
    // height (710 − 80) / 297 = 2.12, so the scale is 1.50 and an upright A4 page becomes about
    // 315 × 446 pixels. The floor of 0.2 keeps pages visible in a tiny window.
    const double s =
        std::max(0.2, std::min((availableWidth - 48) / 420.0, (availableHeight - 80) / 297.0));
    for (qsizetype i = 0; i < plan.size(); ++i) {
        const PlannedPage page = plan[i];
        const double shortMm = page.paper == Paper::a3 ? 297 : 210;
        const double longMm = page.paper == Paper::a3 ? 420 : 297;
        const QSizeF box =
            page.landscape ? QSizeF(longMm * s, shortMm * s) : QSizeF(shortMm * s, longMm * s);
        const QString caption = QStringLiteral("Seite %1 · %2 · %3")
                                    .arg(i + 1)
                                    .arg(page.label, paperLabel(page.paper, page.landscape));
        const QString key = previewKey(page);
        QPointer<PrintDialog> self(this);
        // Runs at paint time and looks the image up afresh. The pointer leads into the cache, so
        // it is good for this paint only; a later insert may move the images.
        auto* widget = new PreviewPage(box, caption, [self, key, page]() -> const QImage* {
            if (!self)
                return nullptr;
            auto it = self->_previews.constFind(key);
            if (it != self->_previews.constEnd())
                return &it.value();
            self->requestPreview(page); // started as the page first shows
            return nullptr;
        });
        widget->setObjectName(QStringLiteral("previewPage"));
        column->addWidget(widget, 0, Qt::AlignHCenter);
    }
    column->addStretch();
    scroll->setWidget(list);
    return scroll;
}

// Before loading is done the bar offers only the cancel button; during a job it adds the progress
// text and disables its buttons.
QWidget* PrintDialog::buildActions() {
    auto* bar = new QWidget;
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(8);
    row->addStretch();
    const bool printing = isPrinting();
    if (printing) {
        _progressLabel = label(QString(), TextStyle::bodySmall, AppColorRole::textSecondary);
        // _progress counts the pages already sent, while the text names the one being printed: 0
        // of 6 reads "Seite 1 von 6", and after the last page it stays at 6.
        _progressLabel->setText(QStringLiteral("Seite %1 von %2 wird gedruckt …")
                                    .arg(std::min(_progress->first + 1, _progress->second))
                                    .arg(_progress->second));
        row->addWidget(_progressLabel);
    }
    // The program's own buttons: one height, the symbol 8 px before the label.
    auto* cancel = new AppButton(QStringLiteral("Abbrechen"), ButtonVariant::outlined);
    cancel->setEnabled(!printing);
    connect(cancel, &QPushButton::clicked, this, &PrintDialog::reject);
    row->addWidget(cancel);
    if (isLoaded()) {
        auto* print = new AppButton(QStringLiteral("Drucken"), ButtonVariant::filled,
                                    printing ? kHourglassIcon : kPrintIcon);
        print->setObjectName(QStringLiteral("printButton"));
        print->setDefault(true);
        // The same conditions that startPrinting tests again: no job running, a printer chosen and
        // at least one page.
        print->setEnabled(!printing && _printerName.has_value() && !currentPlan().isEmpty());
        connect(print, &QPushButton::clicked, this, &PrintDialog::startPrinting);
        row->addWidget(print);
    }
    return bar;
}

void PrintDialog::startPrinting() {
    // Taken once for the whole job, so its pages cannot change while it runs.
    const QList<PlannedPage> plan = currentPlan();
    if (plan.isEmpty() || !_printerName || isPrinting())
        return;
    const QString title =
        _document ? _document->title : QStringLiteral("Auftrag ") + _order.partName;
    // Copies are counted as pages: 3 pages in 2 copies make a job of 6.
    const int total = _copies * int(plan.size());
    _error.reset();
    // Set before the rebuild, which reads it for the progress text.
    _progress = std::make_pair(0, total);
    rebuild();

    // The print loop holds its own copies of everything it uses, so closing the dialog cannot
    // free them; it reaches the dialog only through a guarded pointer.
    const std::shared_ptr<const OrderPrinter> printer = _printer;
    const std::shared_ptr<Preferences> preferences = _preferences;
    const QString printerName = *_printerName;
    QPointer<PrintDialog> self(this);
    const std::optional<PrintDocument> document = _document;
    auto pageAt = [printer, plan, document](int i) {
        // The remainder starts the plan over for each copy, so copies come out as complete sets.
        // With 3 pages, i = 4 is the second page of the second copy.
        const PlannedPage& page = plan[i % plan.size()];
        if (document)
            return QtFuture::makeReadyFuture(document->draw(page.pageIndex, 300));
        // A3 has twice the area of A4. At 240 instead of 300 dpi it needs only 2 × 0.64 = 1.28
        // times the pixels of an A4 page.
        return printer->draw(page, page.paper == Paper::a3 ? 240 : 300);
    };
    // Does nothing once the dialog is gone or the job has ended. The label is reached through the
    // member because a rebuild, for example after resizing, replaces it during a job.
    auto onProgress = [self, total](int sent) {
        if (!self || !self->_progress)
            return;
        self->_progress = std::make_pair(sent, total);
        if (self->_progressLabel) {
            self->_progressLabel->setText(QStringLiteral("Seite %1 von %2 wird gedruckt …")
                                              .arg(std::min(sent + 1, total))
                                              .arg(total));
        }
    };
    onUi(_platform->print(printerName, title, total, pageAt, onProgress))
        .then([self, preferences, printerName, total](QFuture<void> done) {
            try {
                // The future is finished already; this call is here to rethrow the failure of the
                // job, if there was one.
                done.waitForFinished();
            } catch (const std::exception& error) {
                if (self) {
                    // Cleared before the rebuild, so the new body shows the error without a
                    // progress text and the user can try again.
                    self->_progress.reset();
                    self->_error =
                        QStringLiteral("Drucken hat nicht geklappt: ") + failureText(error);
                    self->rebuild();
                }
                return;
            }
            // Stored only after success, so a printer that failed does not become the preselected
            // one.
            if (preferences)
                preferences->setString(kPrinterPreference, printerName);
            if (self) {
                self->_progress.reset();
                // Counts the pages over all copies: 3 pages in 2 copies read "6 Seiten". show
                // returns this text to its caller.
                self->_resultMessage = (total == 1 ? QStringLiteral("1 Seite")
                                                   : QStringLiteral("%1 Seiten").arg(total)) +
                                       QStringLiteral(" an „") + printerName +
                                       QStringLiteral("“ geschickt.");
                self->accept();
            }
        });
}

// The cancel button and the Escape key end up here.
void PrintDialog::reject() {
    // While a job runs the dialog stays: the job is finished or fails first.
    if (isPrinting())
        return;
    QDialog::reject();
}

void PrintDialog::closeEvent(QCloseEvent* event) {
    // Closing the window arrives as an event, so it needs the same test; ignoring the event keeps
    // the window open.
    if (isPrinting()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void PrintDialog::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // The page boxes are computed from the dialog's size, so a new size needs a new body. Queued,
    // so that the widgets are not replaced in the middle of the resize. The compact layout has no
    // preview, and since its rebuild adjusts the size itself, it could trigger the next resize.
    if (isLoaded() && !_compact)
        QMetaObject::invokeMethod(
            this, [this] { rebuild(); }, Qt::QueuedConnection);
}

} // namespace tervix
