/*
 * Wraps expat so that every workbook part is parsed the same way, and builds helpers on top of it
 * that work on a part's raw bytes. ExpatParser reports namespaced names as "uri|local|prefix",
 * refuses DOCTYPE and entity declarations, and turns stopped or malformed parses into exceptions
 * from feed(). walkXml passes one part's text through callbacks, giving each element its byte
 * offsets in that text. setRawAttribute and copyWithSplices can then use those offsets to rewrite
 * a start tag, or to replace byte ranges, without serialising the part again.
 */
#include "Xml.h"

#include "XmlText.h"
#include "sheetapp/Error.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>
#include <random>

namespace sheetapp::native {

// Expat's triplet form is split at the bars: "urn:a|c|x" gives uri "urn:a", local "c" and prefix
// "x". "urn:a|c" leaves the prefix empty, and a name with no bar is all local. The views point
// into name, so they last only as long as expat's string does.
XmlName splitName(const char* name)
{
    XmlName n;
    const char* bar = std::strchr(name, '|');
    if (!bar) {
        n.local = name;
        return n;
    }
    n.uri = std::string_view(name, static_cast<size_t>(bar - name));
    const char* local = bar + 1;
    const char* bar2 = std::strchr(local, '|');
    if (!bar2) {
        n.local = local;
        return n;
    }
    n.local = std::string_view(local, static_cast<size_t>(bar2 - local));
    n.prefix = bar2 + 1;
    return n;
}

namespace {

// The constructor installs this with the ExpatParser as user data. Stopping through fail() makes
// feed() throw the refusal message together with the part's name and position.
void XMLCALL refuseDoctype(void* userData, const XML_Char*, const XML_Char*, const XML_Char*, int)
{
    static_cast<ExpatParser*>(userData)->fail(std::string(kDoctypeRefusal));
}

void XMLCALL refuseEntity(void* userData, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                          const XML_Char*, const XML_Char*, const XML_Char*)
{
    static_cast<ExpatParser*>(userData)->fail(std::string(kEntityRefusal));
}

// expat salts its hash tables against names chosen to collide. By default each parser draws its
// salt from the system (a system call per part of every workbook); one secret salt per process
// guards as well.
unsigned long processSalt()
{
    // The salt is initialised once, on the first call, as a function-local static. Two draws from
    // the device are combined into one value.
    static const unsigned long salt = [] {
        std::random_device device;
        return (static_cast<unsigned long>(device()) << 32) ^ device();
    }();
    return salt;
}

} // namespace

ExpatParser::ExpatParser(std::string partName)
    : parser_(XML_ParserCreateNS(nullptr, '|')), partName_(std::move(partName))
{
    if (!parser_)
        throw Error("Out of memory while reading a workbook.");
    // Expat takes the salt only before parsing starts, so it has to be set here, at creation.
    XML_SetHashSalt(parser_, processSalt());
    // Triplet mode adds the prefix as the third bar-separated field that splitName reads.
    XML_SetReturnNSTriplet(parser_, 1);
    XML_SetStartDoctypeDeclHandler(parser_, refuseDoctype);
    XML_SetEntityDeclHandler(parser_, refuseEntity);
    XML_SetUserData(parser_, this);
}

ExpatParser::~ExpatParser() { XML_ParserFree(parser_); }

// Only the first failure is kept, so a later handler call cannot replace the reason. Stopping as
// not resumable makes the running XML_Parse return an error status, and feed() turns that status
// into the exception.
void ExpatParser::fail(std::string message)
{
    if (!failed())
        failure_ = std::move(message);
    XML_StopParser(parser_, XML_FALSE);
}

void ExpatParser::fail(std::exception_ptr failure)
{
    if (!failed())
        caught_ = std::move(failure);
    XML_StopParser(parser_, XML_FALSE);
}

// Expat takes an int length, so input is passed in pieces of at most 2^30 bytes, and only the last
// piece carries final. Example: 2^31+5 bytes with final set go as 2^30, 2^30 and 5 bytes, with
// final only on the third piece. Empty input still makes one call, which lets a final call finish
// the document.
void ExpatParser::feed(const char* data, size_t size, bool final)
{
    // expat takes int lengths.
    constexpr size_t kMax = size_t{1} << 30;
    do {
        const size_t n = std::min(size, kMax);
        const bool last = final && n == size;
        if (XML_Parse(parser_, data, static_cast<int>(n), last ? 1 : 0) != XML_STATUS_OK) {
            // The order of precedence is: an exception a handler caught, then expat's own
            // out-of-memory error, then a message recorded by fail(), and last expat's error text.
            if (caught_)
                std::rethrow_exception(caught_);
            if (failure_.empty() && XML_GetErrorCode(parser_) == XML_ERROR_NO_MEMORY)
                throw std::bad_alloc(); // not damage: the caller reports it as lack of memory
            std::string why = failure_;
            if (why.empty())
                why = std::string("its XML is malformed (") + XML_ErrorString(XML_GetErrorCode(parser_)) + ")";
            throw Error("The workbook is damaged: its part " + partName_ + " cannot be read: " + why + " at line "
                        + std::to_string(XML_GetCurrentLineNumber(parser_)) + ", column "
                        + std::to_string(XML_GetCurrentColumnNumber(parser_)) + ".");
        }
        data += n;
        size -= n;
    } while (size > 0);
}

// Only attributes with no namespace match, and the first match wins. A missing attribute and an
// empty one both give an empty view.
std::string_view XmlElement::attr(std::string_view local) const
{
    for (const auto& [n, v] : attributes)
        if (n.local == local && n.uri.empty())
            return v;
    return {};
}

// nsTest lets one call accept both the transitional and the strict namespace, as isRelNs does.
std::string_view XmlElement::attrNs(bool (*nsTest)(std::string_view), std::string_view local) const
{
    for (const auto& [n, v] : attributes)
        if (n.local == local && nsTest(n.uri))
            return v;
    return {};
}

namespace {

// The walk state holds pointers to the caller's callbacks, a stack of start-tag end offsets for
// open elements, the current depth, and the first exception a handler threw.
struct WalkState {
    ExpatParser* parser;
    const std::function<void(const XmlElement&)>* onStart;
    const std::function<void(const XmlEndElement&)>* onEnd;
    const std::function<void(std::string_view)>* onText;
    std::vector<size_t> tagEnds;
    int depth = 0;
    std::exception_ptr error; // a handler's failure, carried past expat's C frames

    // Exceptions must not unwind through expat's C frames, so they are caught here and the parser
    // is stopped. Once an error is stored, any later callbacks are skipped.
    template <typename F>
    void guarded(F&& f)
    {
        if (error)
            return;
        try {
            f();
        } catch (...) {
            error = std::current_exception();
            XML_StopParser(parser->get(), XML_FALSE);
        }
    }
};

} // namespace

void walkXml(std::string_view partName, std::string_view xml,
             const std::function<void(const XmlElement&)>& onStart,
             const std::function<void(const XmlEndElement&)>& onEnd,
             const std::function<void(std::string_view)>& onText)
{
    ExpatParser parser{std::string(partName)};
    WalkState state{&parser, &onStart, &onEnd, &onText, {}, 0, nullptr};
    // The parser's user data stays the ExpatParser (the refusal handlers need it); the walk's
    // own state travels in a thread-local slot for the handlers below.
    static thread_local WalkState* current = nullptr;
    // The previous slot value is saved, and Restore puts it back even when an exception leaves.
    // This way, a walkXml called from inside a handler returns the outer walk its own state.
    WalkState* saved = current;
    current = &state;
    struct Restore {
        WalkState*& slot;
        WalkState* value;
        ~Restore() { slot = value; }
    } restore{current, saved};

    // The handlers are captureless lambdas that turn into C function pointers, so they can reach
    // the walk state only through current.
    XML_SetElementHandler(
        parser.get(),
        [](void*, const XML_Char* name, const XML_Char** atts) {
            WalkState& s = *current;
            s.guarded([&] {
                XmlElement e;
                e.name = splitName(name);
                // atts alternates name and value and ends with a null pointer.
                for (int i = 0; atts[i]; i += 2)
                    e.attributes.emplace_back(splitName(atts[i]), std::string_view(atts[i + 1]));
                // The byte index of "<" plus the event's byte count gives the offset just past
                // ">". Example: "<a x='1'>" at offset 10 gives tagEnd 19.
                e.begin = static_cast<size_t>(XML_GetCurrentByteIndex(s.parser->get()));
                e.tagEnd = e.begin + static_cast<size_t>(XML_GetCurrentByteCount(s.parser->get()));
                e.depth = ++s.depth;
                // The pushed end is kept for the end handler of this element.
                s.tagEnds.push_back(e.tagEnd);
                if (*s.onStart)
                    (*s.onStart)(e);
            });
        },
        [](void*, const XML_Char* name) {
            WalkState& s = *current;
            s.guarded([&] {
                XmlEndElement e;
                e.name = splitName(name);
                const auto count = static_cast<size_t>(XML_GetCurrentByteCount(s.parser->get()));
                e.begin = static_cast<size_t>(XML_GetCurrentByteIndex(s.parser->get()));
                // When expat reports no bytes for the end event, as for an element written "<a/>",
                // end falls back to the end of the matching start tag. Example: "<a/>" at offset
                // 10 gives end 14.
                e.end = count == 0 ? s.tagEnds.back() : e.begin + count;
                // Post-decrement gives the end event the same depth as its start; the root is
                // depth 1.
                e.depth = s.depth--;
                s.tagEnds.pop_back();
                if (*s.onEnd)
                    (*s.onEnd)(e);
            });
        });
    // The handler is installed only when onText is set, so the dereference inside it never reaches
    // an empty function. Expat may deliver one run of text over several calls.
    if (onText)
        XML_SetCharacterDataHandler(parser.get(), [](void*, const XML_Char* text, int len) {
            current->guarded([&] { (*current->onText)(std::string_view(text, static_cast<size_t>(len))); });
        });
    // A handler's stored error caused the stop, so it is rethrown in place of the aborted-parse
    // error that feed() raises.
    try {
        parser.feed(xml.data(), xml.size(), true);
    } catch (...) {
        if (!state.error)
            throw;
    }
    if (state.error)
        std::rethrow_exception(state.error);
}

// The scan skips "<" and the element name, then takes each attribute name up to "=" or whitespace,
// and its value up to the matching quote of the same kind. Example: in "<c r='A1' t='s'>", setting
// t to "n" cuts from the space at 9 to 15 and gives "<c r='A1' t=\"n\">". With a null value it
// gives "<c r='A1'>". Only the first attribute with that name is changed.
std::string setRawAttribute(std::string_view tag, std::string_view name, const std::string* value, XmlEncoding encoding)
{
    // Find ` name="..."` or ` name='...'` as a whole attribute name.
    size_t i = 1;
    while (i < tag.size() && tag[i] != ' ' && tag[i] != '\t' && tag[i] != '\n' && tag[i] != '\r' && tag[i] != '>'
           && tag[i] != '/')
        ++i;
    const size_t nameEnd = i;
    size_t attrBegin = std::string_view::npos, attrEnd = 0;
    while (i < tag.size()) {
        while (i < tag.size() && (tag[i] == ' ' || tag[i] == '\t' || tag[i] == '\n' || tag[i] == '\r'))
            ++i;
        if (i >= tag.size() || tag[i] == '>' || tag[i] == '/')
            break;
        const size_t ws = i;
        while (i < tag.size() && tag[i] != '=' && tag[i] != ' ' && tag[i] != '\t' && tag[i] != '\n' && tag[i] != '\r')
            ++i;
        const std::string_view attrName = tag.substr(ws, i - ws);
        // Whitespace around "=" is allowed, since the scan runs straight to the opening quote.
        while (i < tag.size() && tag[i] != '"' && tag[i] != '\'')
            ++i;
        if (i >= tag.size())
            break;
        const char quote = tag[i];
        const size_t close = tag.find(quote, i + 1);
        if (close == std::string_view::npos)
            break;
        i = close + 1;
        if (attrName == name) {
            // include the whitespace before the attribute in what we cut
            size_t cut = ws;
            // The whitespace before the attribute goes with it, but the cut never reaches back
            // into the element name.
            while (cut > nameEnd && (tag[cut - 1] == ' ' || tag[cut - 1] == '\t' || tag[cut - 1] == '\n' || tag[cut - 1] == '\r'))
                --cut;
            attrBegin = cut;
            attrEnd = i;
            break;
        }
    }
    std::string out;
    std::string attrText;
    // The new value always goes in double quotes and is escaped for the part's encoding, whichever
    // quote the old value used.
    if (value) {
        attrText = " ";
        attrText += name;
        attrText += "=\"";
        appendXmlAttr(attrText, *value, encoding);
        attrText += '"';
    }
    if (attrBegin != std::string_view::npos) {
        out.append(tag.substr(0, attrBegin));
        out += attrText;
        out.append(tag.substr(attrEnd));
        return out;
    }
    if (!value)
        return std::string(tag);
    // A new attribute goes last, before ">" or "/>".
    size_t close = tag.size();
    // Example: adding t="s" to "<c r='A1'/>" gives "<c r='A1' t=\"s\"/>".
    if (close > 0 && tag[close - 1] == '>')
        --close;
    if (close > 0 && tag[close - 1] == '/')
        --close;
    out.append(tag.substr(0, close));
    out += attrText;
    out.append(tag.substr(close));
    return out;
}

// pos is the part offset of the current chunk, and k is the first splice not yet finished. A range
// that crosses a chunk boundary is skipped across both chunks. Example: "abc" then "def" with
// splice {2,4,"X"}: "ab" is written, then "X", then byte 3 is skipped in the second chunk, then
// "ef", giving "abXef". An empty chunk ends the copy, so next() must not yield one before the end
// of the part.
void copyWithSplices(const std::function<std::string_view()>& next, const std::vector<Splice>& splices,
                     const std::function<void(std::string_view)>& write)
{
    size_t pos = 0; // offset of the chunk's first byte in the part
    size_t k = 0;   // the next splice
    for (std::string_view chunk = next(); !chunk.empty(); chunk = next()) {
        const size_t end = pos + chunk.size();
        size_t at = pos; // bytes before this are handled
        while (at < end) {
            if (k < splices.size() && splices[k].from <= at) {
                // A splice's text goes out where its range starts; the range's bytes are skipped,
                // also when they go on into the next chunk.
                if (splices[k].from == at)
                    write(splices[k].text);
                at = std::min(end, splices[k].to);
                if (at == splices[k].to)
                    ++k;
                continue;
            }
            const size_t stop = k < splices.size() ? std::min(end, splices[k].from) : end;
            write(chunk.substr(at - pos, stop - at));
            at = stop;
        }
        pos = end;
    }
    // After the loop, pos is the part's size. Insertions placed exactly there never met a byte, so
    // they go out here.
    for (; k < splices.size(); ++k) // an insertion at the very end
        if (splices[k].from >= pos)
            write(splices[k].text);
}

void refuseUtf16Part(const std::string& partName)
{
    throw Error("The workbook's part " + partName
                + " is written in UTF-16, which this program reads but does not write. Open the workbook in a "
                  "spreadsheet application and save it again, then replace in the saved copy.");
}

} // namespace sheetapp::native
