#!/usr/bin/python3
"""Prints the ratio of each benchmark that has an aim: min / median over its rounds, the aim and
whether it was met. Reads the JSON files the benchmarks wrote (--benchmark_out)."""

import json
import re
import sys

# (benchmark name pattern, counter stem, "<=" or ">=", aim, what is measured / its baseline).
# Each baseline is the fastest way to do the same work on this machine: a ratio against anything
# slower flatters the row.
AIMS = [
    (r"BM_WatchAllEmission/10000", "ratio", "<=", 2.0, "watchAll at 10k / bare C read"),
    (r"BM_WatchAllEmission/50000", "ratio", "<=", 2.0, "watchAll at 50k / bare C read"),
    (r"BM_WatchAllEdit/10000", "ratio", "<=", 1.0, "one edit at 10k / 16 ms frame"),
    (r"BM_WatchAllEdit/50000", "ratio", "<=", None, "one edit at 50k / 16 ms frame"),
    (r"BM_ProgramListEdit/10000", "ratio", "<=", None, "one edit of 10k NC programs / whole read"),
    (r"BM_MailListEdit/2000", "ratio", "<=", None, "one edit of 2,000 mails / whole read"),
    (r"Seal/100", "ratio", ">=", 0.8,
     "vault storeBlob 100 MiB: OpenSSL EVP ChaCha20-Poly1305 alone, into a faulted buffer / vault"),
    (r"Read/100", "ratio", ">=", 0.8,
     "vault readBlob 100 MiB: OpenSSL EVP ChaCha20-Poly1305 into new bytes / vault"),
    (r"Export/100", "ratio", ">=", 0.8,
     "vault exportBlob 100 MiB: OpenSSL EVP ChaCha20-Poly1305 into a new file / vault"),
    (r"SealToFile/100", "ratio", ">=", None, "sealToFile 100 MiB (no worker): OpenSSL EVP / it"),
    (r"OpenFile/100", "ratio", ">=", None, "openFile 100 MiB (no worker): OpenSSL EVP / it"),
    (r"OpenFileTo/100", "ratio", ">=", None, "openFileTo 100 MiB (no worker): OpenSSL EVP / it"),
    (r"PeakMemory200MiB", "read_peak_x_file", "<=", 1.1, "vault read 200 MiB: peak / file"),
    (r"PeakMemory200MiB", "export_peak_x_piece", "<=", 8, "vault export 200 MiB: peak / piece"),
    (r"FileRange/4/1", "ratio", ">=", 0.5,
     "phone link 100 MiB, 4 MiB ranges, 1 in flight: OpenSSL EVP seal on one thread / link"),
    (r"FileRange/4/4", "ratio", ">=", 0.5,
     "phone link 100 MiB, 4 MiB ranges, 4 in flight: OpenSSL EVP seal on one thread / link"),
    (r"FileRange/1/8", "ratio", ">=", 0.5,
     "phone link 100 MiB, 1 MiB ranges, 8 in flight: OpenSSL EVP seal on one thread / link"),
    (r"NcFirstScan/256", "ratio", ">=", 0.7,
     "NC first scan 256 MiB: read + OpenSSL SHA-256 + EVP seal + fsync per core / scan"),
    (r"FirstSync/200", "ratio", "<=", 2.5,
     "first mail sync, 200 mails / plain OpenSSL TLS client UID FETCH BODY.PEEK[]"),
    (r"FirstSync/2000", "ratio", "<=", 2.5,
     "first mail sync, 2,000 mails / plain OpenSSL TLS client UID FETCH BODY.PEEK[]"),
    (r"BM_OcrPageVsTesseractInProcess", "vs_tesseract", "<=", None,
     "OCR of one A4 page through the channel / Tesseract in process, models loaded once"),
    (r"InboxKeystroke/20000", "frame_per_16ms", "<=", 1.0,
     "key in a search field over the inbox list at 20k mails, real key to end of frame / 16 ms frame"),
    (r"BM_StartToFirstPaint", "ratio", "<=", 2.0, "start to first painted shell / bare Qt, offscreen"),
    (r"BM_StartToFirstPaintUnderX", "ratio", "<=", 2.0, "start to first painted shell / bare Qt, under Xvfb"),
    (r"BM_FirstCardsAtScale", "ratio", "<=", 1.5, "first cards at 50k orders / shell + bare first-screen read"),
    (r"BM_FirstCardsAtScale", "rss_start_mb", "<=", 160,
     "resident MB after the start, 50k orders linked to customers and parts, 20k mails"),
    (r"BM_FirstCardsAtScale", "inbox_added_mb", "<=", 60, "resident MB added by opening the inbox"),
    (r"BM_KeyAndPageKeyAlone", "ratio", "<=", None, "the start's key read and page key alone / bare Qt"),
    (r"BM_UnlockExistingFile", "ratio", "<=", None, "unlocking the database / the library's own key derivation"),
    (r"BM_ClearSearch/10000", "ratio", "<=", 1.0, "clearing the board search at 10k / 16 ms frame"),
    (r"BM_TypingAtScale", "frame_ratio", "<=", 1.0,
     "key in the board search at 50k, real key to end of frame / 16 ms frame"),
    (r"BM_TypingAtScale", "bare_ratio", "<=", None,
     "key in the board search at 50k / the same key in a bare QLineEdit, both real keys to end of frame"),
    (r"BM_TypingAtScale", "first_clear", "<=", 50, "ms of the first clearing of the board search in a start, 50k"),
    (r"BM_TypingAtScale", "inbox_frame_ratio", "<=", 1.0,
     "key in the inbox search at 20k mails, real key to end of frame / 16 ms frame"),
    (r"BM_ScheduleChange/300", "ratio", "<=", 1.0, "one edit on the schedule page, 300 open / 16 ms frame"),
    (r"BM_ScheduleChange/1000", "ratio", "<=", None, "one edit on the schedule page, 1,000 open / 16 ms frame"),
    (r"BackupVsZip/256", "ratio", "<=", 1.5, "backup of 256 MiB sealed files / libzip store + fsync"),
    (r"BackupVsZip/256", "ratio_zip0", "<=", 1.5, "backup of 256 MiB sealed files / zip -0 + fsync"),
]


def main(files):
    rows = []
    for path in files:
        try:
            with open(path, encoding="utf-8") as f:
                data = json.load(f)
        except (OSError, ValueError):
            continue
        for bench in data.get("benchmarks", []):
            name = bench.get("name", "")
            for pattern, stem, op, aim, what in AIMS:
                if not re.fullmatch(pattern + r"(/.*)?", name):
                    continue
                low = bench.get(stem + "_min", bench.get(stem))
                mid = bench.get(stem + "_median", bench.get(stem))
                if low is None:
                    continue
                if aim is None:
                    met = "-"
                elif op == "<=":
                    met = "yes" if mid <= aim else "no"
                else:
                    met = "yes" if mid >= aim else "no"
                aim_text = "-" if aim is None else f"{op} {aim:g}"
                rows.append((what, f"{low:.2f}", f"{mid:.2f}", aim_text, met))
    header = ("path", "min", "median", "aim", "met")
    widths = [max(len(r[i]) for r in rows + [header]) for i in range(len(header))]
    for row in [header] + rows:
        print("  ".join(cell.ljust(widths[i]) for i, cell in enumerate(row)))


if __name__ == "__main__":
    main(sys.argv[1:])
