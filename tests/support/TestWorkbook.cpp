/*
 * Builds small spreadsheet packages as zip files through minizip, and reads them back through
 * sheetapp's ZipReader so tests can inspect them. WriteWorkbook turns a BookSpec into sheet,
 * table, shared-strings, workbook and relationship parts, and writes the content-types list last.
 * ReplaceParts copies a package with chosen parts swapped, and WriteEarlyDraftWorkbook uses it on
 * a WriteWorkbook result. The other helpers write raw zips, cut single cells or string items out
 * of part text, manage a temporary folder, and run openpyxl through a shell command to get an
 * independent reading.
 */
#include "TestWorkbook.h"

#include "sheetapp/native/ZipPackage.h"

#include <minizip/zip.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace testing_support {

namespace {

// Default namespace of every generated worksheet, chartsheet, workbook and shared-strings root;
// WriteEarlyDraftWorkbook searches for this exact text.
constexpr const char* kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr const char* kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// Adds one entry deflated at level 6, writing the whole string in one call. It throws only when
// the entry cannot be opened.
void add(zipFile z, const std::string& name, const std::string& data)
{
    zip_fileinfo zi{};
    if (zipOpenNewFileInZip(z, name.c_str(), &zi, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 6) != ZIP_OK)
        throw std::runtime_error("cannot add " + name);
    zipWriteInFileInZip(z, data.data(), static_cast<unsigned>(data.size()));
    zipCloseFileInZip(z);
}

} // namespace

void WriteWorkbook(const std::filesystem::path& path, const BookSpec& spec)
{
    // APPEND_STATUS_CREATE starts a new archive at path rather than appending to an existing one.
    zipFile z = zipOpen(path.c_str(), APPEND_STATUS_CREATE);
    if (!z)
        throw std::runtime_error("cannot create " + path.string());
    // The content-types list grows as each part is added, and its closing </Types> is appended
    // only when it is written at the end.
    std::string types = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                        "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                        "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>";
    std::string sheets, rels;
    // Table numbers run across the whole workbook, not per sheet, so part names stay unique. Two
    // tables on sheet 1 and one on sheet 3 become table1, table2 and table3, with relationship ids
    // rIdT1 to rIdT3.
    int table = 0;
    for (size_t i = 0; i < spec.sheets.size(); ++i) {
        const auto& s = spec.sheets[i];
        // One number n = i + 1 serves as sheetId, relationship id and file name. Chart sheets
        // share the numbering, so [worksheet, chart, worksheet] gives worksheets/sheet1.xml,
        // chartsheets/sheet2.xml and worksheets/sheet3.xml.
        const std::string n = std::to_string(i + 1);
        const bool chart = s.kind == SheetSpec::Chart;
        const std::string part = chart ? "chartsheets/sheet" + n + ".xml" : "worksheets/sheet" + n + ".xml";
        sheets += "<sheet name=\"" + s.name + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
        rels += std::string("<Relationship Id=\"rId") + n + "\" Type=\"" + kRel + (chart ? "/chartsheet" : "/worksheet")
            + "\" Target=\"" + part + "\"/>";
        types += "<Override PartName=\"/xl/" + part + "\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml."
            + (chart ? "chartsheet" : "worksheet") + "+xml\"/>";
        if (chart) {
            add(z, "xl/" + part, std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<chartsheet xmlns=\"") + kMain
                    + "\" xmlns:r=\"" + kRel + "\"><sheetViews><sheetView workbookViewId=\"0\"/></sheetViews></chartsheet>");
            // A chart sheet gets only an empty view, and any tables in its SheetSpec are never
            // written.
            continue;
        }
        std::string tableParts, sheetRels;
        for (const auto& t : s.tables) {
            ++table;
            const std::string tn = std::to_string(table);
            add(z, "xl/tables/table" + tn + ".xml", t);
            types += "<Override PartName=\"/xl/tables/table" + tn + ".xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.table+xml\"/>";
            sheetRels += std::string("<Relationship Id=\"rIdT") + tn + "\" Type=\"" + kRel + "/table\" Target=\"../tables/table" + tn + ".xml\"/>";
            tableParts += "<tablePart r:id=\"rIdT" + tn + "\"/>";
        }
        // The sheet's relationships part exists only when the sheet has at least one table.
        if (!sheetRels.empty())
            add(z, "xl/worksheets/_rels/sheet" + n + ".xml.rels",
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                    + sheetRels + "</Relationships>");
        add(z, "xl/" + part,
            std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<worksheet xmlns=\"") + kMain
                + "\" xmlns:r=\"" + kRel + "\">" + s.beforeSheetData + "<sheetData>" + s.sheetData + "</sheetData>"
                + s.afterSheetData + (tableParts.empty() ? "" : "<tableParts count=\"" + std::to_string(s.tables.size()) + "\">" + tableParts + "</tableParts>")
                + "</worksheet>");
    }
    // The part is written whenever withSharedStrings is set, even with no items, in which case
    // both counts are "0".
    if (spec.withSharedStrings) {
        std::string items;
        for (size_t i = 0; i < spec.sharedStringsRepeated; ++i)
            for (const auto& si : spec.sharedStrings)
                items += si;
        // Both counts equal items times repeats, so 3 items repeated 2 times give count="6" and
        // uniqueCount="6".
        const std::string count = std::to_string(spec.sharedStrings.size() * spec.sharedStringsRepeated);
        add(z, "xl/sharedStrings.xml",
            std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<sst xmlns=\"") + kMain + "\" count=\""
                + count + "\" uniqueCount=\"" + count + "\">" + items + "</sst>");
        // "rIdS" cannot collide with the numeric rId<n> ids of the sheets.
        rels += std::string("<Relationship Id=\"rIdS\" Type=\"") + kRel + "/sharedStrings\" Target=\"sharedStrings.xml\"/>";
        types += "<Override PartName=\"/xl/sharedStrings.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/>";
    }
    add(z, "xl/workbook.xml",
        std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<workbook xmlns=\"") + kMain + "\" xmlns:r=\""
            + kRel + "\"><sheets>" + sheets + "</sheets>" + spec.workbookExtra + "</workbook>");
    add(z, "xl/_rels/workbook.xml.rels",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
            + rels + spec.workbookRelationships + "</Relationships>");
    add(z, "_rels/.rels",
        std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                    "<Relationship Id=\"rId1\" Type=\"") + kRel + "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>");
    // Extra parts go in verbatim. A name equal to a generated part would add a second entry with
    // that name.
    for (const auto& [name, data] : spec.extraParts)
        add(z, name, data);
    // Written last so it holds the overrides gathered from every earlier step plus the caller's
    // extras.
    add(z, "[Content_Types].xml", types + spec.contentTypes + "</Types>");
    zipClose(z, nullptr);
}

void ReplaceParts(const std::filesystem::path& from, const std::filesystem::path& to,
                  const std::map<std::string, std::string>& parts)
{
    sheetapp::native::ZipReader in(from);
    zipFile z = zipOpen(to.c_str(), APPEND_STATUS_CREATE);
    if (!z)
        throw std::runtime_error("cannot create " + to.string());
    // A working copy, so each matched part is used once and whatever remains is known to be new.
    auto left = parts;
    for (const auto& entry : in.entries()) {
        const auto replaced = left.find(entry.name);
        // Every entry is re-deflated by add at level 6, whatever compression it had in the source.
        add(z, entry.name, replaced != left.end() ? replaced->second : in.readAll(entry));
        if (replaced != left.end())
            left.erase(replaced);
    }
    // Parts the source did not have are appended after all copied entries, in the map's sorted
    // name order.
    for (const auto& [name, data] : left)
        add(z, name, data);
    zipClose(z, nullptr);
}

void WriteEarlyDraftWorkbook(const std::filesystem::path& path, const std::string& text)
{
    // The intermediate package sits beside the target under a ".base" suffix and is deleted once
    // the copy is made.
    const std::filesystem::path base = path.string() + ".base";
    BookSpec spec;
    // text is placed into the XML unescaped, so it must already be valid element content.
    spec.sheets.push_back({"S", "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>" + text + "</t></is></c></row>"});
    WriteWorkbook(base, spec);
    const std::string draft = "http://schemas.microsoft.com/office/excel/2006/2";
    std::map<std::string, std::string> parts;
    // sharedStrings.xml is present because BookSpec writes that part by default, even with no
    // items.
    for (const char* part : {"xl/workbook.xml", "xl/worksheets/sheet1.xml", "xl/sharedStrings.xml"}) {
        std::string xml = ReadPart(base, part);
        const std::string main(kMain);
        // Only the first occurrence is swapped, which is the root element's default xmlns. The
        // relationships namespace is left as it is. A part without the main namespace makes find
        // return npos, and replace then throws.
        xml.replace(xml.find(main), main.size(), draft);
        parts[part] = xml;
    }
    ReplaceParts(base, path, parts);
    std::filesystem::remove(base);
}

std::map<std::string, std::string> CellValues(const std::filesystem::path& workbook)
{
    std::string out;
    // The workbook path is wrapped in single quotes for the shell, so it must not itself contain a
    // single quote.
    const int status = RunCommand(std::string("/usr/bin/python3 ") + VELLORAN_TEST_TOOLS + "/cell_values.py '"
                                      + workbook.string() + "'",
                                  &out);
    if (status != 0)
        throw std::runtime_error("openpyxl cannot read " + workbook.string() + ": " + out);
    std::map<std::string, std::string> values;
    size_t start = 0;
    // Each line is split at its first tab into key and value. Lines without a tab are skipped, a
    // final line without a newline is still read, and a repeated key keeps its last value.
    while (start < out.size()) {
        const size_t end = out.find('\n', start);
        const std::string line = out.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const size_t tab = line.find('\t');
        if (tab != std::string::npos)
            values[line.substr(0, tab)] = line.substr(tab + 1);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return values;
}

std::string ReadPart(const std::filesystem::path& path, const std::string& part)
{
    sheetapp::native::ZipReader zip(path);
    const auto* e = zip.find(part);
    // A missing part and an empty part both give an empty string.
    if (!e)
        return {};
    return zip.readAll(*e);
}

ZipParts ReadParts(const std::filesystem::path& path)
{
    sheetapp::native::ZipReader zip(path);
    ZipParts parts;
    for (const auto& e : zip.entries())
        parts.emplace_back(e.name, zip.readAll(e));
    return parts;
}

namespace {

void writeZip(const std::filesystem::path& path, const ZipParts& entries, int method, int level)
{
    zipFile z = zipOpen(path.c_str(), APPEND_STATUS_CREATE);
    if (!z)
        throw std::runtime_error("cannot create " + path.string());
    for (const auto& [name, data] : entries) {
        zip_fileinfo zi{};
        zipOpenNewFileInZip(z, name.c_str(), &zi, nullptr, 0, nullptr, 0, nullptr, method, level);
        zipWriteInFileInZip(z, data.data(), static_cast<unsigned>(data.size()));
        zipCloseFileInZip(z);
    }
    zipClose(z, nullptr);
}

} // namespace

void WriteStoredZip(const std::filesystem::path& path, const ZipParts& entries)
{
    // Method 0 is stored, with no compression, so the level is unused.
    writeZip(path, entries, 0, 0);
}

void WriteDeflatedZip(const std::filesystem::path& path, const ZipParts& entries, int level)
{
    writeZip(path, entries, Z_DEFLATED, level);
}

std::string FileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void WriteBytes(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string CellXml(const std::string& xml, const std::string& ref)
{
    // The closing quote in the key keeps "A1" from matching "A10".
    const std::string key = "<c r=\"" + ref + "\"";
    const auto b = xml.find(key);
    if (b == std::string::npos)
        return {};
    const auto tagEnd = xml.find('>', b);
    // A self-closing cell such as <c r="A1" s="2"/> is returned as that one tag. Otherwise the
    // text runs up to the first "</c>" after the start.
    if (xml[tagEnd - 1] == '/')
        return xml.substr(b, tagEnd + 1 - b);
    const auto e = xml.find("</c>", b);
    return xml.substr(b, e + 4 - b);
}

std::string SharedItem(const std::string& xml, size_t index)
{
    size_t pos = 0;
    for (size_t i = 0;; ++i) {
        // Matches only the bare "<si>" tag. Index 0 is the first item, and an index past the last
        // item gives an empty string.
        pos = xml.find("<si>", pos);
        if (pos == std::string::npos)
            return {};
        const auto end = xml.find("</si>", pos);
        if (i == index)
            return xml.substr(pos, end + 5 - pos);
        pos = end;
    }
}

TempDir::TempDir()
{
    std::random_device rd;
    // Two random_device draws are concatenated into the folder name so that concurrent test runs
    // do not share a folder.
    path_ = std::filesystem::temp_directory_path() / ("velloran-test-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir()
{
    std::error_code ec;
    // Restores owner permissions on the folder itself before removal, so a test that made it
    // read-only is still cleaned up. Errors go to ec, so the destructor never throws.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

std::filesystem::path CorpusFolder()
{
    // The environment variable, when set, overrides the folder derived from the source tree.
    if (const char* env = std::getenv("VELLORAN_CORPUS"))
        return env;
    return std::filesystem::path(VELLORAN_SOURCE_DIR) / ".." / "shared" / "corpus" / "calamine";
}

int RunCommand(const std::string& command, std::string* output)
{
    // Appending 2>&1 sends stderr into the same pipe, so output interleaves both streams.
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return -1;
    std::array<char, 4096> buf;
    std::string out;
    size_t n;
    // Reads until fread returns 0, so the whole output is drained even when the caller does not
    // want it.
    while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0)
        out.append(buf.data(), n);
    const int status = ::pclose(pipe);
    if (output)
        *output = out;
    // Gives -1 when the child did not exit normally, for example when it was killed by a signal,
    // and also when popen failed above.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace testing_support
