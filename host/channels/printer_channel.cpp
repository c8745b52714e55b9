/*
 * Collects the pages of one print job as PDF files in a temporary folder and passes them to the
 * spooler only at the end. The application sends start, then any number of page calls, then end or
 * abort; _job holds the state between them and is null when no job is open. Consecutive pages on
 * the same paper share one file, called a part, and a change between A4 and A3 begins a new one.
 * Dropping the Job closes the painter and removes the folder, which is how abort, a new start and
 * the destructor all clean up.
 */
#include "channels/printer_channel.h"

#include "core/platform/channels/printer_channel_protocol.h"
#include "core/product_info.h"
#include "core/view_folder.h"

#include <QByteArray>
#include <QDir>
#include <QImage>
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QTemporaryDir>
#include <QVariantMap>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace tervix::host {

namespace {

using namespace printerChannel;

// The texts are literals with umlauts, hence the conversion from UTF-8.
ChannelReply printerError(const char* message) {
    return ChannelReply::error(kPrinterError, QString::fromUtf8(message));
}

// The few libcups entry points used here, declared by us and looked up at run time: the
// library is part of every CUPS installation, and Qt's own print support loads it anyway.
struct CupsOption {
    // The fields and their order must match cups_option_t of libcups, since an option is passed to
    // the library by pointer.
    char* name;
    char* value;
};
using PrintFileFn = int (*)(const char* printer, const char* filename, const char* title,
                            int optionCount, CupsOption* options);
using CancelJobFn = int (*)(const char* printer, int jobId);

// A pointer stays null when the library or the function is not found, so callers test it before
// use. The handle is not closed, which keeps the functions valid until the process ends.
struct CupsLibrary {
    PrintFileFn printFile = nullptr;
    CancelJobFn cancelJob = nullptr;

    static const CupsLibrary& instance() {
        static const CupsLibrary library = [] {
            CupsLibrary loaded;
            void* handle = dlopen("libcups.so.2", RTLD_NOW | RTLD_LOCAL);
            if (handle) {
                loaded.printFile = reinterpret_cast<PrintFileFn>(dlsym(handle, "cupsPrintFile"));
                loaded.cancelJob = reinterpret_cast<CancelJobFn>(dlsym(handle, "cupsCancelJob"));
            }
            return loaded;
        }();
        return library;
    }
};

// A missing key or a value that is not a bool reads as false.
bool readBool(const QVariantMap& map, QLatin1String key) {
    const QVariant value = map.value(key);
    return value.typeId() == QMetaType::Bool && value.toBool();
}

// Only 32-bit integers are page sizes; anything else counts as missing.
std::optional<qint64> readInt(const QVariantMap& map, QLatin1String key) {
    const QVariant value = map.value(key);
    if (value.typeId() == QMetaType::Int)
        return value.toInt();
    return std::nullopt;
}

} // namespace

// The open job: its printer and title, the finished parts waiting for "end", and the part
// being written.
struct PrinterChannel::Job {
    QString printerName;
    QString title;
    QMarginsF a4Margins;
    QMarginsF a3Margins;
    // Owns the directory with the part files and deletes both when the job goes. Members are
    // destroyed in reverse order, so the painter and the printer are gone before their files are
    // removed.
    std::unique_ptr<QTemporaryDir> folder;
    struct Part {
        QString filePath;
        bool a3 = false;
    };
    std::vector<Part> parts;
    std::unique_ptr<QPrinter> printer;
    QPainter painter;
    // The paper of the part being written; it has meaning only while printer is set.
    bool partA3 = false;

    ~Job() {
        // The painter must end while its printer still exists, so this cannot be left to whoever
        // resets the printer.
        if (painter.isActive())
            painter.end();
    }

    // Closes the part being written; false when its file could not be finished.
    bool closePart() {
        if (!printer)
            return true;
        // The order matters: ending the painter completes the PDF, the state read next shows
        // whether writing failed, and only then may the printer be deleted. With no part open the
        // method has already returned true, so a job without pages closes without error.
        const bool ok = !painter.isActive() || painter.end();
        const bool failed = printer->printerState() == QPrinter::Error;
        printer.reset();
        return ok && !failed;
    }
};

PrinterChannel::PrinterChannel(MethodChannel* channel, QObject* parent, Spooler spooler)
    : QObject(parent), _spooler(std::move(spooler)) {
    channel->setHostHandler(
        [this](const MethodCall& call, ChannelResponder respond) { handleCall(call, respond); });
}

PrinterChannel::~PrinterChannel() {
    abortJob();
}

// Every call is carried out and answered before this returns. An abort succeeds even when no job
// is open.
void PrinterChannel::handleCall(const MethodCall& call, const ChannelResponder& respond) {
    if (call.method == kPrinters)
        respond(ChannelReply::success(listPrinters()));
    else if (call.method == kStart)
        respond(start(call.arguments));
    else if (call.method == kPage)
        respond(page(call.arguments));
    else if (call.method == kEnd)
        respond(end());
    else if (call.method == kAbort) {
        abortJob();
        respond(ChannelReply::success());
    } else
        respond(ChannelReply::notImplemented());
}

QVariantList PrinterChannel::listPrinters() {
    QVariantList result;
    const QString defaultName = QPrinterInfo::defaultPrinterName();
    const QList<QPrinterInfo> printers = QPrinterInfo::availablePrinters();
    for (const QPrinterInfo& printer : printers) {
        QVariantMap entry;
        entry.insert(kNameKey, printer.printerName());
        // Without a default printer the name is empty, and the extra test keeps an entry from
        // matching it.
        entry.insert(kDefaultKey, !defaultName.isEmpty() && printer.printerName() == defaultName);
        entry.insert(kA3Key, supportsA3(printer));
        result.append(entry);
    }
    return result;
}

bool PrinterChannel::supportsA3(const QPrinterInfo& printer) {
    const QList<QPageSize> sizes = printer.supportedPageSizes();
    return std::any_of(sizes.cbegin(), sizes.cend(),
                       [](const QPageSize& size) { return size.id() == QPageSize::A3; });
}

// The returned functions hold no state and look up the library at each call. submit gives the CUPS
// job id, or 0 for a failure, and a missing library counts as one; cancel then does nothing.
Spooler PrinterChannel::cupsSpooler() {
    Spooler spooler;
    spooler.submit = [](const SpoolRequest& request) -> int {
        const CupsLibrary& cups = CupsLibrary::instance();
        if (!cups.printFile)
            return 0;
        const QByteArray printer = request.printer.toUtf8();
        const QByteArray file = QFile::encodeName(request.filePath);
        const QByteArray title = request.title.toUtf8();
        // CUPS takes the option as plain char pointers, so these arrays must stay alive until
        // printFile has returned.
        QByteArray mediaName("media");
        QByteArray media = request.media.toLatin1();
        CupsOption option{mediaName.data(), media.data()};
        return cups.printFile(printer.constData(), file.constData(), title.constData(), 1, &option);
    };
    spooler.cancel = [](const QString& printer, int jobId) {
        const CupsLibrary& cups = CupsLibrary::instance();
        if (cups.cancelJob)
            cups.cancelJob(printer.toUtf8().constData(), jobId);
    };
    return spooler;
}

ChannelReply PrinterChannel::start(const QVariant& arguments) {
    // An open job is dropped before anything is checked, so a start that fails also ends the
    // earlier job. The new job is built in a local variable and stored in _job only after the last
    // check; after a failure, page therefore reports that no job is open.
    abortJob();
    const QVariantMap map =
        arguments.typeId() == QMetaType::QVariantMap ? arguments.toMap() : QVariantMap();
    const QVariant printerValue = map.value(kPrinterArg);
    if (printerValue.typeId() != QMetaType::QString)
        return printerError("Kein Drucker angegeben");
    const QString name = printerValue.toString();
    const QPrinterInfo info = name.isEmpty() ? QPrinterInfo() : QPrinterInfo::printerInfo(name);
    if (info.isNull())
        return printerError("Der Drucker ist nicht erreichbar");

    auto job = std::make_unique<Job>();
    job->printerName = name;
    const QVariant titleValue = map.value(kTitleArg);
    job->title = titleValue.typeId() == QMetaType::QString ? titleValue.toString()
                                                           : QStringLiteral("Auftrag");
    // The printer's own smallest margins on each paper, so the picture lands on the area the
    // printer can mark.
    {
        QPrinter probe(info, QPrinter::HighResolution);
        if (!probe.isValid())
            return printerError("Der Drucker ist nicht erreichbar");
        for (const bool a3 : {false, true}) {
            // The smallest margins belong to a paper size, so the size is set before they are
            // read, once for each paper. They are kept because page writes to a PDF printer, which
            // does not know this device's limits.
            probe.setPageSize(QPageSize(a3 ? QPageSize::A3 : QPageSize::A4));
            const QMarginsF margins = probe.pageLayout().minimumMargins();
            (a3 ? job->a3Margins : job->a4Margins) = margins;
        }
    }
    // The decrypted pages lie in the user's own view folder, which every start empties: a
    // crash in the middle of a job leaves nothing behind for long, and nothing for others.
    try {
        // Either of these calls may throw; the exception becomes an error reply here instead of
        // leaving the channel's handler.
        const QString base = viewFolderFor(ProductInfo::load());
        ensureViewFolder(base);
        // QTemporaryDir replaces the six X with random characters, so each job gets a folder of
        // its own.
        job->folder =
            std::make_unique<QTemporaryDir>(QDir(base).filePath(QStringLiteral("druck-XXXXXX")));
    } catch (const std::exception&) {
        return printerError("Der Druckauftrag ließ sich nicht starten");
    }
    if (!job->folder->isValid())
        return printerError("Der Druckauftrag ließ sich nicht starten");
    _job = std::move(job);
    return ChannelReply::success();
}

ChannelReply PrinterChannel::page(const QVariant& arguments) {
    if (!_job || arguments.typeId() != QMetaType::QVariantMap)
        return printerError("Kein Druckauftrag offen");
    const QVariantMap map = arguments.toMap();
    const QVariant pixelsValue = map.value(kPixelsArg);
    const std::optional<qint64> width = readInt(map, kWidthArg);
    const std::optional<qint64> height = readInt(map, kHeightArg);
    if (pixelsValue.typeId() != QMetaType::QByteArray || !width || !height)
        return ChannelReply::error(kArgsError, QStringLiteral("Seite fehlt"));
    const QByteArray pixels = pixelsValue.toByteArray();
    // Rows are expected without padding, four bytes a pixel: 100 by 50 needs 20000 bytes. Extra
    // bytes at the end are accepted and ignored.
    if (*width < 1 || *height < 1 || qint64(pixels.size()) < *width * *height * 4)
        return ChannelReply::error(kArgsError, QStringLiteral("Seite unvollständig"));
    const bool bgra = readBool(map, kBgraArg);
    const bool a3 = readBool(map, kA3Arg);
    const bool landscape = readBool(map, kLandscapeArg);

    // One copy of the pixels, as opaque 0xffRRGGBB words; the alpha byte is not used.
    QImage image(int(*width), int(*height), QImage::Format_RGB32);
    // QImage is null when it cannot allocate the size asked for, and writing to its lines would
    // then fail.
    if (image.isNull())
        return printerError("Die Seite ließ sich nicht drucken");
    const auto* source = reinterpret_cast<const uchar*>(pixels.constData());
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        const uchar* row = source + qint64(y) * image.width() * 4;
        for (int x = 0; x < image.width(); ++x) {
            const uchar* p = row + qint64(x) * 4;
            // The bytes 10, 20, 30 give red 30, green 20, blue 10 when bgra is set, and red 10,
            // green 20, blue 30 otherwise.
            line[x] = bgra ? qRgb(p[2], p[1], p[0]) : qRgb(p[0], p[1], p[2]);
        }
    }

    Job& job = *_job;
    // The device margins are given both as the margins and as the smallest ones allowed, so the
    // paint area used below is the area this printer can mark.
    const QPageLayout layout(QPageSize(a3 ? QPageSize::A3 : QPageSize::A4),
                             landscape ? QPageLayout::Landscape : QPageLayout::Portrait,
                             a3 ? job.a3Margins : job.a4Margins, QPageLayout::Point,
                             a3 ? job.a3Margins : job.a4Margins);
    // A part holds one paper size because the spooler is told the medium per file. Pages in the
    // order A4, A4, A3, A4 give three parts: teil-1 with two pages, then teil-2 and teil-3 with
    // one each. Turning a page between portrait and landscape does not start a new part.
    if (job.printer && job.partA3 != a3) {
        if (!job.closePart())
            return printerError("Die Seite ließ sich nicht drucken");
    }
    if (!job.printer) {
        const QString file = QDir(job.folder->path())
                                 .filePath(QStringLiteral("teil-%1.pdf").arg(job.parts.size() + 1));
        // Made here with the owner's rights only; the PDF engine keeps them when it writes.
        const int fd = ::open(QFile::encodeName(file).constData(),
                              O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            return printerError("Die Seite ließ sich nicht drucken");
        ::close(fd);
        auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
        printer->setOutputFormat(QPrinter::PdfFormat);
        printer->setOutputFileName(file);
        printer->setDocName(job.title);
        printer->setCreator(QStringLiteral("Tervix"));
        printer->setPageLayout(layout);
        job.printer = std::move(printer);
        job.partA3 = a3;
        // The part is listed before painting begins and taken off again if that fails, so end does
        // not submit a file without a page and the next attempt gets the same number.
        job.parts.push_back({file, a3});
        if (!job.painter.begin(job.printer.get())) {
            job.printer.reset();
            job.parts.pop_back();
            return printerError("Die Seite ließ sich nicht drucken");
        }
    } else {
        // The layout has to be set before newPage, because it applies to the page that newPage
        // begins. The first page of a part does not come this way: starting the painter has
        // already opened it.
        if (!job.printer->setPageLayout(layout) || !job.printer->newPage())
            return printerError("Die Seite ließ sich nicht drucken");
    }

    // Fit the picture into the printable area with its proportions kept, centred.
    const QRectF area = job.printer->pageLayout().paintRectPixels(job.printer->resolution());
    const qint64 pageWidth = qint64(area.width());
    const qint64 pageHeight = qint64(area.height());
    // The smaller ratio makes both sides fit, and small pictures are enlarged too. For an area of
    // 4000 by 6000 and a picture of 1000 by 1000 the ratios are 6 and 4, so it is drawn 4000 by
    // 4000 with left 0 and top 1000. The painter's origin is the corner of the printable area, so
    // the margins are not added again.
    const double scale = std::min(double(pageHeight) / double(image.height()),
                                  double(pageWidth) / double(image.width()));
    const qint64 drawWidth = qint64(double(image.width()) * scale);
    const qint64 drawHeight = qint64(double(image.height()) * scale);
    const qint64 left = (pageWidth - drawWidth) / 2;
    const qint64 top = (pageHeight - drawHeight) / 2;
    job.painter.setRenderHint(QPainter::SmoothPixmapTransform);
    job.painter.drawImage(QRect(int(left), int(top), int(drawWidth), int(drawHeight)), image);
    return ChannelReply::success();
}

ChannelReply PrinterChannel::end() {
    if (!_job)
        return ChannelReply::success();
    // Taking the job out first means that every return below closes it and deletes its folder. A
    // submit function must therefore be done with the file when it returns.
    std::unique_ptr<Job> job = std::move(_job);
    if (!job->closePart())
        return printerError("Der Druckauftrag ließ sich nicht abschließen");
    std::vector<int> submitted;
    for (const Job::Part& part : job->parts) {
        const int id =
            _spooler.submit
                ? _spooler.submit({job->printerName, job->title, part.filePath,
                                   part.a3 ? QStringLiteral("A3") : QStringLiteral("A4")})
                : 0;
        // An id of 0 or less means the part was not accepted, as does a spooler without a submit
        // function. If the first part gets id 41 and the second 0, job 41 is cancelled and the
        // application gets an error.
        if (id <= 0) {
            // Withdraw what was already handed over: a job prints whole or not at all.
            for (const int earlier : submitted) {
                if (_spooler.cancel)
                    _spooler.cancel(job->printerName, earlier);
            }
            return printerError("Der Druckauftrag ließ sich nicht abschließen");
        }
        submitted.push_back(id);
    }
    return ChannelReply::success();
}

void PrinterChannel::abortJob() {
    // Nothing has reached the spooler at this point, since only end submits, so dropping the files
    // is enough. Without an open job this does nothing.
    _job.reset();
}

} // namespace tervix::host
