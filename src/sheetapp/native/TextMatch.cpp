#include "TextMatch.h"

#include "AsciiChars.h"
#include "Utf8.h"

#include <QChar>
#include <algorithm>
#include <cstring>

namespace sheetapp::native {

namespace {

char32_t fold(char32_t c)
{
    if (c < 0x80)
        return (c >= 'A' && c <= 'Z') ? c + 32 : c;
    return static_cast<char32_t>(QChar::toCaseFolded(static_cast<char32_t>(c)));
}

} // namespace

Needle::Needle(std::string find, std::string replacement, bool matchCase)
    : find_(std::move(find)), replacement_(std::move(replacement)), matchCase_(matchCase)
{
    if (matchCase_)
        return;
    if (isAscii(find_)) {
        for (const char c : find_)
            asciiFoldedFind_.push_back(asciiLower(c));
        foldedFind_.assign(asciiFoldedFind_.begin(), asciiFoldedFind_.end());
        return;
    }
    for (size_t i = 0; i < find_.size();)
        foldedFind_.push_back(fold(decodeUtf8(find_, i)));
    bool ascii = true;
    for (const char32_t c : foldedFind_)
        ascii = ascii && c < 0x80;
    if (ascii)
        for (const char32_t c : foldedFind_)
            asciiFoldedFind_.push_back(static_cast<char>(c));
}

std::vector<Needle::Match> Needle::findAll(std::string_view text) const
{
    std::vector<Match> matches;
    if (find_.empty() || text.empty())
        return matches;
    if (matchCase_) {
        // UTF-8 is self-synchronising: a byte match of a valid needle starts on a character.
        for (size_t pos = text.find(find_); pos != std::string_view::npos;
             pos = text.find(find_, pos + find_.size()))
            matches.push_back({pos, pos + find_.size()});
        return matches;
    }
    if (!asciiFoldedFind_.empty() && isAscii(text)) {
        // Fast path: an ASCII text can only fold to ASCII.
        const size_t n = asciiFoldedFind_.size();
        const char first = asciiFoldedFind_[0];
        const char firstUpper = (first >= 'a' && first <= 'z') ? static_cast<char>(first - 32) : first;
        for (size_t pos = 0; pos + n <= text.size();) {
            const char c = text[pos];
            if ((c == first || c == firstUpper)) {
                size_t k = 1;
                while (k < n && asciiLower(text[pos + k]) == asciiFoldedFind_[k])
                    ++k;
                if (k == n) {
                    matches.push_back({pos, pos + n});
                    pos += n;
                    continue;
                }
            }
            ++pos;
        }
        return matches;
    }
    // General path: fold the text code point by code point and keep each one's byte offset.
    std::u32string folded;
    std::vector<size_t> offsets;
    folded.reserve(text.size());
    offsets.reserve(text.size() + 1);
    for (size_t i = 0; i < text.size();) {
        offsets.push_back(i);
        folded.push_back(fold(decodeUtf8(text, i)));
    }
    offsets.push_back(text.size());
    const size_t n = foldedFind_.size();
    for (size_t pos = 0; pos + n <= folded.size();) {
        if (std::equal(foldedFind_.begin(), foldedFind_.end(), folded.begin() + pos)) {
            matches.push_back({offsets[pos], offsets[pos + n]});
            pos += n;
        } else {
            ++pos;
        }
    }
    return matches;
}

bool Needle::occursIn(std::string_view text) const
{
    if (find_.empty())
        return false;
    if (matchCase_)
        return text.find(find_) != std::string_view::npos;
    return !findAll(text).empty();
}

std::string foldCase(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    if (isAscii(text)) {
        for (const char c : text)
            out.push_back(asciiLower(c));
        return out;
    }
    for (size_t i = 0; i < text.size();)
        appendUtf8(out, fold(decodeUtf8(text, i)));
    return out;
}

bool replaceInText(std::string& text, const Needle& needle)
{
    const auto matches = needle.findAll(text);
    if (matches.empty())
        return false;
    std::string out;
    out.reserve(text.size() + matches.size() * needle.replacement().size());
    size_t last = 0;
    for (const auto& m : matches) {
        out.append(text, last, m.begin - last);
        out += needle.replacement();
        last = m.end;
    }
    out.append(text, last, std::string::npos);
    text.swap(out);
    return true;
}

std::string joinRuns(const std::vector<TextRun>& runs)
{
    std::string all;
    for (const auto& r : runs)
        all += r.text;
    return all;
}

bool replaceInRuns(std::vector<TextRun>& runs, const Needle& needle)
{
    if (runs.size() == 1)
        return replaceInText(runs[0].text, needle);
    const std::string all = joinRuns(runs);
    const auto matches = needle.findAll(all);
    if (matches.empty())
        return false;

    // Each run's byte range in the joined text.
    std::vector<size_t> start(runs.size() + 1, 0);
    for (size_t r = 0; r < runs.size(); ++r)
        start[r + 1] = start[r] + runs[r].text.size();
    auto runAt = [&](size_t offset) {
        return static_cast<size_t>(std::upper_bound(start.begin(), start.end() - 1, offset) - start.begin()) - 1;
    };

    std::vector<TextRun> out(runs.size());
    for (size_t r = 0; r < runs.size(); ++r)
        out[r].properties = runs[r].properties;
    // Copies the joined text [from, to) into the runs it came from.
    auto copyRange = [&](size_t from, size_t to) {
        while (from < to) {
            const size_t r = runAt(from);
            const size_t end = std::min(to, start[r + 1]);
            out[r].text.append(all, from, end - from);
            from = end;
        }
    };
    size_t last = 0;
    for (const auto& m : matches) {
        copyRange(last, m.begin);
        out[runAt(m.begin)].text += needle.replacement();
        last = m.end;
    }
    copyRange(last, all.size());

    std::vector<TextRun> kept;
    for (size_t r = 0; r < out.size(); ++r)
        if (!out[r].text.empty() || runs[r].text.empty())
            kept.push_back(std::move(out[r]));
    if (kept.empty()) // an emptied string keeps its first run's formatting, with no text
        kept.push_back({std::string(), runs.front().properties});
    runs.swap(kept);
    return true;
}

} // namespace sheetapp::native
