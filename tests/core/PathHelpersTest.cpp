// The path helpers, one table of examples with "/" as the separator.
#include "modules/Main.h"
#include "support/TestWorkbook.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

struct PathCase {
    const char* helper;
    QString input;
    QString expected;
};

QString Apply(const QString& helper, const QString& input)
{
    if (helper == QLatin1String("GetFolderPart")) return Main::GetFolderPart(input);
    if (helper == QLatin1String("GetFileNamePart")) return Main::GetFileNamePart(input);
    if (helper == QLatin1String("RemoveExtension")) return Main::RemoveExtension(input);
    if (helper == QLatin1String("GetExtension")) return Main::GetExtension(input);
    if (helper == QLatin1String("NormalizeSlashes")) return Main::NormalizeSlashes(input);
    return QStringLiteral("?");
}

TEST(PathHelpers, Table)
{
    const std::vector<PathCase> cases = {
        {"GetFolderPart", "/data/a.xlsx", "/data/"},
        {"GetFolderPart", "a.xlsx", ""},
        {"GetFolderPart", "", ""},
        {"GetFileNamePart", "/data/a.xlsx", "a.xlsx"},
        {"GetFileNamePart", "a.xlsx", "a.xlsx"},
        {"GetFileNamePart", "/data/", ""},
        {"RemoveExtension", "/data/a.xlsx", "/data/a"},
        {"RemoveExtension", "/data/noext", "/data/noext"},
        {"RemoveExtension", "/data.old/book", "/data"},
        {"RemoveExtension", "report.final.xls", "report.final"},
        {"RemoveExtension", ".profile", ".profile"},
        {"RemoveExtension", "", ""},
        {"GetExtension", "/data/a.XLSX", "XLSX"},
        {"GetExtension", "/data/book.xlsx", "xlsx"},
        {"GetExtension", "/data.old/book", "old/book"},
        {"GetExtension", "/data/noext", "/data/noext"},
        {"NormalizeSlashes", "/data//a.xlsx", "/data/a.xlsx"},
        {"NormalizeSlashes", "data//sub//a.xlsx", "data/sub/a.xlsx"},
        {"NormalizeSlashes", "a///b", "a//b"},   // three become two
        {"NormalizeSlashes", "a////b", "a//b"},  // four become two
        {"NormalizeSlashes", "//server//share/a.xls", "/server/share/a.xls"}, // a leading run: one "/"
        {"NormalizeSlashes", "///x", "/x"},
        {"NormalizeSlashes", "/x", "/x"},
        {"NormalizeSlashes", "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Apply(QString::fromLatin1(c.helper), c.input), c.expected) << c.helper << "(" << c.input.toStdString() << ")";
}

TEST(PathHelpers, ExistenceTests)
{
    testing_support::TempDir dir;
    const QString folder = QString::fromStdString(dir.path().string());
    const QString file = folder + QStringLiteral("/a.xlsx");
    std::ofstream(file.toStdString()) << "x";
    EXPECT_TRUE(Main::FolderExists(folder));
    EXPECT_FALSE(Main::FolderExists(file));
    EXPECT_FALSE(Main::FolderExists(folder + QStringLiteral("/missing")));
    EXPECT_FALSE(Main::FolderExists(QString()));
    EXPECT_TRUE(Main::PathExists(folder));
    EXPECT_TRUE(Main::PathExists(file));
    EXPECT_FALSE(Main::PathExists(folder + QStringLiteral("/missing")));
}

TEST(ApplicationTitle, CutsAtTheLastBlankUntilItFits)
{
    EXPECT_EQ(Main::TitleFromProductName(QStringLiteral("Velloran")), QStringLiteral("Velloran"));
    const QString thirty(30, QLatin1Char('x'));
    EXPECT_EQ(Main::TitleFromProductName(thirty + QStringLiteral(" Tool")), thirty);
    // Eight words, 49 characters, the last of 8: the first seven words, 40 characters.
    const QString name = QStringLiteral("Alpha Bravo Charlie Delta Echo Fox Golfs Hotelier");
    ASSERT_EQ(name.size(), 49);
    EXPECT_EQ(Main::TitleFromProductName(name), QStringLiteral("Alpha Bravo Charlie Delta Echo Fox Golfs"));
    EXPECT_EQ(Main::TitleFromProductName(name).size(), 40);
}

} // namespace
