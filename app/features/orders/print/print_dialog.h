#pragma once

#include "features/orders/domain/order.h"
#include "features/orders/print/print_model.h"
#include "features/orders/print/printer_platform.h"

#include <QDialog>
#include <QImage>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <functional>
#include <memory>
#include <optional>

class QVBoxLayout;
class QLabel;
class QPushButton;
class QScrollArea;

namespace tervix {

class OrderPrinter;
class Preferences;
class Scope;

// A finished document of A4 portrait pages that is printed as it is (the recovery-code sheet).
struct PrintDocument {
    QString title;    // the job's name
    QString heading;  // the line above the options
    QString subtitle; // the smaller line below it
    int pageCount = 1;
    // Draws the page at the resolution; called on the UI thread.
    std::function<PrinterPage(int page, double dpi)> draw;
};

// The print dialog of one order: what to print, the printer, copies, the paper per drawing and
// a page-by-page preview. The editor's and the board's print actions open it with show(). For a
// finished document it offers the printer, the copies and the preview only.
class PrintDialog : public QDialog {
    Q_OBJECT
public:
    // The dialog for a finished document; exec() it.
    PrintDialog(std::shared_ptr<const PrinterPlatform> platform,
                std::shared_ptr<Preferences> preferences, const PrintDocument& document,
                QWidget* parent = nullptr);

    // Shows the dialog modally over parent and returns when it has closed. The scope is given,
    // not looked up from parent: side panels live outside the widgets that carry the scope.
    // After a successful job it answers the message for the page below, for example
    // "6 Seiten an „Büro“ geschickt."; otherwise none.
    static std::optional<QString> show(QWidget* parent, Scope& scope, const Order& order);
    using QDialog::show;

    PrintDialog(Scope& scope, const Order& order, QWidget* parent = nullptr);
    ~PrintDialog() override;

    // The message after a successful job; none before.
    const std::optional<QString>& resultMessage() const { return _resultMessage; }
    // The printer chosen in the dialog, if any.
    const std::optional<QString>& chosenPrinter() const { return _printerName; }
    bool isPrinting() const { return _progress.has_value(); }
    bool isLoaded() const { return _sheet.has_value() || (_document && _printersLoaded); }
    // What is printed, once collected.
    const std::optional<OrderSheet>& sheet() const { return _sheet; }

    // The options, for the page below and for tests.
    void setContent(PrintContent content);
    void setPrinter(const QString& name);
    void setCopies(int copies);
    void setFormat(int drawing, DrawingFormat format);
    QList<PlannedPage> currentPlan();
    void startPrinting();

    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitToMainWindow(QWidget* parent);
    void load();
    void loadPrinters(const std::function<void()>& then);
    void rebuild();
    QWidget* buildOptions();
    QWidget* buildPreview();
    QWidget* buildActions();
    bool printerA3() const;
    QString previewKey(const PlannedPage& page) const;
    void requestPreview(const PlannedPage& page);
    const QList<std::shared_ptr<const SheetPicture>>& sheetPages(bool drawingsFollow);

    Order _order;
    std::optional<PrintDocument> _document;
    bool _printersLoaded = false;
    std::shared_ptr<const OrderPrinter> _printer;
    std::shared_ptr<const PrinterPlatform> _platform;
    std::shared_ptr<Preferences> _preferences;

    std::optional<OrderSheet> _sheet;
    QList<PrinterInfo> _printers;
    std::optional<QString> _printerName;
    PrintContent _content = PrintContent::all;
    QList<DrawingFormat> _formats;
    int _copies = 1;
    std::optional<QString> _error;
    std::optional<std::pair<int, int>> _progress;
    QMap<bool, QList<std::shared_ptr<const SheetPicture>>> _sheetPages;
    QMap<QString, QImage> _previews;
    QSet<QString> _requested;
    std::optional<QString> _resultMessage;
    bool _compact = false;

    QVBoxLayout* _root = nullptr;
    QWidget* _body = nullptr;
    QLabel* _progressLabel = nullptr;
};

} // namespace tervix
