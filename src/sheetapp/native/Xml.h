#pragma once
// expat, set up the same way for every part: namespaces reported as "uri|local|prefix", no
// DOCTYPE or entity declarations accepted (a workbook never needs them), errors as exceptions.
#include "XmlText.h"

#include <expat.h>

#include <exception>

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sheetapp::native {

inline constexpr std::string_view kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline constexpr std::string_view kMainNsStrict = "http://purl.oclc.org/ooxml/spreadsheetml/main";
inline constexpr std::string_view kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline constexpr std::string_view kRelNsStrict = "http://purl.oclc.org/ooxml/officeDocument/relationships";

inline bool isMainNs(std::string_view uri) { return uri == kMainNs || uri == kMainNsStrict; }
inline bool isRelNs(std::string_view uri) { return uri == kRelNs || uri == kRelNsStrict; }

struct XmlName {
    std::string_view uri;
    std::string_view local;
    std::string_view prefix;
};
// Splits expat's "uri|local|prefix" form; names without a namespace have an empty uri.
XmlName splitName(const char* name);

class ExpatParser {
public:
    explicit ExpatParser(std::string partName);
    ~ExpatParser();
    ExpatParser(const ExpatParser&) = delete;
    ExpatParser& operator=(const ExpatParser&) = delete;

    XML_Parser get() const { return parser_; }
    // Parses one chunk; throws sheetapp::Error naming the part, line and column on bad XML.
    void feed(const char* data, size_t size, bool final);
    // Stops parsing from inside a handler; feed() then throws with this message.
    void fail(std::string message);
    // Stops parsing from inside a handler with the failure it caught; feed() rethrows it.
    void fail(std::exception_ptr failure);
    bool failed() const { return !failure_.empty() || caught_; }
    const std::string& partName() const { return partName_; }

    // For a client that makes itself the handlers' user data: refuses DOCTYPE and entity
    // declarations as the parser does on its own. Client::expat() returns this parser.
    template <typename Client>
    void refuseDeclarationsFor();

private:
    XML_Parser parser_;
    std::string partName_;
    std::string failure_;
    std::exception_ptr caught_;
};

inline constexpr const char* kDoctypeRefusal = "it declares a document type (DOCTYPE), which workbooks never hold";
inline constexpr const char* kEntityRefusal = "it declares entities, which workbooks never hold";

template <typename Client>
void ExpatParser::refuseDeclarationsFor()
{
    XML_SetStartDoctypeDeclHandler(parser_, [](void* ud, const XML_Char*, const XML_Char*, const XML_Char*, int) {
        static_cast<Client*>(ud)->expat().fail(std::string(kDoctypeRefusal));
    });
    XML_SetEntityDeclHandler(parser_, [](void* ud, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                         const XML_Char*, const XML_Char*, const XML_Char*) {
        static_cast<Client*>(ud)->expat().fail(std::string(kEntityRefusal));
    });
}

// A simple element walk for the small parts (relationships, workbook, tables, content types).
struct XmlElement {
    XmlName name;
    std::vector<std::pair<XmlName, std::string_view>> attributes;
    size_t begin = 0;   // byte offset of "<"
    size_t tagEnd = 0;  // byte offset just past the start tag's ">"
    int depth = 0;

    std::string_view attr(std::string_view local) const; // unqualified or any namespace
    std::string_view attrNs(bool (*nsTest)(std::string_view), std::string_view local) const;
};
struct XmlEndElement {
    XmlName name;
    size_t begin = 0; // byte offset of the end tag, or of the empty element's start
    size_t end = 0;   // byte offset just past the element
    int depth = 0;
};
void walkXml(std::string_view partName, std::string_view xml,
             const std::function<void(const XmlElement&)>& onStart,
             const std::function<void(const XmlEndElement&)>& onEnd = {},
             const std::function<void(std::string_view)>& onText = {});

// Rewrites one attribute inside a raw start tag ("<x:c r='A1' t='s'>"): sets it when value is
// given, removes it otherwise. Other bytes of the tag stay as they are; the value is written for
// a part in the given encoding.
std::string setRawAttribute(std::string_view tag, std::string_view name, const std::string* value,
                            XmlEncoding encoding = XmlEncoding::Utf8);

// A part is copied through with byte ranges replaced: [from, to) gives way to text. Splices are
// sorted and do not overlap; next() returns the part's chunks, empty at its end. The texts are
// the caller's, held until the copy is done.
struct Splice {
    size_t from = 0, to = 0;
    std::string_view text;
};
void copyWithSplices(const std::function<std::string_view()>& next, const std::vector<Splice>& splices,
                     const std::function<void(std::string_view)>& write);

// Parts in UTF-16 are read but never rewritten: this is the refusal that names the part.
[[noreturn]] void refuseUtf16Part(const std::string& partName);

} // namespace sheetapp::native
