/*
 * Checks how parseVersionInfo splits one catalogue line into HIC ID, version, description and file
 * name, and how it expands escaped line breaks in the description. It also checks how versionsFor
 * and entriesFor pick one probe model's lines out of a catalogue. The later cases check that the
 * two functions agree position by position, so an index into the version list leads back to the
 * same catalogue line. As the tables show, HIC IDs match regardless of letter case but not
 * regardless of blanks.
 */
#include "TestPrinters.h"

#include "catalogue/VersionInfo.h"

#include <gtest/gtest.h>

TEST(ParseVersionInfo, TakesLinesApartAtTheFirstSeparators)
{
    // Each row traces the splits. The file name is everything before the first ";", untrimmed.
    // Within it, the HIC ID is everything before the first "_", untrimmed, and the version is the
    // rest, trimmed. The description is everything after the first ";", trimmed. For example, "
    // 51563270 _ V2 ;  d  " gives HIC ID " 51563270 ", version "V2", description "d" and file name
    // " 51563270 _ V2 ".
    const struct
    {
        QString line;
        TVersionInfo expected; // HICID, version, descript, fileName
    } cases[] = {
        {R"(51563270_V1.2.0;Faster flashing\r\nNew LED codes)",
            {"51563270", "V1.2.0", "Faster flashing\r\nNew LED codes", "51563270_V1.2.0"}},
        // A space before ";" stays in the file name, so in the package name too.
        {"51563270_V1.2.0 ;notes", {"51563270", "V1.2.0", "notes", "51563270_V1.2.0 "}},
        {"51563270_V1_beta;x;y; z ", {"51563270", "V1_beta", "x;y; z", "51563270_V1_beta"}},
        {" 51563270 _ V2 ;  d  ", {" 51563270 ", "V2", "d", " 51563270 _ V2 "}},
        {"51563270_V3", {"51563270", "V3", "", "51563270_V3"}},
        {"NoUnderscore;text", {"NoUnderscore", "", "text", "NoUnderscore"}},
        {"", {"", "", "", ""}},
        {";only a description", {"", "", "only a description", ""}},
        {"_;", {"", "", "", "_"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        const TVersionInfo info = parseVersionInfo(c.line);
        EXPECT_EQ(info.HICID, c.expected.HICID);
        EXPECT_EQ(info.version, c.expected.version);
        EXPECT_EQ(info.descript, c.expected.descript);
        EXPECT_EQ(info.fileName, c.expected.fileName);
    }
}

TEST(ParseVersionInfo, ExpandsEscapedLineBreaksInTheDescriptionOnly)
{
    // The escape is backslash-r-backslash-n with either letter in either case, and it becomes CR
    // LF only as a whole. A lone \n or \r, a pair with a blank between, and any other backslash
    // sequence stay as written. A backslash before the pair does not protect it: "\\r\n" keeps its
    // first backslash and expands the rest.
    const struct
    {
        QString description;
        QString expected;
    } cases[] = {
        {R"(a\r\nb)", "a\r\nb"},
        {R"(a\R\Nb)", "a\r\nb"},
        {R"(a\r\Nb\R\nc)", "a\r\nb\r\nc"},
        {R"(a\nb)", R"(a\nb)"},
        {R"(a\rb)", R"(a\rb)"},
        {R"(a\r \nb)", R"(a\r \nb)"},
        {R"(\r\n\r\n)", "\r\n\r\n"},
        {R"(\\r\n)", "\\\r\n"},
        {R"(\r\r\n\n)", "\\r\r\n\\n"},
        {R"(\t\x)", R"(\t\x)"},
        // Trimmed before expanding: an escape at the end survives the trim.
        {R"( end\r\n)", "end\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.description.toStdString());
        // Each description follows a version that is itself the same escape. That version must
        // come back unexpanded, which shows that expansion touches the description alone.
        const TVersionInfo info = parseVersionInfo(R"(1_\r\n;)" + c.description);
        EXPECT_EQ(info.descript, c.expected);
        EXPECT_EQ(info.version, R"(\r\n)");
    }
}

class CatalogueLines : public ::testing::Test
{
protected:
    const QStringList lines{
        "51563270_V1.0.0;first", // 0
        "AB12_V9;other probe", // 1
        "51563270_V1.1.0;second", // 2
        "51563270 _V7;space after the HIC ID", // 3
        " 51563270_V8;space before the HIC ID", // 4
        "51563270_V1.1.0;same version again", // 5
        "ab12_V10;other probe, other case", // 6
        "", // 7
        "51563270", // 8: no "_" at all, listed with an empty version
    };
};

TEST_F(CatalogueLines, ListsTheVersionsOfOneProbeModelInFileOrder)
{
    const struct
    {
        QString hicId;
        QStringList versions;
    } cases[] = {
        {"51563270", {"V1.0.0", "V1.1.0", "V1.1.0", ""}},
        {"AB12", {"V9", "V10"}},
        {"aB12", {"V9", "V10"}},
        {"", {""}},
        {"51563270 ", {"V7"}},
        {"5156327", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.hicId.toStdString());
        EXPECT_EQ(versionsFor(c.hicId, lines), c.versions);
    }
}

// Entry n of a probe's list is its n-th line, whole: the list position the
// window shows leads back to that line's own file name and description.
TEST_F(CatalogueLines, EachListPositionLeadsToItsOwnLine)
{
    const struct
    {
        QString hicId;
        QList<int> indexes; // by list position
    } cases[] = {
        {"51563270", {0, 2, 5, 8}},
        {"ab12", {1, 6}},
        {"", {7}},
        {"nothing", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.hicId.toStdString());
        const QList<TVersionInfo> entries = entriesFor(c.hicId, lines);
        // Both lists must have one entry per expected line, or a list position could point to the
        // wrong catalogue line.
        ASSERT_EQ(versionsFor(c.hicId, lines).size(), c.indexes.size());
        ASSERT_EQ(entries.size(), c.indexes.size());
        for (int p = 0; p < c.indexes.size(); ++p) {
            const TVersionInfo expected = parseVersionInfo(lines[c.indexes[p]]);
            EXPECT_EQ(entries[p].fileName, expected.fileName) << "position " << p;
            EXPECT_EQ(entries[p].descript, expected.descript) << "position " << p;
        }
    }
    // The two entries that show "V1.1.0" keep their own descriptions.
    const QList<TVersionInfo> mini = entriesFor("51563270", lines);
    EXPECT_EQ(mini[1].descript, "second");
    EXPECT_EQ(mini[2].descript, "same version again");
    // An empty catalogue gives no entries.
    EXPECT_TRUE(entriesFor("51563270", {}).isEmpty());
}

// On catalogues of every shape, the entries are the list's versions, in its
// order, each the whole of one matching line further down the file than the
// one before.
TEST(CatalogueEntries, EachEntryIsTheNextMatchingLineWhole)
{
    // Every catalogue is checked against every HIC ID, including a blank-padded one and one that
    // nothing matches.
    const struct
    {
        const char *name;
        QStringList lines;
    } catalogues[] = {
        {"empty", {}},
        {"mixed models",
         {"51563270_V1.0.0;first", "AB12_V9;other probe", "51563270_V1.1.0;second\\r\\nline",
          "51563270 _V7;space after", " 51563270_V8;space before", "ab12_V10;other case"}},
        {"duplicates", {"51563270_V1;a", "51563270_V1;b", "51563270_V1;a", "51563270_V1;a"}},
        {"blank lines", {"", "51563270_V1;x", "", ""}},
        {"bad lines",
         {";", "_", "51563270", "51563270;", "51563270_;x", "_51563270_V1;y", "51563270_V2;d;e",
          "51563270_V3 \\R\\N;z", "51563270_V4_beta"}},
    };
    const QString hicIds[] = {"51563270", "AB12", "ab12", "", "51563270 ", "nothing"};
    for (const auto &catalogue : catalogues) {
        for (const QString &hicId : hicIds) {
            SCOPED_TRACE(std::string(catalogue.name) + " / \"" + hicId.toStdString() + "\"");
            const QList<TVersionInfo> entries = entriesFor(hicId, catalogue.lines);
            const QStringList versions = versionsFor(hicId, catalogue.lines);
            ASSERT_EQ(entries.size(), versions.size());
            // The cursor carries over from one entry to the next, so each entry must be found
            // strictly after the line the previous entry came from. Duplicate lines must therefore
            // each be used once, in turn.
            qsizetype line = 0;
            for (int n = 0; n < entries.size(); ++n) {
                EXPECT_EQ(entries[n].version, versions[n]) << "entry " << n;
                EXPECT_EQ(entries[n].HICID.compare(hicId, Qt::CaseInsensitive), 0) << "entry " << n;
                // The next line, from where the last entry's was, that it is the whole of.
                bool found = false;
                while (!found && line < catalogue.lines.size()) {
                    const TVersionInfo candidate = parseVersionInfo(catalogue.lines.at(line++));
                    found = candidate.fileName == entries[n].fileName && candidate.descript == entries[n].descript
                        && candidate.HICID == entries[n].HICID && candidate.version == entries[n].version;
                    if (!found) {
                        // Any line skipped on the way must not match the HIC ID; otherwise
                        // entriesFor left out a line it should have listed.
                        EXPECT_NE(candidate.HICID.compare(hicId, Qt::CaseInsensitive), 0)
                            << "a matching line was passed over before entry " << n;
                    }
                }
                EXPECT_TRUE(found) << "entry " << n << " is no line after the one before";
            }
        }
    }
}

TEST(CatalogueEntries, KeepsFileOrderAndEveryDuplicateLine)
{
    // The V0 entry comes last because it is last in the file, which shows that nothing is sorted.
    // The blank line and the other model's line are passed over, and the duplicate V1 lines are
    // both kept.
    const QStringList lines{"51563270_V1;a", "AB12_V1;other", "51563270_V1;b", "", "51563270_V0;c\\r\\nd"};
    const QList<TVersionInfo> entries = entriesFor("51563270", lines);
    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(entries[0].descript, "a");
    EXPECT_EQ(entries[1].descript, "b");
    EXPECT_EQ(entries[2].descript, "c\r\nd");
    EXPECT_EQ(entries[2].fileName, "51563270_V0");
    EXPECT_TRUE(entriesFor("nothing", lines).isEmpty());
}
