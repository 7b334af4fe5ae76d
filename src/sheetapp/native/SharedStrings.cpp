#include "SharedStrings.h"

#include "Deflater.h"
#include "Utf8.h"
#include "Xml.h"
#include "XmlText.h"

#include <algorithm>

namespace sheetapp::native {

void appendRunsXml(std::string& out, const std::string& prefix, const std::vector<TextRun>& runs,
                   std::string_view plainText)
{
    auto appendT = [&](std::string_view text) {
        const std::string encoded = encodeOoxmlEscapes(text);
        out += '<';
        out += prefix;
        out += needsSpacePreserve(text) ? "t xml:space=\"preserve\">" : "t>";
        appendXmlText(out, encoded);
        out += "</";
        out += prefix;
        out += "t>";
    };
    if (runs.empty()) {
        appendT(plainText);
        return;
    }
    for (const auto& r : runs) {
        out += '<';
        out += prefix;
        out += "r>";
        out += r.properties;
        appendT(r.text);
        out += "</";
        out += prefix;
        out += "r>";
    }
}

void SharedStrings::load(std::string_view partName, std::string_view xml)
{
    items_.clear();
    SharedString current;
    bool inItem = false, inRun = false, inPhonetic = false, inT = false, rich = false;
    size_t rPrBegin = 0;
    std::string text;
    int depth = 0, itemDepth = 0;
    walkXml(
        partName, xml,
        [&](const XmlElement& e) {
            ++depth;
            if (e.depth == 1) {
                prefix_ = e.name.prefix.empty() ? std::string() : std::string(e.name.prefix) + ":";
                rootTagBegin_ = e.begin;
                rootTagEnd_ = e.tagEnd;
                rootTag_ = std::string(xml.substr(e.begin, e.tagEnd - e.begin));
                rootLocalName_ = std::string(e.name.local);
                return;
            }
            if (!isMainNs(e.name.uri))
                return;
            if (e.name.local == "si" && e.depth == 2) {
                inItem = true;
                itemDepth = e.depth;
                current = SharedString();
                rich = false;
            } else if (!inItem) {
                return;
            } else if (e.name.local == "r" && !inPhonetic) {
                inRun = true;
                rich = true;
                current.runs.emplace_back();
            } else if (e.name.local == "rPr" && inRun) {
                rPrBegin = e.begin;
            } else if (e.name.local == "rPh") {
                inPhonetic = true;
            } else if (e.name.local == "phoneticPr") {
                rPrBegin = e.begin;
            } else if (e.name.local == "t" && !inPhonetic) {
                inT = true;
                text.clear();
            }
        },
        [&](const XmlEndElement& e) {
            --depth;
            if (e.depth == 1)
                endTagBegin_ = e.begin;
            if (!inItem || !isMainNs(e.name.uri))
                return;
            if (e.name.local == "t" && inT) {
                inT = false;
                std::string decoded = decodeOoxmlEscapes(text);
                // Text outside any run becomes an unformatted run, so an item mixing both keeps
                // its order; a plain item's single run is dropped again at its end.
                if (!inRun)
                    current.runs.push_back({std::string(), std::string()});
                current.runs.back().text += decoded;
                current.text += decoded;
            } else if (e.name.local == "rPr" && inRun) {
                current.runs.back().properties = std::string(xml.substr(rPrBegin, e.end - rPrBegin));
            } else if (e.name.local == "r" && inRun) {
                inRun = false;
            } else if (e.name.local == "rPh") {
                inPhonetic = false;
            } else if (e.name.local == "phoneticPr") {
                current.phoneticProperties = std::string(xml.substr(rPrBegin, e.end - rPrBegin));
            } else if (e.name.local == "si" && e.depth == itemDepth) {
                inItem = false;
                if (!rich)
                    current.runs.clear();
                longest_ = std::max(longest_, current.text.size());
                items_.push_back(std::move(current));
            }
        },
        [&](std::string_view t) {
            if (inT)
                text += t;
        });
    loaded_ = items_.size();
    (void)depth;
}

size_t SharedStrings::add(SharedString item)
{
    longest_ = std::max(longest_, item.text.size());
    items_.push_back(std::move(item));
    return items_.size() - 1;
}

std::string SharedStrings::itemXml(const SharedString& s) const
{
    std::string out = "<" + prefix_ + "si>";
    appendRunsXml(out, prefix_, s.runs, s.text);
    out += s.phoneticProperties;
    out += "</" + prefix_ + "si>";
    return out;
}

void SharedStrings::writeWithAdditions(std::string_view xml, Deflater& out) const
{
    std::string tag = rootTag_;
    // Only a count the part already states is kept current; readers do not need one.
    if (tag.find("uniqueCount") != std::string::npos) {
        const std::string unique = std::to_string(items_.size());
        tag = setRawAttribute(tag, "uniqueCount", &unique);
    }
    std::string added;
    for (size_t i = loaded_; i < items_.size(); ++i)
        added += itemXml(items_[i]);

    out.write(xml.substr(0, rootTagBegin_));
    const bool selfClosing = tag.size() >= 2 && tag[tag.size() - 2] == '/';
    if (selfClosing) {
        // "<sst .../>" holds no items yet: open it, add ours, close it.
        tag.erase(tag.size() - 2, 1);
        out.write(tag);
        out.write(added);
        out.write("</" + prefix_ + rootLocalName_ + ">");
        out.write(xml.substr(rootTagEnd_));
        return;
    }
    out.write(tag);
    out.write(xml.substr(rootTagEnd_, endTagBegin_ - rootTagEnd_));
    out.write(added);
    out.write(xml.substr(endTagBegin_));
}

} // namespace sheetapp::native
