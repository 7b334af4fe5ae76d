#include "Redeflate.h"

#include "Checksum.h"
#include "DeflateBlockWriter.h"
#include "Deflater.h"
#include "DeflateFormat.h"
#include "Inflater.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace sheetapp::native {

namespace df = deflate_format;

namespace {

// Bytes of the original copied into the edited content: old position + shift = new position.
struct Span {
    uint64_t oldBegin, oldEnd;
    int64_t shift;
};

constexpr uint64_t kResync = 8, kLookAhead = 48;

uint64_t word(const char* p)
{
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The nearest place where kResync bytes agree: x bytes on in a (x <= aRoom) and y bytes on in b
// (y <= bRoom), with x + y from 1 to kLookAhead as small as it can be, and then x as small as it
// can be. The words of a go into a small table first (each word at its first place), and each
// word of b is looked up there, instead of comparing every pair of places.
bool nearestCommonRun(const char* a, uint64_t aRoom, const char* b, uint64_t bRoom, uint64_t& x, uint64_t& y)
{
    constexpr int kSlotBits = 7; // 128 slots for at most 49 words: probes stay short
    constexpr uint32_t kSlots = 1u << kSlotBits, kEmpty = 0xff;
    uint64_t words[kSlots];
    uint8_t place[kSlots];
    std::memset(place, kEmpty, sizeof place);
    auto slotOf = [&](uint64_t w) {
        uint32_t h = static_cast<uint32_t>((w * 0x9E3779B97F4A7C15ull) >> (64 - kSlotBits));
        while (place[h] != kEmpty && words[h] != w)
            h = (h + 1) & (kSlots - 1);
        return h;
    };
    const uint64_t aLast = std::min(kLookAhead, aRoom), bLast = std::min(kLookAhead, bRoom);
    for (uint64_t xa = 0; xa <= aLast; ++xa) {
        const uint64_t w = word(a + xa);
        const uint32_t h = slotOf(w);
        if (place[h] == kEmpty) {
            words[h] = w;
            place[h] = static_cast<uint8_t>(xa);
        }
    }
    uint64_t best = kLookAhead + 1, bestX = 0;
    for (uint64_t yb = 0; yb <= bLast && yb <= best; ++yb) {
        const uint32_t h = slotOf(word(b + yb));
        if (place[h] == kEmpty)
            continue;
        const uint64_t xa = place[h], k = xa + yb;
        if (k >= 1 && (k < best || (k == best && xa < bestX))) {
            best = k;
            bestX = xa;
        }
    }
    if (best > kLookAhead)
        return false;
    x = bestX;
    y = best - bestX;
    return true;
}

// An edit that replaced a cell mostly rewrites bytes it kept: the text around and between the
// occurrences a pair replaced. Those bytes are counted as copied, so that the original's parse
// still covers them and only what differs is new: what the edit starts and ends with in common
// with the bytes it replaced, and, between, every run of kResync bytes the two have in common
// a little further on in each (found within kLookAhead bytes).
void refine(std::string_view original, std::string_view edited, PartEdit e, std::vector<PartEdit>& out)
{
    constexpr uint64_t kLongest = uint64_t{1} << 16;
    const uint64_t shorter = std::min(e.oldEnd - e.oldBegin, e.newEnd - e.newBegin);
    uint64_t suffix = 0;
    while (suffix < shorter && original[e.oldEnd - 1 - suffix] == edited[e.newEnd - 1 - suffix])
        ++suffix;
    const uint64_t oldEnd = e.oldEnd - suffix, newEnd = e.newEnd - suffix;
    const std::string_view a = original.substr(0, oldEnd), b = edited.substr(0, newEnd);
    uint64_t i = e.oldBegin, j = e.newBegin;
    while (i < oldEnd && j < newEnd) {
        if (a[i] == b[j]) {
            ++i;
            ++j;
            continue;
        }
        uint64_t oldTo = oldEnd, newTo = newEnd; // no common run found: the rest differs
        // A common run must fit before the end of both.
        uint64_t x = 0, y = 0;
        if (oldEnd - i >= kResync && newEnd - j >= kResync && oldEnd - e.oldBegin <= kLongest
            && nearestCommonRun(a.data() + i, oldEnd - i - kResync, b.data() + j, newEnd - j - kResync, x, y)) {
            oldTo = i + x;
            newTo = j + y;
        }
        out.push_back({i, oldTo, j, newTo});
        i = oldTo;
        j = newTo;
    }
    if (i < oldEnd || j < newEnd)
        out.push_back({i, oldEnd, j, newEnd});
}

// The copied spans between the edits; false when the edits do not describe the content.
bool spansBetween(std::string_view original, std::string_view edited, const std::vector<PartEdit>& edits,
                  std::vector<Span>& spans)
{
    uint64_t at = 0;
    int64_t shift = 0;
    for (const PartEdit& e : edits) {
        if (e.oldBegin < at || e.oldEnd < e.oldBegin || e.oldEnd > original.size() || e.newEnd < e.newBegin
            || e.newEnd > edited.size() || static_cast<int64_t>(e.newBegin) != static_cast<int64_t>(e.oldBegin) + shift)
            return false;
        spans.push_back({at, e.oldBegin, shift});
        shift = static_cast<int64_t>(e.newEnd) - static_cast<int64_t>(e.oldEnd);
        at = e.oldEnd;
    }
    spans.push_back({at, original.size(), shift});
    return static_cast<int64_t>(edited.size()) == static_cast<int64_t>(original.size()) + shift;
}

// Where the edited content's bytes come from: a run copied from the original, or an edit's.
struct Segment {
    uint64_t newBegin, newEnd;
    uint64_t oldBegin, oldEnd; // the original's bytes the segment copies, or the edit replaced
    bool copied;
};

// Makes the edited content's parse from the original's. At each position, the reference the
// original's parse had at the corresponding byte (its distance moved by what the edits between
// added or removed) is tried first, and taken for as long as the edited bytes agree with the
// bytes it points to; where it does not hold (in an edit, or pointing into one), the distance
// last used and a hash of recent positions are tried; otherwise the byte is a literal. Every
// match is checked against the edited bytes, so the parse is right whatever the edits were.
class Reparser {
public:
    Reparser(std::string_view edited, const std::vector<Segment>& segments, const DeflateParse& parse,
             DeflateBlockWriter& writer)
        : edited_(edited), segments_(segments), tokens_(parse.tokens), writer_(writer)
    {
        // For each stretch of 2^kBucketBits bytes of the original, the last segment that begins at
        // or before its first byte: segmentOf starts there.
        bucket_.resize((parse.size >> kBucketBits) + 1);
        size_t k = 0;
        for (size_t b = 0; b < bucket_.size(); ++b) {
            while (k + 1 < segments.size() && segments[k + 1].oldBegin <= (uint64_t{b} << kBucketBits))
                ++k;
            bucket_[b] = static_cast<uint32_t>(k);
        }
    }

    void run()
    {
        const uint64_t size = edited_.size();
        size_t seg = 0;
        for (uint64_t q = 0; q < size;) {
            while (segments_[seg].newEnd <= q)
                ++seg;
            const Segment& here = segments_[seg];
            if (here.copied && keepWhole(q, here, seg))
                continue;
            // The original's byte that corresponds: the same one in a copied run, the one at the
            // same offset (or the last) of the bytes an edit replaced.
            const bool copied = here.copied;
            uint64_t x = here.oldBegin + (q - here.newBegin);
            if (!copied && x >= here.oldEnd)
                x = here.oldEnd > here.oldBegin ? here.oldEnd - 1 : here.oldBegin;
            const DeflateToken* t = tokenAt(x);
            uint64_t best = 0, bestDistance = 0;
            if (t && t->distance != 0) {
                const uint64_t source = x - t->distance;
                const uint64_t rest = tokenStart_ + t->length - x; // of the reference, from x on
                const Segment& s = segments_[segmentOf(source, seg)];
                const uint64_t from = s.newBegin + std::min(source > s.oldBegin ? source - s.oldBegin : 0, s.newEnd - s.newBegin - 1);
                if (from < q && q - from <= df::kWindow) {
                    bestDistance = q - from;
                    // Both ends copied unchanged: the reference holds, and ends where it ended,
                    // so that the original's parse is kept as it was. Otherwise the bytes say
                    // how far it holds.
                    if (copied && x + rest <= here.oldEnd && s.copied && source >= s.oldBegin && source + rest <= s.oldEnd)
                        best = rest;
                    else
                        best = agree(from, q);
                }
            } else if (t && copied) {
                // A run of literals in a copied run stays literals.
                const uint64_t n = std::min(tokenStart_ + t->length, here.oldEnd) - x;
                remember(q);
                writer_.literals(n);
                q += n;
                continue;
            }
            if (best < df::kMinMatch)
                best = 0;
            if (!copied || best == 0)
                searchBetter(q, best, bestDistance);
            if (best >= df::kMinMatch) {
                remember(q);
                writer_.match(static_cast<uint32_t>(best), static_cast<uint32_t>(bestDistance));
                lastDistance_ = bestDistance;
                q += best;
            } else {
                writer_.literals(1);
                ++q;
            }
        }
    }

private:
    // In a copied run, the original's literal runs and references that start at q's byte and lie
    // in the run are kept as they were, one after another, as long as each reference's source
    // bytes lie whole in one copied run (this one or an earlier one) and are still within reach:
    // those bytes are then the same in the edited content, so positions alone say the reference
    // holds, its distance moved by what the edits between added or removed. True when that
    // reached the run's end; otherwise q is where the general way takes over.
    bool keepWhole(uint64_t& q, const Segment& here, size_t seg)
    {
        uint64_t x = here.oldBegin + (q - here.newBegin);
        tokenAt(x);
        const DeflateToken* t = tokens_.data() + token_;
        const DeflateToken* const last = tokens_.data() + tokens_.size();
        const uint64_t oldEnd = here.oldEnd;
        // Where the run's bytes are in the edited content: new position = old position + shift.
        const uint64_t shift = here.newBegin - here.oldBegin;
        if (tokenStart_ != x)
            return false;
        // The copied run the last reference's source lay in: the next one's is often there too.
        const Segment* from = &here;
        for (; t != last; ++t) {
            const uint64_t end = x + t->length;
            if (end > oldEnd)
                break; // at the run's end, the next token is the next run's
            if (t->distance == 0) {
                remember(x + shift);
                writer_.literalsWithin(t->length);
            } else {
                const uint64_t source = x - t->distance;
                const uint64_t sourceEnd = source + t->length;
                uint64_t distance = t->distance;
                if (source < here.oldBegin) {
                    if (source < from->oldBegin || sourceEnd > from->oldEnd || !from->copied) {
                        from = &segments_[segmentOf(source, seg)];
                        if (!from->copied || source < from->oldBegin || sourceEnd > from->oldEnd)
                            break;
                    }
                    distance = x + shift - (source + (from->newBegin - from->oldBegin));
                }
                // The writer takes the reference unchecked: it lies in this run, so within the
                // content, and its source before it; its length and reach are checked here (a
                // parse read from a stream has them in range; the check costs two comparisons).
                if (distance > df::kWindow || t->length - df::kMinMatch > df::kMaxMatch - df::kMinMatch)
                    break;
                remember(x + shift);
                writer_.matchWithin(t->length, static_cast<uint32_t>(distance));
                lastDistance_ = distance;
            }
            x = end;
        }
        token_ = static_cast<size_t>(t - tokens_.data());
        tokenStart_ = x;
        q = x + shift;
        return q >= here.newEnd;
    }

    // The original's token holding byte x; null past the end. x only grows but for a few
    // bytes at a time, so the cursor moves on (and back, a little, when an edit's bytes are
    // mapped onto the last byte they replaced).
    const DeflateToken* tokenAt(uint64_t x)
    {
        while (token_ > 0 && x < tokenStart_) {
            --token_;
            tokenStart_ -= tokens_[token_].length;
        }
        while (token_ < tokens_.size() && x >= tokenStart_ + tokens_[token_].length) {
            tokenStart_ += tokens_[token_].length;
            ++token_;
        }
        return token_ < tokens_.size() ? &tokens_[token_] : nullptr;
    }

    // The segment that holds the original's byte `old` (the last to begin at or before it), the
    // segment being written or one before it.
    size_t segmentOf(uint64_t old, size_t seg) const
    {
        if (old >= segments_[seg].oldBegin)
            return seg;
        size_t k = bucket_[old >> kBucketBits];
        while (k + 1 < segments_.size() && segments_[k + 1].oldBegin <= old)
            ++k;
        return k;
    }

    // How many bytes at pos equal those at an earlier position, up to a match's longest.
    uint64_t agree(uint64_t earlier, uint64_t pos) const
    {
        const char* a = edited_.data() + earlier;
        const char* b = edited_.data() + pos;
        const uint64_t most = std::min<uint64_t>(df::kMaxMatch, edited_.size() - pos);
        uint64_t n = 0;
        while (n + 8 <= most) {
            uint64_t va, vb;
            std::memcpy(&va, a + n, 8);
            std::memcpy(&vb, b + n, 8);
            if (va != vb)
                return n + static_cast<uint64_t>(__builtin_ctzll(va ^ vb) / 8);
            n += 8;
        }
        while (n < most && a[n] == b[n])
            ++n;
        return n;
    }

    // Tries the distance last used and the last position with the same hash.
    void searchBetter(uint64_t pos, uint64_t& best, uint64_t& bestDistance)
    {
        if (lastDistance_ != 0 && lastDistance_ <= pos && lastDistance_ != bestDistance) {
            const uint64_t n = agree(pos - lastDistance_, pos);
            if (n > best && n >= df::kMinMatch) {
                best = n;
                bestDistance = lastDistance_;
            }
        }
        if (edited_.size() - pos < kHashBytes)
            return;
        const uint32_t h = hash(pos);
        const uint64_t candidate = recent_[h];
        recent_[h] = static_cast<uint32_t>(pos + 1);
        if (candidate == 0 || candidate - 1 >= pos || pos - (candidate - 1) > df::kWindow)
            return;
        const uint64_t n = agree(candidate - 1, pos);
        if (n > best && n >= kHashBytes) {
            best = n;
            bestDistance = pos - (candidate - 1);
        }
    }

    void remember(uint64_t pos)
    {
        if (pos + kHashBytes <= edited_.size())
            recent_[hash(pos)] = static_cast<uint32_t>(pos + 1);
    }

    uint32_t hash(uint64_t pos) const
    {
        uint32_t v;
        std::memcpy(&v, edited_.data() + pos, sizeof v);
        return (v * 2654435761u) >> (32 - kHashBits);
    }

    static constexpr int kHashBits = 13;
    static constexpr uint64_t kHashBytes = 4;
    static constexpr int kBucketBits = 8;
    std::vector<uint32_t> bucket_;
    std::string_view edited_;
    const std::vector<Segment>& segments_;
    const std::vector<DeflateToken>& tokens_;
    DeflateBlockWriter& writer_;
    size_t token_ = 0;
    uint64_t tokenStart_ = 0;
    uint64_t lastDistance_ = 0;
    // The last position of each hash, plus one (0: none). The table is the thread's, and holds
    // positions of parts searched before: every candidate is compared byte by byte, and only
    // earlier positions are used.
    uint32_t* recent_ = recentPositions();

    static uint32_t* recentPositions()
    {
        thread_local std::unique_ptr<uint32_t[]> table = std::make_unique<uint32_t[]>(size_t{1} << kHashBits);
        return table.get();
    }
};

} // namespace

bool RedeflateEdited(std::string_view original, const DeflateParse& parse, std::string_view edited,
                     std::vector<PartEdit> edits, std::string& out)
{
    if (parse.size != original.size() || edited.size() > UINT32_MAX - 1)
        return false;
    std::vector<PartEdit> refined;
    for (const PartEdit& e : edits) {
        if (e.oldEnd < e.oldBegin || e.oldEnd > original.size() || e.newEnd < e.newBegin || e.newEnd > edited.size())
            return false;
        refine(original, edited, e, refined);
    }
    edits = std::move(refined);
    std::vector<Span> spans;
    if (!spansBetween(original, edited, edits, spans))
        return false;
    std::vector<Segment> segments;
    for (size_t k = 0; k < spans.size(); ++k) {
        const Span& s = spans[k];
        if (s.oldEnd > s.oldBegin)
            segments.push_back({static_cast<uint64_t>(static_cast<int64_t>(s.oldBegin) + s.shift),
                                static_cast<uint64_t>(static_cast<int64_t>(s.oldEnd) + s.shift), s.oldBegin, s.oldEnd, true});
        if (k < edits.size() && edits[k].newEnd > edits[k].newBegin)
            segments.push_back({edits[k].newBegin, edits[k].newEnd, edits[k].oldBegin, edits[k].oldEnd, false});
    }
    const size_t start = out.size();
    DeflateBlockWriter writer(edited, out);
    Reparser(edited, segments, parse, writer).run();
    if (writer.overran() || writer.position() != edited.size()) {
        out.resize(start);
        return false;
    }
    writer.finish();
    if (!InflatesTo(std::string_view(out).substr(start), edited)) {
        out.resize(start);
        return false;
    }
    return true;
}

namespace {

void readStream(ZipReader& zip, const ZipEntry& entry, std::string& stream)
{
    thread_local std::string scratch(size_t{1} << 16, '\0');
    stream.clear();
    RawEntryReader raw(zip, entry);
    for (std::string_view piece = raw.next(scratch.data(), scratch.size()); !piece.empty();
         piece = raw.next(scratch.data(), scratch.size()))
        stream.append(piece);
}

} // namespace

bool InflateWithParse(ZipReader& zip, const ZipEntry& entry, std::string& bytes, DeflateParse& parse)
{
    if (entry.method != 8)
        return false;
    thread_local std::string stream;
    readStream(zip, entry, stream);
    return ReadDeflateParse(stream, entry.uncompressedSize, parse, &bytes)
        && Crc32(0, bytes.data(), bytes.size()) == entry.crc;
}

EditedPart::EditedPart(std::string_view original, const DeflateParse* parse) : original_(original), parse_(parse)
{
    edited_.reserve(original.size() + (original.size() >> 6));
}

void EditedPart::replace(uint64_t oldBegin, uint64_t oldEnd, std::string_view text)
{
    const uint64_t at = edited_.size();
    edited_.append(text);
    edits_.push_back({oldBegin, oldEnd, at, edited_.size()});
}

DeflatedPart EditedPart::finish(ZipReader& zip, const ZipEntry& entry)
{
    thread_local DeflateParse read;
    thread_local std::string stream;
    bool kept = false;
    if (entry.method == 8) {
        const DeflateParse* parse = parse_;
        if (!parse || parse->size != original_.size()) {
            readStream(zip, entry, stream);
            parse = ReadDeflateParse(stream, original_.size(), read) ? &read : nullptr;
        }
        // A source stored, or mostly stored, has no parse worth keeping.
        stream.clear();
        kept = parse && parse->storedBytes <= original_.size() / 8
            && RedeflateEdited(original_, *parse, edited_, std::move(edits_), stream);
    }
    if (!kept) {
        Deflater fresh;
        fresh.write(edited_);
        return fresh.finish();
    }
    DeflatedPart part;
    part.data.append(stream.data(), stream.size());
    part.size = edited_.size();
    part.crc = Crc32(0, edited_.data(), edited_.size());
    return part;
}

} // namespace sheetapp::native
