/*
 * Reads the shared-strings part of a workbook as it streams out of the zip, keeps each item's text
 * and formatting in compact form, and writes the part again with changed and added items. During
 * loading, one parser pass keeps every item's decoded text in one arena. It also records the byte
 * range of each item's XML in the part and the root tag's raw bytes and place. Later calls answer
 * lookups by index, record replacement text either as in-place edits or as appended items, and
 * then rewrite the part. The rewrite inflates the same entry again and splices the new XML over
 * the recorded ranges, so load must come before any edit or write.
 */
#include "SharedStrings.h"

#include "Deflater.h"
#include "Inflater.h"
#include "Limits.h"
#include "Xml.h"
#include "ZipPackage.h"
#include "sheetapp/Error.h"

#include <algorithm>
#include <cstdlib>
#include <exception>

namespace sheetapp::native {

// If the limit were raised past 4 GiB, the uint32_t casts of part and arena offsets below would
// truncate without a word; this check stops the build instead.
static_assert(kMaxInflatedPartBytes <= UINT32_MAX, "offsets into a part are held in 32 bits");

void appendRunsXml(std::string& out, const std::string& prefix, const std::vector<TextRun>& runs,
                   std::string_view plainText, const EscapeSpellings* spellings, XmlEncoding encoding)
{
    // An empty set of spellings is passed on as no set at all.
    if (spellings && spellings->empty())
        spellings = nullptr;
    size_t offset = 0; // of the run in the joined text, where spellings count from
    // Each <t> is encoded at its place in the joined text. For example, with runs "ab" and "cd"
    // the second run is encoded with offset 2, the same offsets the reader recorded its spellings
    // at.
    auto appendT = [&](std::string_view text) {
        const std::string encoded = encodeOoxmlEscapes(text, spellings, offset);
        offset += text.size();
        out += '<';
        out += prefix;
        // Whether space must be preserved is judged on the text before escaping.
        out += needsSpacePreserve(text) ? "t xml:space=\"preserve\">" : "t>";
        appendXmlText(out, encoded, encoding);
        out += "</";
        out += prefix;
        out += "t>";
    };
    // A plain item is a single <t> with no <r> around it.
    if (runs.empty()) {
        appendT(plainText);
        return;
    }
    for (const auto& r : runs) {
        out += '<';
        out += prefix;
        out += "r>";
        // The run properties are the raw bytes read from the part, copied before the run's <t>.
        out += r.properties;
        appendT(r.text);
        out += "</";
        out += prefix;
        out += "r>";
    }
}

// Parses the part chunk by chunk as it inflates. Only the raw bytes a piece of an item needs
// (its run properties) are held, so whitespace or other bytes between items never pile up.
class SharedStringsReader {
public:
    SharedStringsReader(SharedStrings& into, const ZipEntry& entry)
        : s_(into), parser_(entry.name), entrySize_(entry.uncompressedSize)
    {
    }

    // Each chunk is appended to held_ before the parser sees it, so raw() can reach the bytes of
    // the event being handled. The encoding is taken from the first chunk only. loaded_ is set
    // once the final feed has flushed the parser.
    void run(ZipReader& zip, const ZipEntry& entry)
    {
        XML_SetUserData(parser_.get(), this);
        XML_SetElementHandler(parser_.get(), &onStart, &onEnd);
        XML_SetCharacterDataHandler(parser_.get(), &onText);
        parser_.refuseDeclarationsFor<SharedStringsReader>();
        Inflater in(zip, entry);
        bool first = true;
        for (std::string_view chunk = in.next(); !chunk.empty(); chunk = in.next()) {
            if (first)
                s_.encoding_ = detectXmlEncoding(chunk);
            first = false;
            held_.append(chunk);
            parser_.feed(chunk.data(), chunk.size(), false);
            const size_t end = heldBase_ + held_.size();
            // These are the bytes since the last event ended, that is, an unfinished tag or text.
            // One that runs on past the limit stops the load.
            if (end - lastEventEnd_ > kMaxXmlPieceBytes)
                throw Error("The workbook's part " + parser_.partName() + " holds a single piece of XML larger than "
                            + std::to_string(kMaxXmlPieceBytes >> 20) + " MiB; no workbook does, so it is not edited.");
            // An rPr or phoneticPr element is held whole until its end tag, so its size is bounded
            // separately.
            if (capturing_ && end - captureFrom_ > kMaxHeldXmlBytes)
                throw Error("The workbook's part " + parser_.partName() + " holds text formatting larger than "
                            + std::to_string(kMaxHeldXmlBytes >> 20) + " MiB; no workbook does, so it is not edited.");
            // While an element is captured, its start must stay held for raw(). Otherwise nothing
            // before the last event's end is needed, because every later event begins at or after
            // it.
            drop(capturing_ ? captureFrom_ : lastEventEnd_);
        }
        parser_.feed("", 0, true);
        s_.loaded_ = s_.size();
    }

    ExpatParser& expat() { return parser_; }

private:
    void drop(size_t before)
    {
        // Erasing from the front of the string is done only when over 64 KiB would go, or all of
        // it. For example, dropping 1,000 of 5,000 held bytes does nothing yet.
        const size_t n = before - heldBase_;
        if (n > (1u << 16) || n == held_.size()) {
            held_.erase(0, n);
            heldBase_ = before;
        }
    }

    // Takes offsets in the whole part. from must not be below heldBase_, which drop() keeps true
    // for the root tag and for captured elements.
    std::string raw(size_t from, size_t to) const { return held_.substr(from - heldBase_, to - from); }
    // For the end of an empty element, count() is 0, and end() uses tagEnds_ instead.
    size_t index() const { return static_cast<size_t>(XML_GetCurrentByteIndex(parser_.get())); }
    size_t count() const { return static_cast<size_t>(XML_GetCurrentByteCount(parser_.get())); }

    template <typename F>
    static void guarded(void* ud, F&& f)
    {
        auto* self = static_cast<SharedStringsReader*>(ud);
        if (self->parser_.failed())
            return;
        try {
            f(*self);
        } catch (...) {
            self->parser_.fail(std::current_exception());
        }
    }
    static void XMLCALL onStart(void* ud, const XML_Char* name, const XML_Char** atts)
    {
        guarded(ud, [&](SharedStringsReader& r) { r.start(splitName(name), atts); });
    }
    static void XMLCALL onEnd(void* ud, const XML_Char* name)
    {
        guarded(ud, [&](SharedStringsReader& r) { r.end(splitName(name)); });
    }
    static void XMLCALL onText(void* ud, const XML_Char* text, int len)
    {
        guarded(ud, [&](SharedStringsReader& r) { r.characters(std::string_view(text, static_cast<size_t>(len))); });
    }

    void tooLong() const
    {
        throw Error("The workbook's part " + parser_.partName() + " holds a string of more than "
                    + std::to_string(kMaxCellTextBytes >> 20)
                    + " MiB, longer than any spreadsheet application can hold; the workbook is not edited.");
    }

    // Room for the items the root tag announces, so the offsets are not copied as they grow;
    // a count no part of this size can hold is not believed.
    void reserve(const XML_Char** atts)
    {
        for (; atts[0]; atts += 2) {
            if (splitName(atts[0]).local != "uniqueCount")
                continue;
            constexpr uint64_t kSmallestItemBytes = 5; // "<si/>"
            const uint64_t announced = std::strtoull(atts[1], nullptr, 10);
            // A count no number can be read from gives 0, and nothing is reserved. An announced
            // 10^12 in a 1,000-byte part is cut to 200.
            const size_t n = static_cast<size_t>(std::min(announced, entrySize_ / kSmallestItemBytes));
            s_.textEnds_.reserve(n);
            s_.xmlBegins_.reserve(n);
            s_.xmlEnds_.reserve(n);
        }
    }

    // The root tag is recorded at depth 1. Items are only main-namespace si elements at depth 2.
    // r, rPr, rPh, phoneticPr and t are looked at only inside an item.
    void start(const XmlName& name, const XML_Char** atts)
    {
        const size_t begin = index();
        const size_t tagEnd = begin + count();
        lastEventEnd_ = tagEnd;
        tagEnds_.push_back(tagEnd);
        ++depth_;
        if (depth_ == 1) {
            // For example, a root named "x:sst" makes every written item "<x:si>".
            s_.prefix_ = name.prefix.empty() ? std::string() : std::string(name.prefix) + ":";
            s_.rootTagBegin_ = begin;
            s_.rootTagEnd_ = tagEnd;
            s_.rootTag_ = raw(begin, tagEnd);
            s_.rootLocalName_ = std::string(name.local);
            reserve(atts);
            return;
        }
        if (!isMainNs(name.uri))
            return;
        if (name.local == "si" && depth_ == 2) {
            inItem_ = true;
            itemBegin_ = begin;
            itemTextBegin_ = s_.arena_.size();
            extras_ = SharedStrings::Extras();
            rich_ = false;
        } else if (!inItem_) {
            return;
        } else if (name.local == "r" && !inPhonetic_) {
            inRun_ = true;
            rich_ = true;
            extras_.runs.emplace_back();
        } else if ((name.local == "rPr" && inRun_) || name.local == "phoneticPr") {
            capturing_ = true;
            captureFrom_ = begin;
        } else if (name.local == "rPh") {
            inPhonetic_ = true;
        } else if (name.local == "t" && !inPhonetic_) {
            inT_ = true;
            text_.clear();
        }
    }

    void end(const XmlName& name)
    {
        const size_t c = count();
        // A count of 0 is the end of an empty element. That element ends where its own start tag
        // ends.
        const size_t endPos = c == 0 ? tagEnds_.back() : index() + c;
        tagEnds_.pop_back();
        lastEventEnd_ = endPos;
        // This is the root's end tag. Its first byte is where appended items are later inserted.
        if (depth_-- == 1)
            s_.endTagBegin_ = index();
        if (!inItem_ || !isMainNs(name.uri))
            return;
        if (name.local == "t" && inT_) {
            inT_ = false;
            // Text outside any run becomes an unformatted run, so an item mixing both keeps its
            // order; a plain item's single run is dropped again at its end.
            if (!inRun_)
                extras_.runs.emplace_back();
            const size_t before = s_.arena_.size();
            // The offset is this piece's place in the item's joined text, so spellings of later
            // runs count from the item's start, as appendRunsXml expects.
            s_.arena_.append(decodeOoxmlEscapes(text_, &extras_.spellings, before - itemTextBegin_));
            extras_.runs.back().length += s_.arena_.size() - before;
        } else if (name.local == "rPr" && inRun_ && capturing_) {
            extras_.runs.back().properties = raw(captureFrom_, endPos);
            capturing_ = false;
        } else if (name.local == "phoneticPr" && capturing_) {
            extras_.phoneticProperties = raw(captureFrom_, endPos);
            capturing_ = false;
        } else if (name.local == "r" && inRun_) {
            inRun_ = false;
        } else if (name.local == "rPh") {
            inPhonetic_ = false;
        } else if (name.local == "si" && depth_ == 1) {
            inItem_ = false;
            if (!rich_)
                extras_.runs.clear();
            // These casts fit in 32 bits by the static_assert above.
            s_.xmlBegins_.push_back(static_cast<uint32_t>(itemBegin_));
            s_.xmlEnds_.push_back(static_cast<uint32_t>(endPos));
            s_.textEnds_.push_back(static_cast<uint32_t>(s_.arena_.size()));
            s_.longest_ = std::max(s_.longest_, s_.arena_.size() - itemTextBegin_);
            // Items finish in index order, so extras_ stays sorted ascending, as extrasOf()'s
            // binary search requires.
            if (!extras_.empty())
                s_.extras_.emplace_back(s_.size() - 1, std::move(extras_));
        }
    }

    void characters(std::string_view text)
    {
        lastEventEnd_ = index() + count(); // text is decoded by the parser, its bytes are never kept
        if (!inT_)
            return;
        // The limit counts the raw text of this <t> together with what the item's earlier pieces
        // already added to the arena.
        if (text_.size() + text.size() + (s_.arena_.size() - itemTextBegin_) > kMaxCellTextBytes)
            tooLong();
        text_ += text;
    }

    SharedStrings& s_;
    ExpatParser parser_;
    uint64_t entrySize_;
    std::string held_; // the part's bytes from heldBase_ on
    size_t heldBase_ = 0;
    size_t lastEventEnd_ = 0;
    bool capturing_ = false;
    size_t captureFrom_ = 0;
    std::vector<size_t> tagEnds_;
    int depth_ = 0;
    size_t itemBegin_ = 0;     // where the current item's "<si" stands in the part
    size_t itemTextBegin_ = 0; // where its text begins in the arena
    SharedStrings::Extras extras_;
    std::string text_;
    bool inItem_ = false, inRun_ = false, inPhonetic_ = false, inT_ = false, rich_ = false;
};

// Loading resets everything, including edits and added items.
void SharedStrings::load(ZipReader& zip, const ZipEntry& entry)
{
    *this = SharedStrings();
    SharedStringsReader(*this, entry).run(zip, entry);
}

void SharedStrings::tooMuchText()
{
    throw Error("The replacements make more shared text than a workbook can hold (4 GiB); the workbook is not edited.");
}

void SharedStrings::append(std::string_view text, Extras extras)
{
    // The overflow test is written as a subtraction so that it cannot wrap.
    if (text.size() > UINT32_MAX - arena_.size())
        tooMuchText();
    arena_.append(text);
    textEnds_.push_back(static_cast<uint32_t>(arena_.size()));
    longest_ = std::max(longest_, text.size());
    if (!extras.empty())
        extras_.emplace_back(size() - 1, std::move(extras));
}

std::string_view SharedStrings::text(uint64_t index) const
{
    if (index >= size())
        return {};
    // Item k spans from the previous end to its own end. With textEnds_ {3, 3, 8}, item 1 is empty
    // and item 2 is bytes 3 to 8.
    const size_t begin = index == 0 ? 0 : textEnds_[index - 1];
    return arena_.view().substr(begin, textEnds_[index] - begin);
}

const SharedStrings::Extras* SharedStrings::extrasOf(uint64_t index) const
{
    const auto it = std::lower_bound(extras_.begin(), extras_.end(), index,
                                     [](const auto& e, uint64_t i) { return e.first < i; });
    return it != extras_.end() && it->first == index ? &it->second : nullptr;
}

std::optional<SharedString> SharedStrings::at(uint64_t index) const
{
    if (index >= size())
        return std::nullopt;
    SharedString item;
    item.text = text(index);
    // The run texts are sliced from the item's text by their lengths, in order. An item with no
    // extras keeps empty runs and properties.
    if (const Extras* extras = extrasOf(index)) {
        size_t offset = 0;
        for (const RunFormat& run : extras->runs) {
            item.runs.push_back({item.text.substr(offset, run.length), run.properties});
            offset += run.length;
        }
        item.phoneticProperties = extras->phoneticProperties;
        item.spellings = extras->spellings;
    }
    return item;
}

size_t SharedStrings::add(SharedString item)
{
    Extras extras;
    // at() slices the stored text by these lengths, so the run texts must join to item.text.
    for (TextRun& run : item.runs)
        extras.runs.push_back({run.text.size(), std::move(run.properties)});
    extras.phoneticProperties = std::move(item.phoneticProperties);
    extras.spellings = std::move(item.spellings);
    append(item.text, std::move(extras));
    return size() - 1;
}

void SharedStrings::editInPlace(uint64_t index, const SharedString& item)
{
    // Only items read from the part can be edited. Items added after loading, or indexes past the
    // end, are ignored.
    if (index >= loaded_)
        return;
    // This costs four bytes per read item, paid only when something is first edited.
    if (editOf_.empty())
        editOf_.resize(loaded_);
    // A second edit of the same item is ignored, and the first one stands.
    if (editOf_[index] != 0)
        return;
    const std::string xml = itemXml(item);
    if (item.text.size() > UINT32_MAX - editedTexts_.size() || xml.size() > UINT32_MAX - editedXml_.size())
        tooMuchText();
    editedTexts_.append(item.text);
    editedXml_.append(xml);
    // The end offsets accumulate, so edit k's bytes run from edit k-1's end to its own end.
    edits_.push_back({static_cast<uint32_t>(index), static_cast<uint32_t>(editedTexts_.size()),
                      static_cast<uint32_t>(editedXml_.size())});
    editOf_[index] = static_cast<uint32_t>(edits_.size());
}

std::optional<std::string_view> SharedStrings::editedText(uint64_t index) const
{
    if (index >= editOf_.size() || editOf_[index] == 0)
        return std::nullopt;
    const size_t k = editOf_[index] - 1;
    const size_t begin = k == 0 ? 0 : edits_[k - 1].textEnd;
    return editedTexts_.view().substr(begin, edits_[k].textEnd - begin);
}

std::string SharedStrings::itemXml(const SharedString& s) const
{
    // New items take the root element's prefix.
    std::string out = "<" + prefix_ + "si>";
    appendRunsXml(out, prefix_, s.runs, s.text, &s.spellings, encoding_);
    out += s.phoneticProperties;
    out += "</" + prefix_ + "si>";
    return out;
}

void SharedStrings::writeWithEdits(ZipReader& zip, const ZipEntry& entry, Deflater& out) const
{
    // A UTF-16 part is refused before anything is written to out.
    if (encoding_ == XmlEncoding::Utf16)
        refuseUtf16Part(entry.name);
    // The part flows through again: edited items are replaced where they stand, and added ones
    // go before its end tag, with the root tag's count of unique items raised to match.
    std::vector<Splice> splices;
    std::string tag = rootTag_;
    std::string added;
    if (grew()) {
        // Only a count the part already states is kept current; readers do not need one.
        if (tag.find("uniqueCount") != std::string::npos) {
            const std::string unique = std::to_string(size());
            tag = setRawAttribute(tag, "uniqueCount", &unique);
        }
        // Added items are rendered from their stored form, in index order.
        for (size_t i = loaded_; i < size(); ++i)
            added += itemXml(*at(i));
    }
    // An empty root such as "<sst count=\"0\"/>" becomes "<sst count=\"0\">…</sst>". With no items
    // read, there are no edits to splice.
    if (tag.size() >= 2 && tag[tag.size() - 2] == '/') {
        // "<sst .../>" holds no items yet: open it, add ours, close it.
        tag.erase(tag.size() - 2, 1);
        tag += added + "</" + prefix_ + rootLocalName_ + ">";
        splices.push_back({rootTagBegin_, rootTagEnd_, tag});
    } else {
        if (tag != rootTag_)
            splices.push_back({rootTagBegin_, rootTagEnd_, tag});
        // Items were edited in the order sheets show them; they are written in the part's.
        std::vector<uint32_t> order(edits_.size());
        for (size_t k = 0; k < order.size(); ++k)
            order[k] = static_cast<uint32_t>(k);
        // xmlBegins_ grows with the index, so sorting by index puts the edit splices in the order
        // their ranges stand in the part. They fall between the root tag splice and the insertion
        // at the end tag.
        std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return edits_[a].index < edits_[b].index; });
        splices.reserve(order.size() + 2);
        for (const uint32_t k : order) {
            // The slice is found through the edit's position in edit order, not its sorted
            // position.
            const size_t begin = k == 0 ? 0 : edits_[k - 1].xmlEnd;
            const uint32_t index = edits_[k].index;
            splices.push_back({xmlBegins_[index], xmlEnds_[index], editedXml_.view().substr(begin, edits_[k].xmlEnd - begin)});
        }
        if (!added.empty())
            splices.push_back({endTagBegin_, endTagBegin_, added});
    }
    // The same entry is inflated again, so the offsets recorded at load time still point at the
    // same bytes.
    Inflater in(zip, entry);
    copyWithSplices([&] { return in.next(); }, splices, [&](std::string_view bytes) { out.write(bytes); });
}

} // namespace sheetapp::native
