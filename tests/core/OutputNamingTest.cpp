// Where results go, one table: the run's naming with "/" paths.
#include "core/OutputNaming.h"
#include "support/TestWorkbook.h"

#include <QDir>
#include <gtest/gtest.h>

#include <filesystem>

namespace {

TEST(OutputNaming, Table)
{
    using core::SaveMode;
    testing_support::TempDir tmp;
    const QString data = QString::fromStdString((tmp / "Data").string());
    const QString out = QString::fromStdString((tmp / "Out").string());
    std::filesystem::create_directories(tmp / "Data");
    std::filesystem::create_directories(tmp / "Out");
    const QString src = data + QStringLiteral("/a.xlsx");
    struct Case {
        QString source;
        SaveMode mode;
        QString folder;
        QString expected;
    };
    const std::vector<Case> cases = {
        {src, SaveMode::BesideSource, QStringLiteral("/anything"), data + QStringLiteral("/a_replaced.xlsx")},
        {src, SaveMode::OutputFolder, out, out + QStringLiteral("/a.xlsx")},
        {src, SaveMode::OutputFolder, out + QStringLiteral("/"), out + QStringLiteral("/a.xlsx")},
        {src, SaveMode::OutputFolder, data, data + QStringLiteral("/a_replaced.xlsx")},
        {src, SaveMode::OutputFolder, data.toUpper() + QStringLiteral("/"), data.toUpper() + QStringLiteral("/a_replaced.xlsx")},
        // The source's folder under another spelling is still the source's folder.
        {src, SaveMode::OutputFolder, out + QStringLiteral("/../Data"), out + QStringLiteral("/../Data/a_replaced.xlsx")},
        {data + QStringLiteral("/report.final.xls"), SaveMode::BesideSource, QString(), data + QStringLiteral("/report.final_replaced.xls")},
        {QStringLiteral("//server/share/a.xls"), SaveMode::BesideSource, QString(), QStringLiteral("/server/share/a_replaced.xls")},
        // Neither option selected: beside the source, never over it.
        {src, SaveMode::Unset, out, data + QStringLiteral("/a_replaced.xlsx")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(core::OutputPathFor(c.source, c.mode, c.folder), c.expected)
            << c.source.toStdString() << " into " << c.folder.toStdString();
}

} // namespace
