/*
 * Pins the pure rules of the NC domain with no database or disk involved: which names count as
 * programs, which keys are accepted, how a part is found by its drawing number, and how stored
 * rows become a sorted list. Drawing numbers are looked for in the path and in the head regardless
 * of case and punctuation, and an unclear result assigns no part. Assembling joins records and
 * versions through the program id and then settles which version is current.
 */
#include "features/nc/domain/nc_files.h"
#include "features/nc/domain/nc_matcher.h"
#include "features/nc/domain/nc_program.h"

#include <gtest/gtest.h>

using namespace tervix;

TEST(NcFiles, ProgramNamesByExtensionOrFanucNumber) {
    // A known extension needs a name before it, so .nc alone is refused, and it must come last, as
    // teil.nc.bak shows. Without an extension the whole name has to be an O in either case
    // followed by digits: four digits pass, six do not.
    const struct {
        const char* name;
        bool program;
    } cases[] = {
        {"TEIL.NC", true},      {"welle.gcode", true},   {"a.b.mpf", true},
        {"x.H", true},          {"O1234", true},         {"o12", true},
        {"O0", true},           {"O123456", false},      {"O1234.txt", false},
        {"O1234.bak", false},   {"Programm.txt", false}, {".nc", false},
        {"nc", false},          {"OA123", false},        {"O", false},
        {"teil.nc.bak", false}, {"teil.", false},        {"O12 ", false},
        {"x.GCode", true},      {"x.gcodes", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isNcProgramName(QString::fromUtf8(c.name)), c.program) << c.name;
}

TEST(NcFiles, KeysThatCouldLeaveTheFolderAreRefused) {
    // Dots are judged by whole segments: a segment that is just .. or . is refused, while ..a.nc
    // is an ordinary name. Empty segments are refused too, which rules out a leading, doubled or
    // trailing slash.
    const struct {
        const char* key;
        bool safe;
    } cases[] = {
        {"a.nc", true},     {"sub/dir/a.nc", true}, {"..a.nc", true},   {"a..nc", true},
        {"", false},        {"/etc/passwd", false}, {"../a.nc", false}, {"sub/../../a.nc", false},
        {"./a.nc", false},  {"sub//a.nc", false},   {"sub/", false},    {"a\tb.nc", false},
        {"a\nb.nc", false}, {"a\x7f.nc", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ncKeySegments(QString::fromUtf8(c.key)).has_value(), c.safe) << c.key;
    EXPECT_EQ(ncKeySegments(QStringLiteral("sub/dir/a.nc")),
              QStringList({QStringLiteral("sub"), QStringLiteral("dir"), QStringLiteral("a.nc")}));
    // The message shows the line break as U+FFFD, so a control character in a key cannot split the
    // text.
    EXPECT_EQ(ncUnsafeKeyMessage(QStringLiteral("../x\n.nc")),
              QStringLiteral("„../x\uFFFD.nc“ ist kein zulässiger Pfad im NC-Ordner."));
}

TEST(NcMatcher, MatchKeyKeepsLettersDigitsAndUmlauts) {
    EXPECT_EQ(matchKey(QStringLiteral("Zeichnung 12-345/b")), QStringLiteral("ZEICHNUNG12345B"));
    EXPECT_EQ(matchKey(QStringLiteral("Größe ä_ö.ü")), QStringLiteral("GRÖSSEÄÖÜ"));
    // An accented letter other than an umlaut is dropped, not turned into its base letter: é
    // leaves nothing behind and ß gives SS.
    EXPECT_EQ(matchKey(QStringLiteral("é-ß")), QStringLiteral("SS"));
}

TEST(NcMatcher, MatchPartRules) {
    const MatchablePart short1{QStringLiteral("p-short"), QStringLiteral("A-1")};
    const MatchablePart short2{QStringLiteral("p-123"), QStringLiteral("123")};
    const MatchablePart base{QStringLiteral("p-base"), QStringLiteral("4711-01")};
    // Without the hyphen, 471101 is the start of 4711012, so a path naming the longer number
    // contains both keys.
    const MatchablePart longer{QStringLiteral("p-long"), QStringLiteral("4711-012")};
    // AB100 and CD100 are equally long, so length cannot decide between them.
    const MatchablePart ab{QStringLiteral("p-ab"), QStringLiteral("AB-100")};
    const MatchablePart cd{QStringLiteral("p-cd"), QStringLiteral("CD-100")};
    const MatchablePart folder{QStringLiteral("p-folder"), QStringLiteral("ZN 9988")};

    // The longer key wins when both occur.
    EXPECT_EQ(matchPart({}, {base, longer}, QStringLiteral("4711-012_OP10.nc")),
              std::optional<QString>(QStringLiteral("p-long")));
    // Keys shorter than 4 characters never match.
    EXPECT_EQ(matchPart(QStringLiteral("A-1 123"), {short1, short2}, QStringLiteral("A1_123.nc")),
              std::nullopt);
    // A tie between two parts assigns nothing.
    EXPECT_EQ(matchPart(QStringLiteral("(AB-100 CD-100)"), {ab, cd}, QStringLiteral("x.nc")),
              std::nullopt);
    // The same part listed twice is no tie.
    EXPECT_EQ(matchPart(QStringLiteral("AB 100"), {ab, ab}, QStringLiteral("x.nc")),
              std::optional<QString>(QStringLiteral("p-ab")));
    // A folder name of the path counts.
    EXPECT_EQ(matchPart({}, {folder}, QStringLiteral("zn9988/OP10.nc")),
              std::optional<QString>(QStringLiteral("p-folder")));
    // The head is searched as well.
    EXPECT_EQ(matchPart(QStringLiteral("%\nO1000 (ZEICHNUNG 4711-01)\n"), {base},
                        QStringLiteral("O1000")),
              std::optional<QString>(QStringLiteral("p-base")));
    // A number does not match across the end of the path and the start of the head.
    EXPECT_EQ(matchPart(QStringLiteral("11 rest"), {{QStringLiteral("p"), QStringLiteral("4711")}},
                        QStringLiteral("teil47")),
              std::nullopt);
}

TEST(NcProgram, AssembleGroupsVersionsAndSortsByLowerCasedPath) {
    const QDateTime t1 = QDateTime::fromMSecsSinceEpoch(1000);
    const QDateTime t2 = QDateTime::fromMSecsSinceEpoch(2000);
    const QList<NcProgramRecord> records = {
        {QStringLiteral("p1"),
         QStringLiteral("b/Zwei.nc"),
         {},
         false,
         QStringLiteral("v1"),
         3,
         t1,
         false},
        {QStringLiteral("p2"), QStringLiteral("a.nc"), {}, false, {}, 0, t1, true},
        {QStringLiteral("p3"),
         QStringLiteral("B/eins.nc"),
         {},
         false,
         QStringLiteral("gone"),
         0,
         t1,
         false},
    };
    // The versions of p1 are handed over newest first, the same order in which they are expected
    // back.
    const QList<NcVersionRecord> versions = {
        {QStringLiteral("v2"), QStringLiteral("p1"), QStringLiteral("h2"), 5, t2, t2},
        {QStringLiteral("v1"), QStringLiteral("p1"), QStringLiteral("h1"), 3, t1, t1},
        {QStringLiteral("v3"), QStringLiteral("p3"), QStringLiteral("h3"), 7, t1, t1},
    };
    // Lower-cased, the order is a.nc, b/eins.nc, b/zwei.nc. Compared as written, B/eins.nc would
    // come first, since capitals sort before small letters.
    const QList<NcProgram> programs = assembleNcPrograms(records, versions);
    ASSERT_EQ(programs.size(), 3);
    EXPECT_EQ(programs[0].path, QStringLiteral("a.nc"));
    EXPECT_EQ(programs[1].path, QStringLiteral("B/eins.nc"));
    EXPECT_EQ(programs[2].path, QStringLiteral("b/Zwei.nc"));

    // p2 has neither a stored current id nor a version to fall back on, so callers must expect
    // null here.
    EXPECT_EQ(programs[0].current(), nullptr);
    // The current version is the stored one, not the newest.
    ASSERT_EQ(programs[2].versions.size(), 2);
    EXPECT_EQ(programs[2].versions[0].id, QStringLiteral("v2"));
    EXPECT_EQ(programs[2].current()->id, QStringLiteral("v1"));
    // A current id without its version falls back to the newest.
    EXPECT_EQ(programs[1].current()->id, QStringLiteral("v3"));

    EXPECT_EQ(programs[2].fileName(), QStringLiteral("Zwei.nc"));
    EXPECT_EQ(programs[2].folder(), QStringLiteral("b"));
    EXPECT_EQ(programs[0].folder(), QString());
}
