// Sets files: the line reader, the parsing rules of Load Sets, and lossless round trips.
#include "core/SetsFile.h"
#include "core/TextEncoding.h"
#include "modules/RFTSFSO.h"
#include "support/TestWorkbook.h"

#include <QFile>
#include <gtest/gtest.h>

namespace {

QByteArray ReadBytes(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

void WriteBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
}

TEST(ReadFileLines, LineEnds)
{
    struct Case {
        QByteArray bytes;
        QStringList lines;
    };
    const std::vector<Case> cases = {
        {"", {""}},
        {"\r\n", {""}},
        {"a::b\r\n\r\nc::d\r\n", {"a::b", "", "c::d"}},
        {"a::b\nc::d\n", {"a::b", "c::d"}},
        {"a::b\r\nlast", {"a::b", "last"}},
        {"a\rb\r", {"a", "b"}}, // a lone CR also ends a line
    };
    testing_support::TempDir dir;
    const QString path = QString::fromStdString((dir / "sets.txt").string());
    for (const auto& c : cases) {
        WriteBytes(path, c.bytes);
        EXPECT_EQ(RFTSFSO::ReadFileLines(path), c.lines) << c.bytes.toStdString();
    }
    EXPECT_THROW(RFTSFSO::ReadFileLines(path + QStringLiteral(".missing")), std::runtime_error);
}

TEST(ParseSetsLines, Rules)
{
    struct Case {
        QStringList lines;
        QString separator;
        std::vector<core::Pair> pairs;
    };
    const std::vector<Case> cases = {
        {{"a::b::c", "", "no separator", "x::y"}, "::", {{"a", "b"}, {"x", "y"}}},
        {{"hi,hello"}, ",", {{"hi", "hello"}}},
        {{"hi,hello"}, "::", {}},
        {{"a::b"}, ":", {{"a", ""}}},
        {{"aXb", "axb"}, "x", {{"a", "b"}}},
        {{" a b "}, " ", {{"", "a"}}},
        {{" x :: y "}, "::", {{" x ", " y "}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(core::ParseSetsLines(c.lines, c.separator), c.pairs) << c.lines.join("|").toStdString();
}

TEST(SetsFile, WriterFormatAndEncodings)
{
    testing_support::TempDir dir;
    const QString path = QString::fromStdString((dir / "s.txt").string());
    core::WriteSetsFile(path, {});
    EXPECT_EQ(ReadBytes(path).size(), 0);
    core::WriteSetsFile(path, {{"a", "b"}, {"", "x"}});
    EXPECT_EQ(ReadBytes(path), QByteArray("a::b\r\n::x\r\n"));
    // Every character fits Windows-1252: one byte each.
    core::WriteSetsFile(path, {{QStringLiteral("café"), QStringLiteral("€5")}});
    EXPECT_EQ(ReadBytes(path), QByteArray("caf\xE9::\x80" "5\r\n"));
    // Some do not: UTF-8, without a byte-order mark.
    core::WriteSetsFile(path, {{QStringLiteral("東京"), QStringLiteral("café")}});
    EXPECT_EQ(ReadBytes(path), QStringLiteral("東京::café\r\n").toUtf8());
}

TEST(SetsFile, RoundTripKeepsAnyText)
{
    testing_support::TempDir dir;
    const QString path = QString::fromStdString((dir / "s.txt").string());
    const std::vector<core::Pair> pairs = {
        {QStringLiteral("plain"), QStringLiteral("")},
        {QStringLiteral("ÄÖÜ ß"), QStringLiteral("„quotes“ – €")},
        {QStringLiteral("東京"), QStringLiteral("😀 emoji")},
        {QStringLiteral(" spaces "), QStringLiteral("tab\there")},
    };
    core::WriteSetsFile(path, pairs);
    EXPECT_EQ(core::ParseSetsLines(RFTSFSO::ReadFileLines(path), QStringLiteral("::")), pairs);
}

TEST(TextEncoding, DecodingRule)
{
    EXPECT_EQ(core::decodeFileBytes(QByteArray("\xEF\xBB\xBF" "a::b")), QStringLiteral("a::b"));
    EXPECT_EQ(core::decodeFileBytes(QByteArray("caf\xC3\xA9")), QStringLiteral("café"));
    EXPECT_EQ(core::decodeFileBytes(QByteArray("caf\xE9 \x80")), QStringLiteral("café €"));
    for (int b = 1; b < 256; ++b) {
        const QByteArray one(1, static_cast<char>(b));
        EXPECT_EQ(core::toWindows1252(core::fromWindows1252(one)).value_or(QByteArray()), one) << b;
    }
}

} // namespace
