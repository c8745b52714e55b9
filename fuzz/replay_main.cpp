// Feeds every file of the corpus folders given as arguments to the fuzz target's entry function,
// so the committed corpora run as ordinary tests in the normal build.
//   fuzz_replay_<target> <corpus folder>...

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "Aufruf: %s <Korpus-Ordner>...\n", argv[0]);
        return 2;
    }
    long long inputs = 0;
    for (int i = 1; i < argc; ++i) {
        const QDir corpus(QFile::decodeName(argv[i]));
        for (const QString& name : corpus.entryList(QDir::Files, QDir::Name)) {
            QFile file(corpus.filePath(name));
            if (!file.open(QIODevice::ReadOnly)) {
                std::fprintf(stderr, "%s lässt sich nicht lesen.\n", qPrintable(file.fileName()));
                return 1;
            }
            const QByteArray bytes = file.readAll();
            LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                   std::size_t(bytes.size()));
            ++inputs;
        }
    }
    if (inputs == 0) {
        std::fprintf(stderr, "Der Korpus ist leer.\n");
        return 1;
    }
    std::printf("%lld Eingaben ohne Befund.\n", inputs);
    return 0;
}
