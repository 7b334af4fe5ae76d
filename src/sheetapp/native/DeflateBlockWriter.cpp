#include "DeflateBlockWriter.h"

#include "DeflateFormat.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace sheetapp::native {

namespace df = deflate_format;

namespace {


// Lengths of a prefix code for the frequencies, none longer than limit, that is complete: every
// symbol used gets a code, and at least two symbols do, so that every inflater accepts it.
void codeLengths(const uint32_t* frequency, int n, int limit, uint8_t* lengths)
{
    std::array<uint32_t, 288> weight{};
    std::array<int, 288> used{};
    int m = 0;
    for (int s = 0; s < n; ++s) {
        weight[s] = frequency[s];
        lengths[s] = 0;
    }
    for (int s = 0; s < n && std::count_if(weight.begin(), weight.begin() + n, [](uint32_t w) { return w > 0; }) < 2; ++s)
        if (weight[s] == 0)
            weight[s] = 1;
    for (int s = 0; s < n; ++s)
        if (weight[s] > 0)
            used[m++] = s;
    // Least frequent first: leaves in this order and internal nodes in the order they are made
    // are both sorted, so the two lightest nodes are always at the front of one of them.
    std::sort(used.begin(), used.begin() + m, [&](int a, int b) { return weight[a] != weight[b] ? weight[a] < weight[b] : a < b; });
    std::array<uint64_t, 2 * 288> node{};
    std::array<int, 2 * 288> parent{};
    for (int i = 0; i < m; ++i)
        node[i] = weight[used[i]];
    int leaf = 0, inner = m, next = m;
    auto lightest = [&]() {
        if (leaf < m && (inner == next || node[leaf] <= node[inner]))
            return leaf++;
        return inner++;
    };
    for (; next < 2 * m - 1; ++next) {
        const int a = lightest();
        const int b = lightest();
        node[next] = node[a] + node[b];
        parent[a] = parent[b] = next;
    }
    std::array<int, 2 * 288> depth{};
    std::array<int, df::kMaxCodeBits + 1> count{};
    for (int i = 2 * m - 3; i >= 0; --i) {
        depth[i] = depth[parent[i]] + 1;
        if (i < m)
            ++count[std::min(depth[i], limit)];
    }
    // Codes cut to the limit over-fill the code space; each step below frees one slot at the
    // limit by moving a shorter code one level down, until the code is exactly complete.
    uint64_t total = 0;
    for (int len = 1; len <= limit; ++len)
        total += static_cast<uint64_t>(count[len]) << (limit - len);
    while (total > (uint64_t{1} << limit)) {
        --count[limit];
        for (int len = limit - 1; len >= 1; --len) {
            if (count[len] > 0) {
                --count[len];
                count[len + 1] += 2;
                break;
            }
        }
        --total;
    }
    int i = 0;
    for (int len = limit; len >= 1; --len)
        for (int k = 0; k < count[len]; ++k)
            lengths[used[i++]] = static_cast<uint8_t>(len);
}

struct CodeLengthSymbol {
    uint8_t symbol;
    uint8_t extra;
};

// The run-length form a dynamic block's header gives its code lengths in.
size_t runLengths(const uint8_t* lengths, int n, CodeLengthSymbol* out)
{
    size_t k = 0;
    for (int i = 0; i < n;) {
        const uint8_t v = lengths[i];
        int run = 1;
        while (i + run < n && lengths[i + run] == v)
            ++run;
        i += run;
        if (v == 0) {
            for (; run >= 11; ) {
                const int r = std::min(run, 138);
                out[k++] = {18, static_cast<uint8_t>(r - 11)};
                run -= r;
            }
            if (run >= 3) {
                out[k++] = {17, static_cast<uint8_t>(run - 3)};
                run = 0;
            }
        } else {
            out[k++] = {v, 0};
            --run;
            for (; run >= 3; ) {
                const int r = std::min(run, 6);
                out[k++] = {16, static_cast<uint8_t>(r - 3)};
                run -= r;
            }
        }
        for (; run > 0; --run)
            out[k++] = {v, 0};
    }
    return k;
}

constexpr int codeLengthExtraBits(int symbol) { return symbol == 16 ? 2 : symbol == 17 ? 3 : symbol == 18 ? 7 : 0; }

} // namespace

DeflateBlockWriter::DeflateBlockWriter(std::string_view content, std::string& out)
    : content_(content), out_(out), used_(out.size())
{
    grow(kBlockSymbols);
}

void DeflateBlockWriter::grow(size_t capacity)
{
    auto larger = std::make_unique_for_overwrite<uint32_t[]>(capacity);
    if (count_ > 0)
        std::memcpy(larger.get(), symbols_.get(), count_ * sizeof(uint32_t));
    symbols_ = std::move(larger);
    capacity_ = capacity;
}

void DeflateBlockWriter::finish()
{
    writeBlock(true);
    makeRoom(8);
    for (; bitCount_ > 0; bits_ >>= 8, bitCount_ -= 8)
        out_[used_++] = static_cast<char>(bits_);
    bits_ = 0;
    bitCount_ = 0;
    out_.resize(used_);
}

void DeflateBlockWriter::alignToByte()
{
    put(0, (8 - bitCount_ % 8) % 8);
}

void DeflateBlockWriter::writeBlock(bool last)
{
    literalFrequency_[df::kEndOfBlock] = 1;
    uint8_t literalBits[df::kLiteralLengthSymbols], distanceBits[df::kDistanceCodes];
    codeLengths(literalFrequency_, df::kLiteralLengthSymbols, df::kMaxCodeBits, literalBits);
    codeLengths(distanceFrequency_, df::kDistanceCodes, df::kMaxCodeBits, distanceBits);
    int literalCount = df::kLiteralLengthSymbols, distanceCount = df::kDistanceCodes;
    while (literalBits[literalCount - 1] == 0)
        --literalCount;
    while (distanceCount > 1 && distanceBits[distanceCount - 1] == 0)
        --distanceCount;
    uint8_t allBits[df::kLiteralLengthSymbols + df::kDistanceCodes];
    std::memcpy(allBits, literalBits, static_cast<size_t>(literalCount));
    std::memcpy(allBits + literalCount, distanceBits, static_cast<size_t>(distanceCount));
    CodeLengthSymbol header[df::kLiteralLengthSymbols + df::kDistanceCodes];
    const size_t headerCount = runLengths(allBits, literalCount + distanceCount, header);
    uint32_t codeLengthFrequency[df::kCodeLengthSymbols] = {};
    for (size_t i = 0; i < headerCount; ++i)
        ++codeLengthFrequency[header[i].symbol];
    uint8_t codeLengthBits[df::kCodeLengthSymbols];
    codeLengths(codeLengthFrequency, df::kCodeLengthSymbols, df::kMaxCodeLengthBits, codeLengthBits);
    int codeLengthCount = df::kCodeLengthSymbols;
    while (codeLengthCount > 4 && codeLengthBits[df::kCodeLengthOrder[codeLengthCount - 1]] == 0)
        --codeLengthCount;

    uint64_t extraBits = 0; // the matches' length and distance extra bits, the same in either code
    for (int lc = 0; lc < df::kLengthCodes; ++lc)
        extraBits += uint64_t{literalFrequency_[257 + lc]} * df::kLengthExtra[lc];
    for (int dc = 0; dc < df::kDistanceCodes; ++dc)
        extraBits += uint64_t{distanceFrequency_[dc]} * df::kDistanceExtra[dc];
    uint64_t dynamicBits = 3 + 5 + 5 + 4 + 3 * static_cast<uint64_t>(codeLengthCount) + extraBits;
    uint64_t fixedBits = 3 + extraBits;
    for (int s = 0; s < df::kCodeLengthSymbols; ++s)
        dynamicBits += uint64_t{codeLengthFrequency[s]} * (codeLengthBits[s] + codeLengthExtraBits(s));
    for (int s = 0; s < df::kLiteralLengthSymbols; ++s) {
        dynamicBits += uint64_t{literalFrequency_[s]} * literalBits[s];
        fixedBits += uint64_t{literalFrequency_[s]} * df::fixedLiteralLengthBits(s);
    }
    for (int s = 0; s < df::kDistanceCodes; ++s) {
        dynamicBits += uint64_t{distanceFrequency_[s]} * distanceBits[s];
        fixedBits += uint64_t{distanceFrequency_[s]} * df::kFixedDistanceBits;
    }
    const size_t rawBytes = position_ - blockBegin_;
    const uint64_t storedBits = rawBytes * 8 + (rawBytes / 65535 + 1) * (3 + 7 + 32);

    if (storedBits < std::min(dynamicBits, fixedBits)) {
        std::string_view raw = content_.substr(blockBegin_, rawBytes);
        makeRoom(storedBits / 8 + 16);
        do {
            const size_t n = std::min<size_t>(raw.size(), 65535);
            put(last && n == raw.size() ? 1 : 0, 1);
            put(0, 2);
            alignToByte();
            put(static_cast<uint32_t>(n), 16);
            put(static_cast<uint32_t>(~n & 0xffff), 16);
            for (; bitCount_ > 0; bits_ >>= 8, bitCount_ -= 8) // whole bytes now
                out_[used_++] = static_cast<char>(bits_);
            bits_ = 0;
            std::memcpy(out_.data() + used_, raw.data(), n);
            used_ += n;
            raw.remove_prefix(n);
        } while (!raw.empty());
    } else {
        const bool dynamic = dynamicBits < fixedBits;
        // The fixed code has 288 literal/length symbols; the last two are never used, but
        // count in its canonical order.
        uint8_t fixedLiteral[288], fixedDistance[df::kDistanceCodes];
        if (!dynamic) {
            for (int s = 0; s < 288; ++s)
                fixedLiteral[s] = df::fixedLiteralLengthBits(s);
            std::fill(std::begin(fixedDistance), std::end(fixedDistance), df::kFixedDistanceBits);
        }
        const uint8_t* litBits = dynamic ? literalBits : fixedLiteral;
        const uint8_t* distBits = dynamic ? distanceBits : fixedDistance;
        uint16_t literalCodes[288], distanceCodes[df::kDistanceCodes];
        df::canonicalCodes(litBits, dynamic ? df::kLiteralLengthSymbols : 288, literalCodes);
        df::canonicalCodes(distBits, df::kDistanceCodes, distanceCodes);
        makeRoom(std::min(dynamicBits, fixedBits) / 8 + 16);
        put(last ? 1 : 0, 1);
        put(dynamic ? 2 : 1, 2);
        if (dynamic) {
            uint16_t codeLengthCodes[df::kCodeLengthSymbols];
            df::canonicalCodes(codeLengthBits, df::kCodeLengthSymbols, codeLengthCodes);
            put(static_cast<uint32_t>(literalCount - 257), 5);
            put(static_cast<uint32_t>(distanceCount - 1), 5);
            put(static_cast<uint32_t>(codeLengthCount - 4), 4);
            for (int i = 0; i < codeLengthCount; ++i)
                put(codeLengthBits[df::kCodeLengthOrder[i]], 3);
            for (size_t i = 0; i < headerCount; ++i) {
                const int s = header[i].symbol;
                put(codeLengthCodes[s], codeLengthBits[s]);
                if (const int extra = codeLengthExtraBits(s))
                    put(header[i].extra, extra);
            }
        }
        // Each match length's code and extra bits as one value, and each distance code's code
        // and number of bits with its extra bits: a match is then one write.
        uint32_t lengthBits[df::kMaxMatch + 1];
        uint8_t lengthCount[df::kMaxMatch + 1];
        for (uint32_t len = df::kMinMatch; len <= df::kMaxMatch; ++len) {
            const int lc = df::kLengthCodeOf[len];
            lengthBits[len] = literalCodes[257 + lc] | (len - df::kLengthBase[lc]) << litBits[257 + lc];
            lengthCount[len] = static_cast<uint8_t>(litBits[257 + lc] + df::kLengthExtra[lc]);
        }
        uint8_t distanceCount[df::kDistanceCodes];
        for (int dc = 0; dc < df::kDistanceCodes; ++dc)
            distanceCount[dc] = static_cast<uint8_t>(distBits[dc] + df::kDistanceExtra[dc]);
        // The loop over the symbols keeps the bit buffer in locals: stores through out_ could
        // otherwise be its members, and each write would load them again.
        BitOut bitOut{bits_, bitCount_, out_.data() + used_};
        for (size_t i = 0; i < count_; ++i) {
            const uint32_t symbol = symbols_[i];
            if (!(symbol & kMatch)) {
                bitOut.put(literalCodes[symbol], litBits[symbol]);
                continue;
            }
            const uint32_t dc = (symbol >> kCodeShift) & 31;
            const uint32_t length = (symbol >> kLengthShift) & 0x3ff;
            const uint32_t distance = (symbol & 0x7fff) + 1;
            const uint64_t distanceBits = distanceCodes[dc] | uint64_t{distance - df::kDistanceBase[dc]} << distBits[dc];
            // At most 15 + 5 length bits and 15 + 13 distance bits: 48, within what put takes.
            bitOut.put(lengthBits[length] | distanceBits << lengthCount[length], lengthCount[length] + distanceCount[dc]);
        }
        bits_ = bitOut.bits;
        bitCount_ = bitOut.count;
        used_ = static_cast<size_t>(bitOut.at - out_.data());
        put(literalCodes[df::kEndOfBlock], litBits[df::kEndOfBlock]);
    }
    count_ = 0;
    std::fill(std::begin(literalFrequency_), std::end(literalFrequency_), 0);
    std::fill(std::begin(distanceFrequency_), std::end(distanceFrequency_), 0);
    blockBegin_ = position_;
}

} // namespace sheetapp::native
