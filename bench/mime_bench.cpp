// Parsing fetched mails (parseMail: GMime's parse, then sender, subject, date, text with the HTML
// conversion, and the attachments decoded) against GMime on its own over the same corpus, both
// measured in the same iteration, taking turns which goes first.
//
// The corpus: 200 mails as a job shop gets them: plain text with an HTML alternative, HTML
// only (a newsletter with tables), replies with a quoted history, and every fifth mail with a
// PDF drawing of 200 KiB to 1 MiB in Base64.
//
// Counters: "ratio" = GMime time / parseMail time, where GMime parses each mail and decodes the
// content of every part (what any reader of the parts needs; 1.0 = as fast as that);
// "ratio_structure" = the same against GMime's parse of the structure alone, without decoding.

#include "features/mail/data/mail_parser.h"

#include <QByteArray>
#include <QList>
#include <QRandomGenerator>
#include <benchmark/benchmark.h>
#include <chrono>
#include <gmime/gmime.h>

using namespace tervix;

namespace {

QByteArray wrapped(const QByteArray& base64) {
    QByteArray out;
    out.reserve(base64.size() + base64.size() / 38);
    for (qsizetype i = 0; i < base64.size(); i += 76)
        out += base64.mid(i, 76) + "\r\n";
    return out;
}

QByteArray header(int i, const QByteArray& contentType) {
    return "From: =?UTF-8?Q?M=C3=BCller_GmbH?= <einkauf" + QByteArray::number(i % 17) +
           "@kunde.de>\r\nTo: werkstatt@beispiel.de\r\nSubject: =?ISO-8859-1?Q?Anfrage_Fl=E4nsch_" +
           QByteArray::number(i) + "?=\r\nMessage-ID: <m" + QByteArray::number(i) +
           "@kunde.de>\r\nDate: Mon, 3 Mar 2025 10:15:00 +0100\r\nMIME-Version: 1.0\r\n"
           "Content-Type: " +
           contentType + "\r\n\r\n";
}

QByteArray plainText(int lines) {
    QByteArray text;
    for (int l = 0; l < lines; ++l)
        text += "Sehr geehrte Damen und Herren, bitte fertigen Sie 25 St=FCck Flansch nach "
                "Zeichnung 4711-" +
                QByteArray::number(l) + " aus 1.4301.=20\r\n";
    return text;
}

QByteArray htmlText(int rows) {
    QByteArray html = "<html><head><style>td{padding:4px}</style></head><body><p>Guten Tag,</p>"
                      "<table>";
    for (int r = 0; r < rows; ++r)
        html += "<tr><td>Pos. " + QByteArray::number(r) +
                "</td><td>Welle &Oslash;20 &times; 150</td><td>12&nbsp;St&uuml;ck</td></tr>";
    return html + "</table><p>Mit freundlichen Gr&uuml;&szlig;en<br>Einkauf</p></body></html>\r\n";
}

QList<QByteArray> corpus() {
    QRandomGenerator random(7);
    QList<QByteArray> mails;
    for (int i = 0; i < 200; ++i) {
        QByteArray mail;
        if (i % 5 == 4) {
            QByteArray pdf(200 * 1024 + qsizetype(random.bounded(800 * 1024)), Qt::Uninitialized);
            random.fillRange(reinterpret_cast<quint32*>(pdf.data()), pdf.size() / 4);
            mail = header(i, "multipart/mixed; boundary=\"m\"") +
                   "--m\r\nContent-Type: text/plain; charset=iso-8859-1\r\n"
                   "Content-Transfer-Encoding: quoted-printable\r\n\r\n" +
                   plainText(12) +
                   "--m\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; "
                   "filename*=UTF-8''Zeichnung%20" +
                   QByteArray::number(i) + ".pdf\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                   wrapped(pdf.toBase64()) + "--m--\r\n";
        } else if (i % 5 == 3) {
            mail = header(i, "text/html; charset=utf-8") + htmlText(60);
        } else {
            mail = header(i, "multipart/alternative; boundary=\"a\"") +
                   "--a\r\nContent-Type: text/plain; charset=iso-8859-1\r\n"
                   "Content-Transfer-Encoding: quoted-printable\r\n\r\n" +
                   plainText(20 + i % 40) + "\r\nAm 01.03.2025 um 09:00 schrieb Werkstatt:\r\n" +
                   "> " + plainText(10) + "--a\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" +
                   htmlText(10) + "--a--\r\n";
        }
        mails.append(mail);
    }
    return mails;
}

GMimeMessage* gmimeParse(const QByteArray& raw) {
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(raw.constData(), size_t(raw.size()));
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
    g_object_unref(parser);
    g_object_unref(stream);
    return message;
}

void decodePart(GMimeObject*, GMimeObject* part, gpointer) {
    if (!GMIME_IS_PART(part))
        return;
    GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(part));
    if (!content)
        return;
    GMimeStream* out = g_mime_stream_mem_new();
    g_mime_data_wrapper_write_to_stream(content, out);
    benchmark::DoNotOptimize(g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out))->len);
    g_object_unref(out);
}

double seconds(std::chrono::steady_clock::time_point from) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

void ParseMails(benchmark::State& state) {
    ensureGMime();
    const QList<QByteArray> mails = corpus();
    qint64 bytes = 0;
    for (const QByteArray& mail : mails)
        bytes += mail.size();
    double ours = 0;
    double decoded = 0;
    double structure = 0;
    bool oursFirst = false;
    for (auto _ : state) {
        oursFirst = !oursFirst;
        const auto runOurs = [&] {
            const auto start = std::chrono::steady_clock::now();
            for (const QByteArray& mail : mails) {
                const ParsedMail parsed = parseMail(MimeMessage::parse(mail));
                benchmark::DoNotOptimize(parsed.text.size());
            }
            const double elapsed = seconds(start);
            ours += elapsed;
            state.SetIterationTime(elapsed);
        };
        const auto runGMime = [&] {
            auto start = std::chrono::steady_clock::now();
            for (const QByteArray& mail : mails) {
                GMimeMessage* message = gmimeParse(mail);
                g_mime_message_foreach(message, decodePart, nullptr);
                g_object_unref(message);
            }
            decoded += seconds(start);
            start = std::chrono::steady_clock::now();
            for (const QByteArray& mail : mails)
                g_object_unref(gmimeParse(mail));
            structure += seconds(start);
        };
        if (oursFirst) {
            runOurs();
            runGMime();
        } else {
            runGMime();
            runOurs();
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
    state.counters["ratio"] = decoded / ours;
    state.counters["ratio_structure"] = structure / ours;
}

// One mail of a text/plain part of about range(0) MiB (lines as a job shop writes them).
QByteArray largeTextMail(qsizetype mib) {
    QByteArray mail = "From: a@b.de\r\nSubject: Lang\r\nContent-Type: text/plain; "
                      "charset=utf-8\r\n\r\n";
    const QByteArray line = "Bitte 25 St\xc3\xbc"
                            "ck Flansch nach Zeichnung 4711 aus 1.4301 fertigen.\r\n";
    const qsizetype size = mib * 1024 * 1024;
    mail.reserve(size + line.size());
    while (mail.size() < size)
        mail += line;
    return mail;
}

// A large text read whole: parseMail against the least any reader does with it, GMime's parse
// of the structure and the text made a QString (same iteration, taking turns). "ratio" =
// that / parseMail; it stays the same from 16 to 64 MiB when the reading is linear.
void LargeText(benchmark::State& state) {
    ensureGMime();
    const QByteArray mail = largeTextMail(state.range(0));
    const qsizetype body = mail.indexOf("\r\n\r\n") + 4;
    double ours = 0;
    double least = 0;
    bool oursFirst = false;
    for (auto _ : state) {
        oursFirst = !oursFirst;
        const auto runOurs = [&] {
            const auto start = std::chrono::steady_clock::now();
            const ParsedMail parsed = parseMail(MimeMessage::parse(mail));
            benchmark::DoNotOptimize(parsed.text.size());
            const double elapsed = seconds(start);
            ours += elapsed;
            state.SetIterationTime(elapsed);
        };
        const auto runLeast = [&] {
            const auto start = std::chrono::steady_clock::now();
            GMimeMessage* message = gmimeParse(mail);
            const QString text = QString::fromUtf8(QByteArrayView(mail).sliced(body));
            benchmark::DoNotOptimize(text.size());
            g_object_unref(message);
            least += seconds(start);
        };
        if (oursFirst) {
            runOurs();
            runLeast();
        } else {
            runLeast();
            runOurs();
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * mail.size());
    state.counters["ratio"] = least / ours;
}

// Small mails of a hostile shape: 500,000 empty parts (3.5 MB), 1,000,000 header lines (8 MB),
// 20,000 attachments of two bytes (2.2 MB). "ratio" = counting the mail's lines / parseMail.
QByteArray hostileMail(int kind) {
    QByteArray mail = "From: a@b.de\r\n";
    switch (kind) {
    case 0:
        mail += "Content-Type: multipart/mixed; boundary=b\r\n\r\n";
        for (int i = 0; i < 500'000; ++i)
            mail += "--b\r\n\r\n";
        return mail + "--b--\r\n";
    case 1:
        for (int i = 0; i < 1'000'000; ++i)
            mail += "X-a: b\r\n";
        return mail + "\r\nText\r\n";
    default:
        mail += "Content-Type: multipart/mixed; boundary=b\r\n\r\n";
        for (int i = 0; i < 20'000; ++i)
            mail += "--b\r\nContent-Type: application/octet-stream; name=t" +
                    QByteArray::number(i) + ".bin\r\nContent-Disposition: attachment\r\n\r\nxy\r\n";
        return mail + "--b--\r\n";
    }
}

void HostileMail(benchmark::State& state) {
    ensureGMime();
    const QByteArray mail = hostileMail(int(state.range(0)));
    double ours = 0;
    double lines = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(QByteArrayView(mail).count('\n'));
        lines += seconds(start);
        start = std::chrono::steady_clock::now();
        try {
            const ParsedMail parsed = parseMail(MimeMessage::parse(mail));
            benchmark::DoNotOptimize(parsed.attachments.size());
        } catch (const MailParseException&) {
        }
        const double elapsed = seconds(start);
        ours += elapsed;
        state.SetIterationTime(elapsed);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * mail.size());
    state.counters["ratio"] = lines / ours;
}

} // namespace

BENCHMARK(ParseMails)->UseManualTime()->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(LargeText)
    ->Arg(16)
    ->Arg(64)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(3);
BENCHMARK(HostileMail)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(3);

BENCHMARK_MAIN();
