#pragma once
// Small workbooks written for one test each: the parts a spreadsheet needs and nothing else,
// so a fixture shows exactly the cells a test is about.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace testing_support {

struct SheetSpec {
    std::string name = "Sheet1";
    std::string sheetData;      // the rows: "<row r=\"1\"><c r=\"A1\" .../></row>"
    std::string afterSheetData; // e.g. "<sheetProtection sheet=\"1\"/>"
    std::string beforeSheetData = "<dimension ref=\"A1\"/>";
    enum Kind { Worksheet, Chart } kind = Worksheet;
    std::vector<std::string> tables; // table part XML, linked to this sheet
};

struct BookSpec {
    std::vector<SheetSpec> sheets;
    std::vector<std::string> sharedStrings; // raw "<si>...</si>" items; no part when empty
    size_t sharedStringsRepeated = 1; // the items are written this many times over, in order
    bool withSharedStrings = true;
    std::string workbookExtra; // inside <workbook> after <sheets>
    std::map<std::string, std::string> extraParts; // name -> content, stored as they are
    std::string workbookRelationships; // extra <Relationship> elements of the workbook
    std::string contentTypes;          // extra <Override> elements
};

void WriteWorkbook(const std::filesystem::path& path, const BookSpec& spec);

// A workbook as an early draft of the format wrote it: one sheet holding text in A1, every part in
// the draft's namespace, which is not the format's.
void WriteEarlyDraftWorkbook(const std::filesystem::path& path, const std::string& text);

// Writes a copy of a package with some parts' bytes replaced (or added), in the same order.
void ReplaceParts(const std::filesystem::path& from, const std::filesystem::path& to,
                  const std::map<std::string, std::string>& parts);

// Every cell of every worksheet as openpyxl, an independent reader, reads it: "Sheet!A1" ->
// Python's repr of the value (formulas as stored, "'text'", "3"). Fails the calling test when
// openpyxl cannot read the workbook.
std::map<std::string, std::string> CellValues(const std::filesystem::path& workbook);

// Reads a part of a package (inflated).
std::string ReadPart(const std::filesystem::path& path, const std::string& part);

using ZipParts = std::vector<std::pair<std::string, std::string>>; // name, content
// Every part of a package, in its order, inflated.
ZipParts ReadParts(const std::filesystem::path& path);
// A zip of exactly these entries, stored (not compressed), in this order; names are not checked,
// so a test can write what no sound writer would.
void WriteStoredZip(const std::filesystem::path& path, const ZipParts& entries);
// The same, every entry deflated by zlib at this level (0: deflate's own stored blocks).
void WriteDeflatedZip(const std::filesystem::path& path, const ZipParts& entries, int level);

// The whole file, and a file of exactly these bytes.
std::string FileBytes(const std::filesystem::path& path);
void WriteBytes(const std::filesystem::path& path, const std::string& bytes);
// The "<c r="A1" ...>...</c>" element of a cell, or empty.
std::string CellXml(const std::string& sheetXml, const std::string& ref);
// The n-th "<si>...</si>" of a shared-strings part.
std::string SharedItem(const std::string& sstXml, size_t index);

// A fresh temporary folder, removed when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// The folder of the real-world corpus (../shared/corpus/calamine from the source tree).
std::filesystem::path CorpusFolder();

// Runs a command; returns its exit status and fills output with what it printed.
int RunCommand(const std::string& command, std::string* output = nullptr);

} // namespace testing_support
