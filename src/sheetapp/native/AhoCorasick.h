#pragma once
// A byte-level Aho-Corasick automaton: many literal patterns found in one pass over a text.
// Each pattern carries an id (several patterns may share one); a search reports the smallest id
// at or above a threshold among the patterns that occur, which is what applying find/replace
// pairs in their order needs. With caseless set, ASCII letters match either case (patterns and
// text are compared through ASCII lowercase); other bytes are compared exactly.
//
// Built once for a sheet's pairs (thousands of patterns) and then run over every cell: a build
// is linear in the patterns' bytes, a search linear in the text.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sheetapp::native {

class AhoCorasick {
public:
    explicit AhoCorasick(bool caseless = false) : caseless_(caseless) {}

    // Adds a pattern; empty patterns are ignored. Call before build().
    void add(std::string_view pattern, uint32_t id);
    // Computes the failure links; the automaton is read-only afterwards.
    void build();

    bool empty() const { return nodes_.size() <= 1; }
    static constexpr uint32_t kNone = UINT32_MAX;
    // The smallest id >= from of a pattern that occurs in text, or kNone.
    uint32_t firstAtOrAbove(std::string_view text, uint32_t from) const;

    // Walks text from the given state; calls onMatch(endOffset, id) for every pattern occurrence
    // (end offset one past its last byte) and returns the state after the text, so that a text
    // given in chunks is searched as one. Start with state 0.
    template <typename OnMatch>
    uint32_t scan(std::string_view text, uint32_t state, OnMatch&& onMatch) const;

private:
    struct Node {
        uint32_t edgesBegin = 0, edgesEnd = 0; // the node's edges in edges_, sorted by byte
        uint32_t fail = 0;
        uint32_t outputLink = 0;  // nearest node on the failure chain with ids of its own, 0 if none
        uint32_t idsBegin = 0, idsEnd = 0; // the ids of the patterns that end here, sorted
    };
    struct Edge {
        unsigned char byte;
        uint32_t target;
    };

    unsigned char map(unsigned char c) const { return caseless_ && c >= 'A' && c <= 'Z' ? c + 32 : c; }
    uint32_t child(uint32_t node, unsigned char c) const;
    uint32_t step(uint32_t state, unsigned char c) const;

    bool caseless_;
    bool built_ = false;
    std::vector<Node> nodes_;
    std::vector<Edge> edges_;
    std::vector<uint32_t> ids_;
    uint32_t root_[256] = {};
    bool startsPattern_[256] = {}; // of each byte as it is in the text (before case mapping)
    // Before build(): the patterns (bytes as compared) and their ids.
    std::vector<std::pair<std::string, uint32_t>> pending_;
};

inline uint32_t AhoCorasick::child(uint32_t node, unsigned char c) const
{
    const Node& n = nodes_[node];
    for (uint32_t e = n.edgesBegin; e < n.edgesEnd; ++e)
        if (edges_[e].byte == c)
            return edges_[e].target;
    return 0;
}

inline uint32_t AhoCorasick::step(uint32_t state, unsigned char c) const
{
    while (state != 0) {
        if (const uint32_t next = child(state, c))
            return next;
        state = nodes_[state].fail;
    }
    return root_[c];
}

template <typename OnMatch>
uint32_t AhoCorasick::scan(std::string_view text, uint32_t state, OnMatch&& onMatch) const
{
    for (size_t i = 0; i < text.size(); ++i) {
        // At the root, bytes that start no pattern leave the automaton there: passed over at once.
        if (state == 0) {
            while (i < text.size() && !startsPattern_[static_cast<unsigned char>(text[i])])
                ++i;
            if (i == text.size())
                break;
        }
        state = step(state, map(static_cast<unsigned char>(text[i])));
        for (uint32_t o = nodes_[state].idsBegin < nodes_[state].idsEnd ? state : nodes_[state].outputLink; o != 0;
             o = nodes_[o].outputLink)
            for (uint32_t k = nodes_[o].idsBegin; k < nodes_[o].idsEnd; ++k)
                onMatch(i + 1, ids_[k]);
    }
    return state;
}

} // namespace sheetapp::native
