// Scrolling past a long selectable text (a mail's body, a licence): one step of 40 pixels with its
// repaint, and the first frame of a page with the text, for the long text's widget and for a
// selectable label, against the same over a text of two screens in the long text's widget.

#include "design/widgets/app_text.h"
#include "design/widgets/long_text.h"

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <benchmark/benchmark.h>

using namespace tervix;

namespace {

// A mail-like text of about the given size: paragraphs of a few lines with part numbers.
QString longText(int kilobytes) {
    QString text;
    int paragraph = 0;
    while (text.size() < kilobytes * 1024) {
        ++paragraph;
        text +=
            QStringLiteral("> Absatz %1: Bitte fertigen Sie 120 Stück Flansch DN50 nach Zeichnung "
                           "MM-10442-B, Werkstoff 1.4404, Liefertermin KW 3. Die Toleranzen "
                           "laut Zeichnung, Oberflächen Ra 1,6, entgratet und gereinigt.\n\n")
                .arg(paragraph);
    }
    return text;
}

QWidget* selectableLabel(const QString& text) {
    auto* label = new AppText(text, TextStyle::bodyMedium);
    label->setWordWrap(true);
    label->setSelectable(true);
    return label;
}

struct ScrollFixture {
    QScrollArea area;
    explicit ScrollFixture(QWidget* body) {
        auto* page = new QWidget;
        auto* column = new QVBoxLayout(page);
        column->addWidget(body);
        column->addStretch(1);
        area.setWidgetResizable(true);
        area.setWidget(page);
        area.resize(560, 640);
        area.show();
        QApplication::processEvents();
    }
    void step() {
        QScrollBar* bar = area.verticalScrollBar();
        bar->setValue(bar->value() + 40 > bar->maximum() ? 0 : bar->value() + 40);
        area.viewport()->repaint();
    }
};

// Kilobytes of text; the label instead of the long text's widget.
void BM_ScrollText(benchmark::State& state) {
    const QString text = longText(int(state.range(0)));
    ScrollFixture fixture(state.range(1) ? selectableLabel(text) : new LongText(text));
    for (auto _ : state)
        fixture.step();
}

// The first frame of a page with the text: its layout and its paint.
void BM_ShowText(benchmark::State& state) {
    const QString text = longText(int(state.range(0)));
    for (auto _ : state)
        ScrollFixture fixture(state.range(1) ? selectableLabel(text) : new LongText(text));
}

} // namespace

BENCHMARK(BM_ShowText)
    ->ArgNames({"kb", "label"})
    ->Args({4, 0})
    ->Args({130, 0})
    ->Args({130, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScrollText)
    ->ArgNames({"kb", "label"})
    ->Args({4, 0})
    ->Args({40, 0})
    ->Args({130, 0})
    ->Args({40, 1})
    ->Args({130, 1})
    ->Unit(benchmark::kMillisecond);
