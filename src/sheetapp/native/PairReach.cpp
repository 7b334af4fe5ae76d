#include "PairReach.h"

#include "AsciiChars.h"
#include "SheetScanner.h"
#include "TextMatch.h"

#include <algorithm>
#include <cstddef>

namespace sheetapp::native {

namespace {

constexpr unsigned kTripleBits = 18; // 32 KiB: few false hits for a sheet's distinct sequences
// Earlier pairs whose replacements are compared with a new pair's anchor; beyond this many every
// pair counts as possible, so a long list of pairs that all occur costs no square of its length.
constexpr size_t kMostEarlierPairs = 64;
constexpr size_t kLongestDeclaration = 512;

uint32_t tripleSlot(uint32_t triple) { return (triple * 0x9E3779B1u) >> (32 - kTripleBits); }

// Whether anchor, somewhere in a text, may overlap an inserted replacement: some placement of the
// two that shares at least one position agrees on every shared one.
bool mayOverlap(std::string_view anchor, std::string_view replacement, bool matchCase)
{
    const auto a = static_cast<std::ptrdiff_t>(anchor.size());
    const auto r = static_cast<std::ptrdiff_t>(replacement.size());
    for (std::ptrdiff_t shift = 1 - a; shift < r; ++shift) { // anchor[i] lies over replacement[i + shift]
        bool agrees = true;
        for (std::ptrdiff_t i = std::max<std::ptrdiff_t>(0, -shift); agrees && i < a && i + shift < r; ++i) {
            const auto c = static_cast<unsigned char>(replacement[i + shift]);
            agrees = (matchCase ? c : asciiLower(c)) == static_cast<unsigned char>(anchor[i]);
        }
        if (agrees)
            return true;
    }
    return false;
}

} // namespace

TextIndex::TextIndex() : triples_(size_t{1} << (kTripleBits - 6), 0) {}

void TextIndex::textByte(unsigned char c)
{
    c = asciiLower(c);
    bytes_[c >> 6] |= uint64_t{1} << (c & 63);
    const uint32_t triple = ((last_ << 8) | c) & 0xFFFFFF;
    triples_[tripleSlot(triple) >> 6] |= uint64_t{1} << (tripleSlot(triple) & 63);
    last_ = triple;
    const uint32_t pair = triple & 0xFFFF;
    // A character written as a number, an "_xHHHH_" escape or a hidden formula prefix.
    if (pair == ('&' << 8 | '#') || pair == ('_' << 8 | 'x'))
        anything_ = true;
    // The Kelvin sign and the long s, which fold to k and s.
    if (triple == 0xE284AA || pair == 0xC5BF)
        anything_ = true;
}

void TextIndex::addText(std::string_view text)
{
    last_ = 0;
    for (const char c : text)
        textByte(static_cast<unsigned char>(c));
    // A shared string holds no escapes: only the characters that fold to k or s count.
    last_ = 0;
}

void TextIndex::declaration(std::string_view head)
{
    // A declared encoding other than UTF-8 writes characters beyond ASCII in other bytes.
    const size_t end = head.find("?>");
    const std::string_view decl = head.substr(0, end);
    const size_t at = decl.find("encoding");
    if (at == std::string_view::npos)
        return;
    size_t q = at + 8;
    while (q < decl.size() && decl[q] != '"' && decl[q] != '\'')
        ++q;
    if (q >= decl.size()) {
        anything_ = true;
        return;
    }
    const size_t close = decl.find(decl[q], q + 1);
    std::string value(decl.substr(q + 1, close == std::string_view::npos ? std::string_view::npos : close - q - 1));
    for (char& c : value)
        c = static_cast<char>(asciiLower(static_cast<unsigned char>(c)));
    if (value != "utf-8" && value != "utf8")
        anything_ = true;
}

void TextIndex::startTagNamed()
{
    const size_t colon = name_.rfind(':');
    const std::string_view local = colon == std::string::npos ? std::string_view(name_) : std::string_view(name_).substr(colon + 1);
    if (local == "r")
        anything_ = true; // a rich-text run: the cell's text is cut by the next run's properties
    formulaTag_ = local == "f";
}

void TextIndex::feedPart(std::string_view chunk)
{
    // The XML declaration, gathered over chunks as short as they come.
    if (!declarationRead_) {
        head_.append(chunk.substr(0, kLongestDeclaration - head_.size()));
        const std::string_view start = std::string_view(head_).substr(0, 5);
        if (start != std::string_view("<?xml").substr(0, start.size())) {
            declarationRead_ = true;
        } else if (head_.find("?>") != std::string::npos || head_.size() == kLongestDeclaration) {
            declarationRead_ = true;
            declaration(head_);
        }
    }
    for (size_t i = 0; i < chunk.size() && !anything_; ++i) {
        const char c = chunk[i];
        switch (state_) {
        case State::Text:
            if (c == '<')
                state_ = State::TagOpen;
            else
                textByte(static_cast<unsigned char>(c));
            break;
        case State::TagOpen:
            name_.clear();
            if (c == '!') {
                state_ = State::Bang;
            } else if (c == '?') {
                state_ = State::ProcessingInstruction;
                questionMark_ = false;
            } else if (c == '/') {
                state_ = State::EndTag;
            } else {
                name_.push_back(c);
                state_ = State::StartName;
            }
            break;
        case State::Bang:
            name_.push_back(c);
            if (name_ == "--") {
                state_ = State::Comment;
                dashes_ = 0;
            } else if (name_.size() == 2 || c != '-') {
                anything_ = true; // a CDATA section or a document type
            }
            break;
        case State::Comment:
            if (c == '>' && dashes_ >= 2)
                state_ = State::Text;
            dashes_ = c == '-' ? dashes_ + 1 : 0;
            break;
        case State::ProcessingInstruction:
            if (c == '>' && questionMark_)
                state_ = State::Text;
            questionMark_ = c == '?';
            break;
        case State::StartName:
            if (isXmlSpace(c) || c == '/' || c == '>') {
                startTagNamed();
                state_ = c == '>' ? State::Text : State::Attributes;
            } else if (name_.size() < 64) {
                name_.push_back(c);
            }
            break;
        case State::EndTag:
            if (c == '>')
                state_ = State::Text;
            break;
        case State::Attributes:
            if (c == '"' || c == '\'') {
                quote_ = c;
                value_.clear();
                state_ = State::Value;
            } else if (c == '>') {
                state_ = State::Text;
            }
            break;
        case State::Value:
            if (c == quote_) {
                if (formulaTag_ && value_ == "shared")
                    anything_ = true; // its cells show the anchor's formula moved
                state_ = State::Attributes;
            } else if (value_.size() < 8) {
                value_.push_back(c);
            }
            break;
        }
    }
}

bool TextIndex::mayHold(std::string_view anchor) const
{
    if (anything_)
        return true;
    if (anchor.size() < 3) {
        for (const char ch : anchor) {
            const unsigned char c = asciiLower(static_cast<unsigned char>(ch));
            if (!(bytes_[c >> 6] >> (c & 63) & 1))
                return false;
        }
        return true;
    }
    uint32_t triple = 0;
    for (size_t i = 0; i < anchor.size(); ++i) {
        triple = ((triple << 8) | asciiLower(static_cast<unsigned char>(anchor[i]))) & 0xFFFFFF;
        if (i >= 2 && !(triples_[tripleSlot(triple) >> 6] >> (tripleSlot(triple) & 63) & 1))
            return false;
    }
    return true;
}

bool pairMayChange(std::string_view find, bool matchCase, const TextIndex& sheet, const TextIndex* strings,
                   const std::vector<Needle>& earlier)
{
    if (sheet.anything() || (strings && strings->anything()))
        return true;
    const PairAnchor a = anchorOf(find, matchCase);
    if (a.anchor.empty() || a.numeric || a.boolean || a.hashOrBang)
        return true;
    if (sheet.mayHold(a.anchor) || (strings && strings->mayHold(a.anchor)))
        return true;
    // Not in any text as it stands: only an earlier pair's replacement can bring it in, as a
    // whole or meeting the text around it.
    if (earlier.size() > kMostEarlierPairs)
        return true;
    uint64_t anchorBytes[4] = {};
    for (const char ch : a.anchor) {
        const auto c = static_cast<unsigned char>(ch);
        anchorBytes[c >> 6] |= uint64_t{1} << (c & 63);
    }
    for (const Needle& e : earlier) {
        const std::string& r = e.replacement();
        // A removal joins the text on either side.
        if (r.empty())
            return true;
        bool shares = false;
        for (const char ch : r) {
            const auto c = matchCase ? static_cast<unsigned char>(ch) : asciiLower(static_cast<unsigned char>(ch));
            // A caseless anchor may also meet a character beyond ASCII that folds into it.
            shares = shares || (anchorBytes[c >> 6] >> (c & 63) & 1) || (!matchCase && c >= 0x80);
        }
        if (shares && mayOverlap(a.anchor, r, matchCase))
            return true;
    }
    return false;
}

} // namespace sheetapp::native
