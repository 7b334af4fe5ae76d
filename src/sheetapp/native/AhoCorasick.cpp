#include "AhoCorasick.h"

#include <algorithm>

namespace sheetapp::native {

void AhoCorasick::add(std::string_view pattern, uint32_t id)
{
    if (pattern.empty() || built_)
        return;
    std::string bytes(pattern);
    for (char& c : bytes)
        c = static_cast<char>(map(static_cast<unsigned char>(c)));
    pending_.emplace_back(std::move(bytes), id);
}

void AhoCorasick::build()
{
    if (built_)
        return;
    built_ = true;

    // The trie, with its edges in an open-addressing table keyed by (node, byte) while it grows.
    size_t totalBytes = 0;
    for (const auto& p : pending_)
        totalBytes += p.first.size();
    size_t slots = 16;
    while (slots < 2 * totalBytes)
        slots *= 2;
    std::vector<uint64_t> keys(slots, UINT64_MAX);
    std::vector<uint32_t> targets(slots);
    nodes_.assign(1, Node{});
    std::vector<std::pair<uint32_t, Edge>> made; // (parent, edge) of every node but the root
    made.reserve(totalBytes);
    std::vector<std::pair<uint32_t, uint32_t>> ends; // (node, id)
    ends.reserve(pending_.size());
    for (const auto& [pattern, id] : pending_) {
        uint32_t node = 0;
        for (const char ch : pattern) {
            const auto c = static_cast<unsigned char>(ch);
            const uint64_t key = (uint64_t{node} << 8) | c;
            size_t slot = (key * 0x9E3779B97F4A7C15ULL) >> 40 & (slots - 1);
            while (keys[slot] != UINT64_MAX && keys[slot] != key)
                slot = (slot + 1) & (slots - 1);
            if (keys[slot] == UINT64_MAX) {
                keys[slot] = key;
                targets[slot] = static_cast<uint32_t>(nodes_.size());
                nodes_.emplace_back();
                made.push_back({node, {c, targets[slot]}});
            }
            node = targets[slot];
        }
        ends.emplace_back(node, id);
    }
    std::vector<std::pair<std::string, uint32_t>>().swap(pending_);

    // Edges laid out per node (a counting sort by parent).
    std::vector<uint32_t> count(nodes_.size() + 1, 0);
    for (const auto& m : made)
        ++count[m.first + 1];
    for (size_t n = 0; n < nodes_.size(); ++n) {
        count[n + 1] += count[n];
        nodes_[n].edgesBegin = nodes_[n].edgesEnd = count[n];
    }
    edges_.resize(made.size());
    for (const auto& m : made)
        edges_[nodes_[m.first].edgesEnd++] = m.second;
    // Each node's ids, sorted (a counting sort by node; a node rarely ends more than one pattern).
    std::vector<uint32_t> idCount(nodes_.size() + 1, 0);
    for (const auto& e : ends)
        ++idCount[e.first + 1];
    for (size_t n = 0; n < nodes_.size(); ++n) {
        idCount[n + 1] += idCount[n];
        nodes_[n].idsBegin = nodes_[n].idsEnd = idCount[n];
    }
    ids_.resize(ends.size());
    for (const auto& e : ends)
        ids_[nodes_[e.first].idsEnd++] = e.second;
    for (const Node& n : nodes_)
        if (n.idsEnd - n.idsBegin > 1)
            std::sort(ids_.begin() + n.idsBegin, ids_.begin() + n.idsEnd);

    // Failure links breadth first: a node's failure is the longest proper suffix of its path that
    // is also a path from the root. The root's row is a full table.
    std::vector<uint32_t> queue;
    queue.reserve(nodes_.size());
    for (uint32_t e = nodes_[0].edgesBegin; e < nodes_[0].edgesEnd; ++e) {
        root_[edges_[e].byte] = edges_[e].target;
        queue.push_back(edges_[e].target);
    }
    for (int c = 0; c < 256; ++c)
        startsPattern_[c] = root_[map(static_cast<unsigned char>(c))] != 0;
    for (size_t q = 0; q < queue.size(); ++q) {
        const uint32_t node = queue[q];
        for (uint32_t e = nodes_[node].edgesBegin; e < nodes_[node].edgesEnd; ++e) {
            const uint32_t target = edges_[e].target;
            const uint32_t fail = step(nodes_[node].fail, edges_[e].byte);
            nodes_[target].fail = fail;
            nodes_[target].outputLink = nodes_[fail].idsBegin < nodes_[fail].idsEnd ? fail : nodes_[fail].outputLink;
            queue.push_back(target);
        }
    }
}

uint32_t AhoCorasick::firstAtOrAbove(std::string_view text, uint32_t from) const
{
    uint32_t best = kNone;
    uint32_t state = 0;
    for (size_t i = 0; i < text.size() && best != from; ++i) {
        state = step(state, map(static_cast<unsigned char>(text[i])));
        for (uint32_t o = nodes_[state].idsBegin < nodes_[state].idsEnd ? state : nodes_[state].outputLink; o != 0;
             o = nodes_[o].outputLink) {
            const auto begin = ids_.begin() + nodes_[o].idsBegin, end = ids_.begin() + nodes_[o].idsEnd;
            const auto it = std::lower_bound(begin, end, from);
            if (it != end && *it < best)
                best = *it;
        }
    }
    return best;
}

} // namespace sheetapp::native
