#pragma once

#include "core/platform/method_channel.h"

#include <QObject>
#include <QString>
#include <QVariantList>
#include <functional>
#include <memory>

class QPrinterInfo;

namespace tervix::host {

// One finished part of a print job, handed to the print system as one job of its own.
struct SpoolRequest {
    QString printer;
    QString title;
    QString filePath;
    QString media; // "A4" or "A3"
};

// Hands finished PDF files to the print system. submit answers the system's job id, 0 on
// failure; cancel withdraws a job that was submitted before.
struct Spooler {
    std::function<int(const SpoolRequest&)> submit;
    std::function<void(const QString& printer, int jobId)> cancel;
};

// The host's side of "app/printer": lists the printers CUPS knows and drives one print job of
// raster pages at a time.
//
// CUPS takes one paper size per job, so the channel's one open job is kept as a series of PDF
// parts, a new part whenever the paper size changes from one page to the next. Each part is
// written by Qt's PDF engine into a private temporary folder; only "end" hands the parts to
// CUPS, in order and with the same title, so an aborted job prints nothing at all.
class PrinterChannel : public QObject {
    Q_OBJECT
public:
    // Installs the handler on channel. Without a spooler the parts go to CUPS.
    explicit PrinterChannel(MethodChannel* channel, QObject* parent = nullptr,
                            Spooler spooler = cupsSpooler());
    ~PrinterChannel() override;

    PrinterChannel(const PrinterChannel&) = delete;
    PrinterChannel& operator=(const PrinterChannel&) = delete;

    static QVariantList listPrinters();
    static bool supportsA3(const QPrinterInfo& printer);
    // Submits through libcups, loaded at run time; the title travels as job data.
    static Spooler cupsSpooler();

    void handleCall(const MethodCall& call, const ChannelResponder& respond);

private:
    struct Job;

    ChannelReply start(const QVariant& arguments);
    ChannelReply page(const QVariant& arguments);
    ChannelReply end();
    void abortJob();

    std::unique_ptr<Job> _job;
    Spooler _spooler;
};

} // namespace tervix::host
