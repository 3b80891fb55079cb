/*
 * Table-driven tests for two rules: compareVersions compares digit runs as numbers and other
 * characters by code, and partMatches lets the probe name "unknow" take any package while
 * comparing other names ignoring case.
 */
#include "upgrade/Flashing.h"
#include "upgrade/VersionOrder.h"

#include <QString>

#include <gtest/gtest.h>

#include <string>

TEST(VersionOrder, DigitRunsCompareAsNumbersEverythingElseByCode)
{
    const struct
    {
        const char *a, *b;
        // Only the sign matters: -1, 0 or 1.
        int order;
    } cases[] = {
        {"V1.10", "V1.9", 1},  {"V1.9", "V1.10", -1}, {"V1.9", "V1.9", 0},   {"", "", 0},
        {"", "V1.0", -1},      {"V1.0", "", 1},       {"V1.0", "V1.0.1", -1}, {"V2", "V10", -1},
        {"V1.01", "V1.1", 0},  {"V1.9", "v1.9", -1},  {"V1.9a", "V1.9", 1},   {"V1.9a", "V1.9b", -1},
        {"1.2_beta", "1.2_rc", -1},
        // Runs longer than any machine integer still compare correctly.
        {"V123456789012345678901", "V123456789012345678900", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        const int order = compareVersions(QString::fromLatin1(c.a), QString::fromLatin1(c.b));
        // compareVersions promises only a sign, so the result is folded to -1/0/1 first; "V1.10"
        // against "V1.9" compares 10 with 9 and gives 1.
        EXPECT_EQ(order < 0 ? -1 : order > 0 ? 1 : 0, c.order);
    }
}

TEST(PartMatches, UnknownProbeTakesAnyPackageOtherwiseNamesIgnoreCase)
{
    const struct
    {
        const char *probe, *package;
        // "Unknow" gives false, so only the exact lowercase name matches any package.
        bool match;
    } cases[] = {
        {"QV58Link Mini", "QV58Link Mini", true}, {"QV58Link Mini", "qv58link mini", true},
        {"QV58Link Mini", "QV58Link Max", false}, {"QV58Link Mini", "", false},
        {"unknow", "QV58Link Max", true},         {"unknow", "", true},
        {"Unknow", "QV58Link Max", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.probe) + " / " + c.package);
        EXPECT_EQ(partMatches(QString::fromLatin1(c.probe), QString::fromLatin1(c.package)), c.match);
    }
}
