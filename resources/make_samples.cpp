// Writes the sample workbooks of the program folder's Samples: our own small workbooks in which
// the word "test" appears in plain cells, rich text, a formula's text, several sheets and beside
// a chart sheet, so that "Load Sample/Example Files" and "Start Replacing" show the product work.
#include <minizip/zip.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace {

const std::string kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const std::string kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
const std::string kPkgRel = "http://schemas.openxmlformats.org/package/2006/relationships";
const std::string kXmlHead = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

struct Part {
    std::string name, contentType, xml;
};

struct Sheet {
    std::string name;
    std::string rows;     // <row> elements, for a worksheet
    bool chart = false;
};

std::string str(const std::string& ref, const std::string& text)
{
    return "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t xml:space=\"preserve\">" + text + "</t></is></c>";
}
std::string num(const std::string& ref, const std::string& value) { return "<c r=\"" + ref + "\"><v>" + value + "</v></c>"; }
std::string shared(const std::string& ref, int index) { return "<c r=\"" + ref + "\" t=\"s\"><v>" + std::to_string(index) + "</v></c>"; }
std::string row(int r, const std::string& cells) { return "<row r=\"" + std::to_string(r) + "\">" + cells + "</row>"; }

std::string chartXml(const std::string& sheet)
{
    return kXmlHead + "<c:chartSpace xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\" "
        "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" xmlns:r=\"" + kRel + "\">"
        "<c:chart><c:autoTitleDeleted val=\"0\"/><c:plotArea><c:layout/><c:barChart><c:barDir val=\"col\"/>"
        "<c:grouping val=\"clustered\"/><c:varyColors val=\"0\"/><c:ser><c:idx val=\"0\"/><c:order val=\"0\"/>"
        "<c:tx><c:v>Units tested</c:v></c:tx><c:cat><c:strRef><c:f>" + sheet + "!$A$2:$A$5</c:f></c:strRef></c:cat>"
        "<c:val><c:numRef><c:f>" + sheet + "!$B$2:$B$5</c:f></c:numRef></c:val></c:ser><c:axId val=\"1\"/><c:axId val=\"2\"/>"
        "</c:barChart><c:catAx><c:axId val=\"1\"/><c:scaling><c:orientation val=\"minMax\"/></c:scaling><c:delete val=\"0\"/>"
        "<c:axPos val=\"b\"/><c:crossAx val=\"2\"/></c:catAx><c:valAx><c:axId val=\"2\"/><c:scaling><c:orientation val=\"minMax\"/>"
        "</c:scaling><c:delete val=\"0\"/><c:axPos val=\"l\"/><c:crossAx val=\"1\"/></c:valAx></c:plotArea>"
        "<c:plotVisOnly val=\"1\"/></c:chart></c:chartSpace>";
}

std::string drawingXml()
{
    return kXmlHead + "<xdr:wsDr xmlns:xdr=\"http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing\" "
        "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><xdr:absoluteAnchor><xdr:pos x=\"0\" y=\"0\"/>"
        "<xdr:ext cx=\"9000000\" cy=\"6000000\"/><xdr:graphicFrame macro=\"\"><xdr:nvGraphicFramePr><xdr:cNvPr id=\"2\" name=\"Chart 1\"/>"
        "<xdr:cNvGraphicFramePr><a:graphicFrameLocks noGrp=\"1\"/></xdr:cNvGraphicFramePr></xdr:nvGraphicFramePr>"
        "<xdr:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"0\" cy=\"0\"/></xdr:xfrm><a:graphic>"
        "<a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/chart\">"
        "<c:chart xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\" xmlns:r=\"" + kRel + "\" r:id=\"rId1\"/>"
        "</a:graphicData></a:graphic></xdr:graphicFrame><xdr:clientData/></xdr:absoluteAnchor></xdr:wsDr>";
}

std::string rels(const std::vector<std::pair<std::string, std::string>>& typeAndTarget)
{
    std::string out = kXmlHead + "<Relationships xmlns=\"" + kPkgRel + "\">";
    for (size_t i = 0; i < typeAndTarget.size(); ++i)
        out += "<Relationship Id=\"rId" + std::to_string(i + 1) + "\" Type=\"" + typeAndTarget[i].first + "\" Target=\""
            + typeAndTarget[i].second + "\"/>";
    return out + "</Relationships>";
}

bool writeBook(const std::filesystem::path& path, const std::vector<Sheet>& sheets,
               const std::vector<std::string>& sharedStrings, bool macroEnabled)
{
    std::vector<Part> parts;
    std::string sheetList, chartSource;
    std::vector<std::pair<std::string, std::string>> bookRels;
    int worksheets = 0, charts = 0;
    for (const auto& s : sheets) {
        if (!s.chart) {
            chartSource = chartSource.empty() ? s.name : chartSource;
            const std::string n = std::to_string(++worksheets);
            parts.push_back({"xl/worksheets/sheet" + n + ".xml", "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml",
                             kXmlHead + "<worksheet xmlns=\"" + kMain + "\" xmlns:r=\"" + kRel + "\"><sheetData>" + s.rows
                                 + "</sheetData></worksheet>"});
            bookRels.emplace_back(kRel + "/worksheet", "worksheets/sheet" + n + ".xml");
        } else {
            const std::string n = std::to_string(++charts);
            parts.push_back({"xl/chartsheets/sheet" + n + ".xml", "application/vnd.openxmlformats-officedocument.spreadsheetml.chartsheet+xml",
                             kXmlHead + "<chartsheet xmlns=\"" + kMain + "\" xmlns:r=\"" + kRel + "\"><sheetViews>"
                                 "<sheetView workbookViewId=\"0\" zoomToFit=\"1\"/></sheetViews><drawing r:id=\"rId1\"/></chartsheet>"});
            parts.push_back({"xl/chartsheets/_rels/sheet" + n + ".xml.rels", "", rels({{kRel + "/drawing", "../drawings/drawing" + n + ".xml"}})});
            parts.push_back({"xl/drawings/drawing" + n + ".xml", "application/vnd.openxmlformats-officedocument.drawing+xml", drawingXml()});
            parts.push_back({"xl/drawings/_rels/drawing" + n + ".xml.rels", "", rels({{kRel + "/chart", "../charts/chart" + n + ".xml"}})});
            parts.push_back({"xl/charts/chart" + n + ".xml", "application/vnd.openxmlformats-officedocument.drawingml.chart+xml",
                             chartXml(chartSource)});
            bookRels.emplace_back(kRel + "/chartsheet", "chartsheets/sheet" + n + ".xml");
        }
        sheetList += "<sheet name=\"" + s.name + "\" sheetId=\"" + std::to_string(bookRels.size()) + "\" r:id=\"rId"
            + std::to_string(bookRels.size()) + "\"/>";
    }
    std::string items;
    for (const auto& si : sharedStrings)
        items += si;
    parts.push_back({"xl/sharedStrings.xml", "application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml",
                     kXmlHead + "<sst xmlns=\"" + kMain + "\" uniqueCount=\"" + std::to_string(sharedStrings.size()) + "\">" + items + "</sst>"});
    bookRels.emplace_back(kRel + "/sharedStrings", "sharedStrings.xml");
    parts.push_back({"xl/styles.xml", "application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml",
                     kXmlHead + "<styleSheet xmlns=\"" + kMain + "\"><fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font></fonts>"
                         "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill><fill><patternFill patternType=\"gray125\"/></fill></fills>"
                         "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
                         "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>"
                         "<cellXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/></cellXfs>"
                         "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles></styleSheet>"});
    bookRels.emplace_back(kRel + "/styles", "styles.xml");
    parts.push_back({"xl/workbook.xml",
                     macroEnabled ? "application/vnd.ms-excel.sheet.macroEnabled.main+xml"
                                  : "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml",
                     kXmlHead + "<workbook xmlns=\"" + kMain + "\" xmlns:r=\"" + kRel + "\"><sheets>" + sheetList + "</sheets></workbook>"});
    parts.push_back({"xl/_rels/workbook.xml.rels", "", rels(bookRels)});
    parts.push_back({"_rels/.rels", "", rels({{kRel + "/officeDocument", "xl/workbook.xml"}})});

    std::string types = kXmlHead + "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>";
    for (const auto& p : parts)
        if (!p.contentType.empty())
            types += "<Override PartName=\"/" + p.name + "\" ContentType=\"" + p.contentType + "\"/>";
    types += "</Types>";
    parts.insert(parts.begin(), Part{"[Content_Types].xml", "", types});

    zipFile z = zipOpen(path.c_str(), APPEND_STATUS_CREATE);
    if (!z)
        return false;
    for (const auto& p : parts) {
        zip_fileinfo zi{};
        zi.dosDate = 0x5A210000; // a fixed date keeps the files identical from build to build
        if (zipOpenNewFileInZip(z, p.name.c_str(), &zi, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 6) != ZIP_OK)
            return false;
        zipWriteInFileInZip(z, p.xml.data(), static_cast<unsigned>(p.xml.size()));
        zipCloseFileInZip(z);
    }
    return zipClose(z, nullptr) == ZIP_OK;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_samples FOLDER\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);

    const std::vector<std::string> reportStrings{
        "<si><t>Quarterly test report</t></si>",
        "<si><r><t xml:space=\"preserve\">This line is </t></r><r><rPr><b/><color rgb=\"FF1F7A4D\"/></rPr><t>rich text</t></r>"
        "<r><t xml:space=\"preserve\"> with a bold test inside.</t></r></si>",
        "<si><t>Product</t></si>", "<si><t>Units tested</t></si>",
    };
    const std::string summary = row(1, shared("A1", 0)) + row(2, shared("A2", 1))
        + row(3, str("A3", "Status") + str("B3", "All units passed the test."))
        + row(4, "<c r=\"A4\" t=\"str\"><f>\"Last test: \"&amp;B3</f><v>Last test: All units passed the test.</v></c>");
    const std::string details = row(1, shared("A1", 2) + shared("B1", 3))
        + row(2, str("A2", "Test bench A") + num("B2", "120")) + row(3, str("A3", "Test bench B") + num("B3", "95"))
        + row(4, str("A4", "Field test") + num("B4", "40")) + row(5, str("A5", "Stress test") + num("B5", "18"));
    bool ok = writeBook(folder / "Quarterly Test Report.xlsx",
                        {{"Summary", summary}, {"Details", details}, {"Chart", "", true}}, reportStrings, false);

    const std::string prices = row(1, str("A1", "Item") + str("B1", "Price"))
        + row(2, str("A2", "test kit") + num("B2", "19.5")) + row(3, str("A3", "Test probe") + num("B3", "7.25"))
        + row(4, str("A4", "TEST cable") + num("B4", "3"));
    const std::string notes = row(1, str("A1", "Prices change after each test season."));
    ok = writeBook(folder / "Price List.xlsm", {{"Prices", prices}, {"Notes", notes}}, {}, true) && ok;

    const std::string contacts = row(1, str("A1", "Name") + str("B1", "Role"))
        + row(2, str("A2", "Mara Quill") + str("B2", "test lead")) + row(3, str("A3", "Ivo Brandt") + str("B3", "contest judge"));
    ok = writeBook(folder / "Contacts.xlsx", {{"Team", contacts}}, {}, false) && ok;
    return ok ? 0 : 1;
}
