/*
 * Reads title blocks from drawing PDFs, and also copies out pages, measures them and renders them.
 * PDFium work is queued on the PdfEngine worker with a PdfFile that owns the handles, while
 * ReadRun takes the decisions of a read on the UI thread. A read goes page by page: with enough
 * text, or without a recogniser, the text layer goes to readTitleBlock; otherwise the page is
 * rendered, recognised in the turn that reads best and then parsed. The worker steps of a read
 * share one time budget, and running out of it gives an empty list.
 */
#include "features/drawings/data/pdf_drawing_reader.h"

#include "core/object_continuation.h"
#include "features/drawings/data/pdf_engine.h"
#include "features/drawings/domain/title_block.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QPromise>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

namespace tervix {

namespace {

using Clock = std::chrono::steady_clock;

// A size in pixels for a page of w × h points at scale pixels per point, made smaller where it
// would exceed the longest side or the pixel budget; scale is the one actually used.
struct RenderSize {
    int width = 0;
    int height = 0;
    double scale = 0;
};

// Gives nothing for sizes that are zero, negative, NaN or infinite, and for a page so narrow that
// a side rounds down to no pixel. The negated comparisons matter: NaN fails w > 0, whereas a test
// for w <= 0 would let it through.
std::optional<RenderSize> fitRender(double w, double h, double scale) {
    if (!(w > 0) || !(h > 0) || !(scale > 0) || !std::isfinite(w) || !std::isfinite(h) ||
        !std::isfinite(scale))
        return std::nullopt;
    // The side limit acts linearly: a long side of twice the limit halves the scale.
    const double longSide = std::max(w, h) * scale;
    if (longSide > DrawingReader::kMaxRasterSide)
        scale *= DrawingReader::kMaxRasterSide / longSide;
    const double area = w * scale * h * scale;
    // Pixels grow with the square of the scale, hence the root: an area of four times the budget
    // halves the scale.
    if (area > double(DrawingReader::kMaxRasterPixels))
        scale *= std::sqrt(double(DrawingReader::kMaxRasterPixels) / area);
    // Rounding may still leave a pixel too many; shrink until both limits hold.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const double widthPixels = std::floor(w * scale);
        const double heightPixels = std::floor(h * scale);
        if (widthPixels < 1 || heightPixels < 1)
            return std::nullopt;
        const qint64 width = qint64(widthPixels);
        const qint64 height = qint64(heightPixels);
        // The product is taken in 64 bits and only after the side test has passed. The scale
        // returned is the reduced one, which recognize needs to turn pixels back into points.
        if (std::max(width, height) <= DrawingReader::kMaxRasterSide &&
            width * height <= DrawingReader::kMaxRasterPixels)
            return RenderSize{int(width), int(height), scale};
        // Eight such steps take off less than one percent in total; if that is not enough, there
        // is no size.
        scale *= 0.999;
    }
    return std::nullopt;
}

// timedOut is kept apart from failed because onWorker ends the whole read on it, while a failed
// step is left to that step's own callback.
enum class Outcome { ok, failed, timedOut };

// One open PDF with at most one open page. It lives on the PDF worker: every call, and the
// destructor, must run there.
class PdfFile {
public:
    // Gives null without an API, without bytes, or when PDFium cannot load the document, which
    // includes one that needs a password, as none is passed. The object is made before anything is
    // opened, so its destructor releases the handles on every return. withForms matters only where
    // form fields are to be drawn.
    static std::unique_ptr<PdfFile> open(const pdfium::Api* api, const QByteArray& bytes,
                                         bool withForms) {
        if (!api || bytes.isEmpty())
            return nullptr;
        std::unique_ptr<PdfFile> file(new PdfFile(api, bytes));
        // PDFium reads from the buffer for as long as the document is open: the file keeps its
        // own reference to the bytes.
        file->_document =
            api->loadMemDocument64(file->_bytes.constData(), size_t(file->_bytes.size()), nullptr);
        if (!file->_document)
            return nullptr;
        if (withForms) {
            // PDFium keeps the pointer to _formInfo until the environment is exited, so the struct
            // is a member that lives as long as the handle. Without an environment the document
            // still works, but its form fields are not drawn.
            file->_form = api->initFormFillEnvironment(file->_document, &file->_formInfo);
            // Alpha 0 keeps PDFium's coloured highlight of form fields out of the raster.
            if (file->_form)
                api->formFieldHighlightAlpha(file->_form, 0);
        }
        return file;
    }

    // The order counts: closePage still needs the form environment to announce the closing, and
    // the environment must be gone before its document is closed.
    ~PdfFile() {
        closePage();
        if (_form)
            _api->exitFormFillEnvironment(_form);
        if (_document)
            _api->closeDocument(_document);
    }

    // A copy would close the same PDFium handles a second time.
    PdfFile(const PdfFile&) = delete;
    PdfFile& operator=(const PdfFile&) = delete;

    pdfium::Document document() const { return _document; }
    int pageCount() const { return std::max(0, _api->getPageCount(_document)); }

    // Takes an index from 0 and must have returned true before textCells or render is called. The
    // page before it is closed first, so one PdfFile can serve a whole read. A page with an
    // unusable size stays open until the next load or the destructor.
    bool loadPage(int index) {
        closePage();
        if (index < 0 || index >= pageCount())
            return false;
        _page = _api->loadPage(_document, index);
        if (!_page)
            return false;
        // The counterpart of formOnBeforeClosePage in closePage; the two calls must stay paired.
        if (_form)
            _api->formOnAfterLoadPage(_page, _form);
        _width = double(_api->getPageWidthF(_page));
        _height = double(_api->getPageHeightF(_page));
        return _width > 0 && _height > 0 && std::isfinite(_width) && std::isfinite(_height);
    }

    // The page as it is shown, in points.
    double width() const { return _width; }
    double height() const { return _height; }

    // The words of the page's text layer with their boxes, in points of the page as it is shown
    // (its own rotation applied), y upwards.
    Outcome textCells(const QDeadlineTimer& deadline, QList<TextCell>* cells) const {
        pdfium::TextPage text = _api->textLoadPage(_page);
        if (!text)
            return Outcome::failed;
        // From the page's own space to the shown page: an affine map found from three points
        // mapped at 1/64 point.
        constexpr int kFine = 64;
        // pageToDevice answers in whole pixels, so the page is measured on a grid 64 times finer
        // than points: 595 × 842 points become 38080 × 53888.
        const int sizeX = int(std::lround(_width * kFine));
        const int sizeY = int(std::lround(_height * kFine));
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        // The origin gives the shift, and one point along each axis gives the slopes. The distance
        // of 1000 points spreads the rounding of one pixel over about 64000. On the unrotated 595
        // × 842 page the origin lands at y0 = 53888, so cy is 842, ax is 1 and by is -1; shown
        // then gives 842 - (-y + 842) = y.
        _api->pageToDevice(_page, 0, 0, sizeX, sizeY, 0, 0, 0, &x0, &y0);
        _api->pageToDevice(_page, 0, 0, sizeX, sizeY, 0, 1000, 0, &x1, &y1);
        _api->pageToDevice(_page, 0, 0, sizeX, sizeY, 0, 0, 1000, &x2, &y2);
        const double ax = double(x1 - x0) / (1000.0 * kFine),
                     bx = double(x2 - x0) / (1000.0 * kFine);
        const double ay = double(y1 - y0) / (1000.0 * kFine),
                     by = double(y2 - y0) / (1000.0 * kFine);
        const double cx = double(x0) / kFine, cy = double(y0) / kFine;
        const auto shown = [&](double x, double y) {
            // Device space runs downwards; cells run upwards.
            return std::pair<double, double>(ax * x + bx * y + cx,
                                             _height - (ay * x + by * y + cy));
        };

        QString word;
        double left = 0, bottom = 0, right = 0, top = 0;
        bool hasBox = false;
        // Ends the current word. Several blanks in a row do no harm, as an empty word is not
        // appended.
        const auto flush = [&] {
            if (!word.isEmpty() && hasBox)
                cells->append({word, left, bottom, right, top});
            word.clear();
            hasBox = false;
        };
        const int count = _api->textCountChars(text);
        Outcome outcome = Outcome::ok;
        for (int i = 0; i < count; ++i) {
            // The clock is read at every 256th character, beginning with the first, so a step that
            // starts with no time left stops at once on a page with text.
            if (i % 256 == 0 && deadline.hasExpired()) {
                outcome = Outcome::timedOut;
                break;
            }
            const char32_t code = _api->textGetUnicode(text, i);
            // Control characters, blanks and values beyond Unicode separate words. The test for
            // 0x10000 guards the cast: char16_t would cut a larger code down to an unrelated
            // character.
            if (code <= 0x20 || code > 0x10FFFF ||
                (code < 0x10000 && QChar(char16_t(code)).isSpace())) {
                flush();
                continue;
            }
            pdfium::RectF box{};
            // A character without a box is left out but does not end the word, so the letters
            // around it stay together.
            if (!_api->textGetLooseCharBox(text, i, &box))
                continue;
            // Two opposite corners are enough because a page's own rotation goes in quarter turns.
            // Such a turn can swap left with right or bottom with top, which min and max put back
            // in order.
            const auto [xa, ya] = shown(box.left, box.bottom);
            const auto [xb, yb] = shown(box.right, box.top);
            const double l = std::min(xa, xb), r = std::max(xa, xb);
            const double b = std::min(ya, yb), t = std::max(ya, yb);
            if (!std::isfinite(l) || !std::isfinite(r) || !std::isfinite(b) || !std::isfinite(t))
                continue;
            // fromUcs4 writes a code above 0xFFFF as a surrogate pair, which appending a single
            // QChar could not do.
            word += QString::fromUcs4(&code, 1);
            if (!hasBox) {
                left = l, bottom = b, right = r, top = t;
                hasBox = true;
            } else {
                left = std::min(left, l), bottom = std::min(bottom, b);
                right = std::max(right, r), top = std::max(top, t);
            }
        }
        // The last word has no blank after it. After a timeout this appends a partial word, but
        // nextPage drops the cells of any outcome other than ok.
        flush();
        _api->textClosePage(text);
        return outcome;
    }

    // Renders the open page turned by quarter turns clockwise (on top of its own rotation) into
    // a width × height raster on opaque white, annotations and form fields included. Stops when
    // the deadline passes.
    Outcome render(int turns, const RenderSize& size, const QDeadlineTimer& deadline,
                   QByteArray* pixels) const {
        *pixels = QByteArray(qsizetype(size.width) * size.height * 4, Qt::Uninitialized);
        // PDFium draws straight into our buffer: one raster alive, no copy.
        pdfium::Bitmap bitmap = _api->bitmapCreateEx(size.width, size.height, pdfium::kBitmapBgra,
                                                     pixels->data(), size.width * 4);
        if (!bitmap) {
            *pixels = QByteArray();
            return Outcome::failed;
        }
        // The buffer was allocated uninitialised, so this must come before the page is drawn;
        // parts the page leaves blank keep this white.
        _api->bitmapFillRect(bitmap, 0, 0, size.width, size.height, 0xFFFFFFFFul);
        // PDFium asks this callback during the render whether to pause. A plain function pointer
        // can capture nothing, so the deadline travels in user; the const is cast away only to fit
        // that field, and the callback just reads.
        pdfium::Pause pause;
        pause.user = const_cast<QDeadlineTimer*>(&deadline);
        pause.needToPauseNow = [](pdfium::Pause* self) {
            return static_cast<const QDeadlineTimer*>(self->user)->hasExpired() ? 1 : 0;
        };
        // In C++ the remainder keeps the sign, so the sum is needed to reach 0 to 3: -1 gives -1 +
        // 4 = 3, and 5 gives 1.
        const int rotate = ((turns % 4) + 4) % 4;
        int status = _api->renderPageBitmapStart(bitmap, _page, 0, 0, size.width, size.height,
                                                 rotate, pdfium::kRenderAnnotations, &pause);
        // A pause caused by the deadline also ends this loop and leaves the status at
        // kRenderToBeContinued, which is how the timeout is told from a failure below.
        while (status == pdfium::kRenderToBeContinued && !deadline.hasExpired())
            status = _api->renderPageContinue(_page, &pause);
        // Releases the state of the progressive render and is due whether the render finished or
        // not.
        _api->renderPageClose(_page);
        // Form fields are drawn only on a finished page, as a separate pass on top of it. They
        // need the same size and rotation as the page to land in their places.
        Outcome outcome = Outcome::ok;
        if (status == pdfium::kRenderToBeContinued)
            outcome = Outcome::timedOut;
        else if (status != pdfium::kRenderDone)
            outcome = Outcome::failed;
        else if (_form)
            _api->ffldraw(_form, bitmap, _page, 0, 0, size.width, size.height, rotate,
                          pdfium::kRenderAnnotations);
        // Destroys only PDFium's handle; the pixels belong to the caller's array, which has to
        // stay in place until here.
        _api->bitmapDestroy(bitmap);
        if (outcome != Outcome::ok)
            *pixels = QByteArray();
        return outcome;
    }

private:
    PdfFile(const pdfium::Api* api, QByteArray bytes) : _api(api), _bytes(std::move(bytes)) {}

    // Does nothing without an open page, so loadPage and the destructor can both call it
    // unconditionally.
    void closePage() {
        if (!_page)
            return;
        if (_form)
            _api->formOnBeforeClosePage(_page, _form);
        _api->closePage(_page);
        _page = nullptr;
    }

    const pdfium::Api* _api;
    QByteArray _bytes;
    pdfium::Document _document = nullptr;
    pdfium::FormFillInfo _formInfo;
    pdfium::FormHandle _form = nullptr;
    pdfium::Page _page = nullptr;
    double _width = 0;
    double _height = 0;
};

// What the worker gives back for one step of a read. spentMs is the PDF time it took.
struct StepResult {
    // Failure is the default, so a job that returns early reports it without setting anything.
    Outcome outcome = Outcome::failed;
    qint64 spentMs = 0;
};

struct Opened : StepResult {
    std::shared_ptr<PdfFile> file;
    int pages = 0;
};

struct PageText : StepResult {
    // Set when the text layer has too few words and a recogniser is there; result is then left
    // unfilled.
    bool scan = false;
    double width = 0;
    double height = 0;
    DrawingPage result;
};

struct Rendered : StepResult {
    RasterImage image;
    double scale = 0;
};

// The words of one recognised rendering, in points of the turned page, y upwards.
struct Recognized {
    QList<TextCell> words;
    double width = 0;
    double height = 0;
};

// Quarter turns clockwise: as shown, the two sideways positions, then upside down. On equal scores
// probe keeps the earlier one.
constexpr int kProbeOrder[] = {0, 1, 3, 2};

// One read of a PDF: a chain of steps on the PDF worker and, for scanned pages, calls to the
// text recognition, all continued on the reader's context object on the UI thread. The open
// document stays on the worker between steps and is closed there when the run ends.
class ReadRun : public std::enable_shared_from_this<ReadRun> {
public:
    // Has to be created as a shared pointer, because the steps call shared_from_this to keep the
    // run alive.
    ReadRun(PdfEngine& engine, std::shared_ptr<TextRecognizer> ocr, QObject* context,
            QByteArray pdf, std::chrono::milliseconds timeLimit,
            std::chrono::milliseconds watchdogGrace)
        : _engine(engine), _ocr(std::move(ocr)), _context(context), _pdf(std::move(pdf)),
          _budgetMs(timeLimit.count()), _graceMs(watchdogGrace.count()) {}

    // The future is taken before the first step begins, and open only queues work, so the caller
    // gets it at once.
    QFuture<QList<DrawingPage>> start() {
        _promise.start();
        QFuture<QList<DrawingPage>> future = _promise.future();
        open();
        return future;
    }

private:
    using Next = std::function<void(std::optional<Recognized>)>;

    // Runs job on the worker with what is left of the time, then next on the context.
    template <typename T>
    void onWorker(std::function<T(const pdfium::Api*, const QDeadlineTimer&)> job,
                  std::function<void(T)> next) {
        // The number lets a late answer be recognised as belonging to an older step.
        const int step = ++_step;
        // The budget shrinks from step to step: with 1000 ms and a first step of 300 ms, the
        // second gets 700. It can fall below zero, and the clamp then gives a deadline that has
        // already expired; QDeadlineTimer would take -1 as never expiring.
        const qint64 budget = std::max<qint64>(_budgetMs, 0);
        QFuture<T> future = _engine.run<T>([job, budget](const pdfium::Api* api) {
            QElapsedTimer clock;
            clock.start();
            T result = job(api, QDeadlineTimer(budget));
            // Measured inside the job, so waiting in the worker's queue does not use up the
            // budget. _stepClock starts on the UI thread and does include that wait.
            result.spentMs = clock.elapsed();
            return result;
        });
        _stepAllowedMs = budget + _graceMs;
        _stepClock.start();
        _inStep = true;
        armWatchdog(_stepAllowedMs);
        // This reference holds the run until the answer comes. The next callbacks capture a plain
        // this and depend on it.
        std::shared_ptr<ReadRun> self = shared_from_this();
        onUi(future)
            .then(_context,
                  [self, step, next](QFuture<T> done) {
                      if (self->_done || self->_step != step)
                          return;
                      self->_inStep = false;
                      T result = done.result();
                      self->_budgetMs -= result.spentMs;
                      // The time is charged before this check, and a timeout never reaches next;
                      // callbacks see only ok or failed.
                      if (result.outcome == Outcome::timedOut)
                          return self->finish({});
                      // An exception from parsing or from starting a follow-up step would
                      // otherwise leave the promise unfinished.
                      try {
                          next(std::move(result));
                      } catch (...) {
                          self->finish({});
                      }
                  })
            .onCanceled(_context, [self] { self->finish({}); });
    }

    // A worker step that does not come back in time (a library call that cannot be stopped)
    // ends the read with nothing; the late answer is dropped.
    void armWatchdog(qint64 ms) {
        // One timer serves all steps. Since a step is charged no more than the time that really
        // passed, a timer left from an earlier step does not fire later than the current step's
        // limit, and a second one is not needed.
        if (_watchdogArmed)
            return;
        _watchdogArmed = true;
        // A weak pointer, so that a pending timer does not keep a finished run and its PDF bytes
        // in memory.
        const std::weak_ptr<ReadRun> weak = weak_from_this();
        QTimer::singleShot(std::chrono::milliseconds(std::max<qint64>(ms, 1)), _context, [weak] {
            const std::shared_ptr<ReadRun> self = weak.lock();
            if (!self)
                return;
            self->_watchdogArmed = false;
            // Between steps, for instance while the recognition works, nothing is watched; the
            // next onWorker call arms the timer again.
            if (self->_done || !self->_inStep)
                return;
            // The timer may belong to an earlier step. If the current one is allowed 1000 ms and
            // has run for 600, the watchdog is set again for the remaining 400.
            const qint64 left = self->_stepAllowedMs - self->_stepClock.elapsed();
            if (left <= 0)
                self->finish({});
            else
                self->armWatchdog(left);
        });
    }

    // Several paths can arrive here for one run, such as the watchdog and then a cancelled future;
    // the flag lets only the first one deliver a result.
    void finish(QList<DrawingPage> pages) {
        if (_done)
            return;
        _done = true;
        // Gives up the run's reference to the document. A job still using it holds its own, so the
        // file closes after that job.
        _file.reset();
        _promise.addResult(std::move(pages));
        _promise.finish();
    }

    void open() {
        PdfEngine* engine = &_engine;
        onWorker<Opened>(
            [pdf = _pdf, engine](const pdfium::Api* api, const QDeadlineTimer&) {
                Opened opened;
                std::unique_ptr<PdfFile> file = PdfFile::open(api, pdf, true);
                if (!file)
                    return opened;
                opened.pages = file->pageCount();
                // Whoever lets go of the file last, it is closed on the worker.
                opened.file = std::shared_ptr<PdfFile>(file.release(), [engine](PdfFile* done) {
                    engine->post([done](const pdfium::Api*) { delete done; });
                });
                opened.outcome = Outcome::ok;
                return opened;
            },
            [this](Opened opened) {
                if (opened.outcome != Outcome::ok)
                    return finish({});
                _file = std::move(opened.file);
                // With no pages nextPage finishes right away with an empty list.
                _pages = std::min(opened.pages, DrawingReader::kPagesRead);
                nextPage();
            });
    }

    void nextPage() {
        // _number counts from 1 and is raised before use, so it starts at 0 and the first page is
        // loaded with index 0.
        if (++_number > _pages)
            return finish(_results);
        onWorker<PageText>(
            [file = _file, number = _number, hasOcr = bool(_ocr)](const pdfium::Api*,
                                                                  const QDeadlineTimer& deadline) {
                PageText page;
                if (!file->loadPage(number - 1))
                    return page;
                QList<TextCell> cells;
                page.outcome = file->textCells(deadline, &cells);
                if (page.outcome != Outcome::ok)
                    return page;
                page.width = file->width();
                page.height = file->height();
                // The words are counted before joinWords merges them. Without a recogniser even a
                // sparse text layer is parsed, as there is no other source. readTitleBlock takes
                // the height before the width, here and in the calls below.
                if (cells.size() >= PdfDrawingReader::kTextRouteCells || !hasOcr)
                    page.result = readTitleBlock(joinWords(cells), number, page.height, page.width);
                else
                    page.scan = true;
                return page;
            },
            [this](PageText page) {
                // A page that cannot be loaded or has no readable text page ends the read, and
                // results of earlier pages are dropped with it.
                if (page.outcome != Outcome::ok)
                    return finish({});
                if (!page.scan) {
                    keep(page.result);
                    return nextPage();
                }
                _longSide = std::max(page.width, page.height);
                _pageWidth = page.width;
                _pageHeight = page.height;
                readScan();
            });
    }

    void keep(const DrawingPage& page) {
        if (page.hasAny())
            _results.append(page);
    }

    // A scanned page: the turn of the previous scanned page when it finds labels, else the
    // turn that the small probes read best.
    void readScan() {
        // Pixels per point, held down so that the long side does not pass the raster limit;
        // fitRender then applies the pixel budget as well.
        const double scale =
            std::min(DrawingReader::kMaxRasterSide / _longSide, PdfDrawingReader::kOcrScale);
        if (!_turns)
            return probe(0, -1, 0);
        const int turns = *_turns;
        // Two labels are asked for as proof that the turn fits this page too. Otherwise, or when
        // nothing was recognised, all four turns are probed.
        recognize(turns, scale, [this, turns](std::optional<Recognized> page) {
            if (page && countLabels(page->words) >= 2)
                return conclude(readTitleBlock(page->words, _number, page->height, page->width),
                                turns);
            probe(0, -1, 0);
        });
    }

    // Tries one turn per call and hands the best so far on as arguments, since each recognition
    // answers later. Index 4 means that all turns have been tried.
    void probe(int index, int best, int bestScore) {
        if (index == 4) {
            // A turn becomes best only with a score above 0, so this is a page on which no probe
            // found a word.
            if (best < 0)
                return nextPage();
            // The probes only choose the turn; the title block is read from a new rendering at the
            // reading scale.
            const double scale =
                std::min(DrawingReader::kMaxRasterSide / _longSide, PdfDrawingReader::kOcrScale);
            return recognize(best, scale, [this, best](std::optional<Recognized> page) {
                if (!page)
                    return nextPage();
                conclude(readTitleBlock(page->words, _number, page->height, page->width), best);
            });
        }
        const int turns = kProbeOrder[index];
        recognize(turns, PdfDrawingReader::kProbeSide / _longSide,
                  [this, index, turns, best, bestScore](std::optional<Recognized> page) {
                      // No recognition available: the page gives nothing.
                      if (!page)
                          return nextPage();
                      // Labels come first and words decide between equal counts: 2 labels and 40
                      // words give 2040 and beat 1 label and 300 words with 1300.
                      const int score = countLabels(page->words) * 1000 + int(page->words.size());
                      if (score > bestScore)
                          probe(index + 1, turns, score);
                      else
                          probe(index + 1, best, bestScore);
                  });
    }

    // Accepts a result that has both drawing number and part name. Otherwise the page is
    // recognised once more at kSharperOcrScale, and there is no third attempt.
    void conclude(const DrawingPage& result, int turns) {
        if (result.drawingNumber && result.partName)
            return scanned(result, turns);
        const double scale =
            std::min(DrawingReader::kMaxRasterSide / _longSide, PdfDrawingReader::kSharperOcrScale);
        recognize(turns, scale, [this, result, turns](std::optional<Recognized> page) {
            if (!page)
                return scanned(result, turns);
            const DrawingPage second =
                readTitleBlock(page->words, result.page, page->height, page->width);
            // The second reading only fills gaps; a value found in the first one is kept even if
            // the two differ.
            DrawingPage merged = result;
            if (!merged.drawingNumber)
                merged.drawingNumber = second.drawingNumber;
            if (!merged.partName)
                merged.partName = second.partName;
            if (!merged.material)
                merged.material = second.material;
            scanned(merged, turns);
        });
    }

    // Remembers the turn for the next scanned page, even when this page gave no values.
    void scanned(const DrawingPage& result, int turns) {
        _turns = turns;
        keep(result);
        nextPage();
    }

    // Renders the page turned by quarter turns at scale pixels per point and recognises it.
    void recognize(int turns, double scale, Next next) {
        // An odd number of quarter turns swaps the sides: a page of 842 × 595 points is rendered
        // as 595 × 842.
        const bool odd = turns % 2 != 0;
        const std::optional<RenderSize> size =
            fitRender(odd ? _pageHeight : _pageWidth, odd ? _pageWidth : _pageHeight, scale);
        // Calls next directly, without a worker step, so a caller must be ready for its callback
        // to run before recognize returns.
        if (!size)
            return next(std::nullopt);
        onWorker<Rendered>(
            [file = _file, turns, size = *size](const pdfium::Api*,
                                                const QDeadlineTimer& deadline) {
                Rendered rendered;
                rendered.outcome = file->render(turns, size, deadline, &rendered.image.pixels);
                rendered.image.width = size.width;
                rendered.image.height = size.height;
                rendered.scale = size.scale;
                return rendered;
            },
            [this, next](Rendered rendered) {
                // A failed rendering counts as no recognition and costs only this page or this
                // attempt, not the read.
                if (rendered.outcome != Outcome::ok)
                    return next(std::nullopt);
                // Size and scale are copied out because the answer comes after rendered is gone.
                // The scale is the one fitRender settled on, which can be smaller than the one
                // asked for.
                const int width = rendered.image.width;
                const int height = rendered.image.height;
                const double scale = rendered.scale;
                std::shared_ptr<ReadRun> self = shared_from_this();
                // The raster goes to the recognition without a copy and is let go with its call.
                onUi(_ocr->recognize(std::move(rendered.image.pixels), width, height))
                    .then(_context,
                          [self, next, width, height,
                           scale](QFuture<std::optional<QList<OcrWord>>> done) {
                              // The watchdog is idle here, but the run may have ended through a
                              // cancelled future, and then nothing more may be started.
                              if (self->_done)
                                  return;
                              std::optional<QList<OcrWord>> words;
                              // result rethrows what the recogniser threw, such as the
                              // OcrAnswerError of HostOcr::wordsOf. A malformed answer ends the
                              // read, while a missing one is passed on as nothing.
                              try {
                                  words = done.result();
                              } catch (...) {
                                  return self->finish({});
                              }
                              if (!words)
                                  return next(std::nullopt);
                              // Pixels run downwards from the top, cells upwards in points. With a
                              // height of 1000 and a scale of 2, a word at x 100, y 200, 60 wide
                              // and 20 high gets left 50, bottom (1000 - 200 - 20) / 2 = 390,
                              // right 80 and top 400.
                              QList<TextCell> cells;
                              cells.reserve(words->size());
                              for (const OcrWord& word : *words)
                                  cells.append({word.text, word.x / scale,
                                                (height - word.y - word.h) / scale,
                                                (word.x + word.w) / scale,
                                                (height - word.y) / scale});
                              try {
                                  next(Recognized{joinWords(cells), width / scale, height / scale});
                              } catch (...) {
                                  self->finish({});
                              }
                          })
                    .onCanceled(_context, [self] { self->finish({}); });
            });
    }

    PdfEngine& _engine;
    std::shared_ptr<TextRecognizer> _ocr;
    // Continuations run on the thread of this object and stop when it is destroyed; the run does
    // not own it.
    QObject* _context;
    QByteArray _pdf;
    QPromise<QList<DrawingPage>> _promise;
    bool _done = false;

    // The PDF time left, and the watchdog of the step on the worker.
    qint64 _budgetMs;
    qint64 _graceMs;
    int _step = 0;
    bool _inStep = false;
    bool _watchdogArmed = false;
    // Budget plus grace for the current step. The grace lets a job that stops at its own deadline
    // report back before the watchdog ends the read.
    qint64 _stepAllowedMs = 0;
    QElapsedTimer _stepClock;

    std::shared_ptr<PdfFile> _file;
    int _pages = 0;
    int _number = 0;
    double _pageWidth = 0;
    double _pageHeight = 0;
    double _longSide = 0;
    // Empty until a first scanned page has been concluded, which makes readScan go straight to the
    // probes.
    std::optional<int> _turns;
    QList<DrawingPage> _results;
};

} // namespace

// Gives a null pointer, with which nextPage sends every page down the text route.
const Provider<std::shared_ptr<TextRecognizer>>
    textRecognizerProvider(QStringLiteral("textRecognizerProvider"),
                           [](Ref&) { return std::shared_ptr<TextRecognizer>(); });

const Provider<std::shared_ptr<DrawingReader>> drawingReaderProvider(
    QStringLiteral("drawingReaderProvider"), [](Ref& ref) -> std::shared_ptr<DrawingReader> {
        return std::make_shared<PdfDrawingReader>(PdfEngine::instance(),
                                                  ref.watch(textRecognizerProvider));
    });

// The context object belongs to the thread that creates the reader, and the continuations of a
// read run there, so the reader has to be created on the UI thread.
PdfDrawingReader::PdfDrawingReader(PdfEngine& engine, std::shared_ptr<TextRecognizer> ocr,
                                   std::chrono::milliseconds timeLimit,
                                   std::chrono::milliseconds watchdogGrace)
    : _engine(engine), _ocr(std::move(ocr)), _timeLimit(timeLimit), _watchdogGrace(watchdogGrace),
      _context(std::make_unique<QObject>()) {}

PdfDrawingReader::~PdfDrawingReader() = default;

// Nothing here keeps the run: after return it lives through the references held by its pending
// steps.
QFuture<QList<DrawingPage>> PdfDrawingReader::read(const QByteArray& pdf) const {
    auto run =
        std::make_shared<ReadRun>(_engine, _ocr, _context.get(), pdf, _timeLimit, _watchdogGrace);
    return run->start();
}

// Copies the given pages, counted from 1, into a new PDF. Numbers outside the document are
// skipped, and nothing is returned when none remain or PDFium fails.
QFuture<std::optional<QByteArray>> PdfDrawingReader::extractPages(const QByteArray& pdf,
                                                                  const QList<int>& pages) const {
    return _engine.run<std::optional<QByteArray>>(
        [pdf, pages](const pdfium::Api* api) -> std::optional<QByteArray> {
            const std::unique_ptr<PdfFile> source = PdfFile::open(api, pdf, false);
            if (!source)
                return std::nullopt;
            const int count = source->pageCount();
            // The set sorts and removes duplicates, so the copy follows the document's order, not
            // the caller's: 3, 1, 3, 99 in a PDF of ten pages becomes the range "1,3".
            std::set<int> wanted;
            for (const int page : pages) {
                if (page >= 1 && page <= count)
                    wanted.insert(page);
            }
            if (wanted.empty())
                return std::nullopt;
            QByteArray range;
            for (const int page : wanted) {
                if (!range.isEmpty())
                    range += ',';
                range += QByteArray::number(page);
            }
            pdfium::Document target = api->createNewDocument();
            if (!target)
                return std::nullopt;
            struct Writer : pdfium::FileWrite {
                QByteArray bytes;
            } writer;
            // PDFium hands over the output in blocks, so each is appended; returning 1 reports
            // success and lets the saving go on.
            writer.writeBlock = [](pdfium::FileWrite* self, const void* data, unsigned long size) {
                static_cast<Writer*>(self)->bytes.append(static_cast<const char*>(data),
                                                         qsizetype(size));
                return 1;
            };
            // Saving is tried only after a successful import, and the result is held in a variable
            // so that the target is closed on both outcomes.
            const bool saved = api->importPages(target, source->document(), range.constData(), 0) &&
                               api->saveAsCopy(target, &writer, 0);
            api->closeDocument(target);
            if (!saved || writer.bytes.isEmpty())
                return std::nullopt;
            return writer.bytes;
        });
}

QFuture<QList<PdfPageSize>> PdfDrawingReader::pageSizes(const QByteArray& pdf, int maxPages) const {
    return _engine.run<QList<PdfPageSize>>([pdf, maxPages](const pdfium::Api* api) {
        QList<PdfPageSize> sizes;
        const std::unique_ptr<PdfFile> file = PdfFile::open(api, pdf, false);
        if (!file)
            return sizes;
        // A limit of zero or less gives an empty list, as the loop then does not run.
        const int count = std::min(file->pageCount(), maxPages);
        for (int i = 0; i < count; ++i) {
            pdfium::SizeF size{};
            // One unreadable page empties the whole list, so that a position in the list always
            // matches its page index.
            if (!api->getPageSizeByIndexF(file->document(), i, &size))
                return QList<PdfPageSize>();
            sizes.append({double(size.width), double(size.height)});
        }
        return sizes;
    });
}

// pageIndex counts from 0, unlike the page numbers of extractPages. The form environment is opened
// so that filled-in fields show in the image.
QFuture<std::optional<RasterImage>> PdfDrawingReader::renderPage(const QByteArray& pdf,
                                                                 int pageIndex, double dpi) const {
    const qint64 limit = _timeLimit.count();
    return _engine.run<std::optional<RasterImage>>(
        [pdf, pageIndex, dpi, limit](const pdfium::Api* api) -> std::optional<RasterImage> {
            // Set inside the job, so the wait in the queue does not count but opening the document
            // does.
            const QDeadlineTimer deadline(limit);
            const std::unique_ptr<PdfFile> file = PdfFile::open(api, pdf, true);
            if (!file || !file->loadPage(pageIndex))
                return std::nullopt;
            // A point is 1/72 inch, so 144 dpi gives a scale of 2. Large pages may come out at a
            // lower resolution than asked for, and a dpi of zero or less gives nothing.
            const std::optional<RenderSize> size =
                fitRender(file->width(), file->height(), dpi / 72.0);
            if (!size)
                return std::nullopt;
            RasterImage image;
            if (file->render(0, *size, deadline, &image.pixels) != Outcome::ok)
                return std::nullopt;
            image.width = size->width;
            image.height = size->height;
            return image;
        });
}

} // namespace tervix
