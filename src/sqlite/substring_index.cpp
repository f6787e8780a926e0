/*
 * Answers, for each pattern, which text is the first to contain it, by building one trie-based
 * multi-pattern matcher over all non-empty patterns and running each text through it once. The
 * Automaton constructor inserts each pattern into a trie whose child lists stay sorted by byte.
 * BuildLinks then fills the fail and output links breadth-first. Scan walks a text, following fail
 * links on a mismatch and the output chain at every byte, so it reports each pattern that ends
 * there. FirstContainingText answers empty patterns up front and stops scanning once every other
 * pattern has its text.
 */
#include "sqlite/substring_index.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <utility>

namespace tarvell {
namespace {

class Automaton {
public:
    explicit Automaton(const std::vector<std::string_view>& patterns) {
        nodes_.emplace_back();
        for (std::size_t p = 0; p < patterns.size(); ++p) {
            // An empty pattern would end at the root, which Scan's output walk never visits;
            // FirstContainingText answers empty patterns itself.
            if (patterns[p].empty()) continue;
            std::uint32_t node = 0;
            for (char c : patterns[p]) {
                std::uint32_t next = Child(node, static_cast<std::uint8_t>(c));
                if (next == kNone) {
                    next = static_cast<std::uint32_t>(nodes_.size());
                    nodes_.emplace_back();
                    // Kept sorted as it grows: Child() searches it by halving.
                    auto& children = nodes_[node].children;
                    auto at = std::lower_bound(children.begin(), children.end(),
                                               std::make_pair(static_cast<std::uint8_t>(c), std::uint32_t{0}));
                    children.insert(at, {static_cast<std::uint8_t>(c), next});
                }
                node = next;
            }
            // Duplicate patterns end at the same node, and every one of their indices is stored
            // here, so each duplicate is reported.
            nodes_[node].patterns.push_back(p);
        }
        BuildLinks();
    }

    // Scans one text; calls found(pattern) for every pattern that occurs in it.
    template <typename Found>
    void Scan(std::string_view text, Found&& found) const {
        std::uint32_t node = 0;
        for (char ch : text) {
            auto c = static_cast<std::uint8_t>(ch);
            while (node != 0 && Child(node, c) == kNone) node = nodes_[node].fail;
            std::uint32_t next = Child(node, c);
            // With no child even at the root, the walk restarts from the root, so the next byte
            // begins a fresh match.
            node = next == kNone ? 0 : next;
            // Visits this node and then the nodes on its output chain; each of them ends a pattern
            // that is a suffix of the text read so far. With patterns "he" and "she", reading
            // "she" reaches the "she" node, whose output is the "he" node, so both patterns are
            // reported.
            for (std::uint32_t out = node; out != 0; out = nodes_[out].output) {
                for (std::size_t p : nodes_[out].patterns) found(p);
            }
        }
    }

private:
    // Marks a missing child; 0 cannot serve for this because it is the root.
    static constexpr std::uint32_t kNone = UINT32_MAX;
    struct Node {
        std::vector<std::pair<std::uint8_t, std::uint32_t>> children;  // sorted by byte
        std::vector<std::size_t> patterns;                             // patterns ending here
        std::uint32_t fail = 0;    // longest proper suffix that is a node
        std::uint32_t output = 0;  // nearest node on the fail chain that ends patterns (0: none)
    };

    // Binary search on the sorted child list; pairing c with 0 lands the search on the first entry
    // for byte c, if there is one.
    std::uint32_t Child(std::uint32_t node, std::uint8_t c) const {
        const auto& ch = nodes_[node].children;
        auto it = std::lower_bound(ch.begin(), ch.end(), std::make_pair(c, std::uint32_t{0}));
        return it != ch.end() && it->first == c ? it->second : kNone;
    }

    // Works breadth-first, so a node's fail target, which is always shallower, already has its own
    // fail and output links when the node is handled. The root's children keep fail 0.
    void BuildLinks() {
        std::deque<std::uint32_t> queue;
        for (const auto& [c, child] : nodes_[0].children) queue.push_back(child);
        while (!queue.empty()) {
            std::uint32_t node = queue.front();
            queue.pop_front();
            for (const auto& [c, child] : nodes_[node].children) {
                std::uint32_t f = nodes_[node].fail;
                while (f != 0 && Child(f, c) == kNone) f = nodes_[f].fail;
                std::uint32_t target = Child(f, c);
                // When no suffix can be extended by c, the fail link falls back to the root.
                nodes_[child].fail = (target == kNone || target == child) ? 0 : target;
                std::uint32_t fl = nodes_[child].fail;
                // Output skips fail targets that end no pattern and points at the nearest one that
                // does. Scan therefore touches only nodes that report matches, not the whole fail
                // chain.
                nodes_[child].output = nodes_[fl].patterns.empty() ? nodes_[fl].output : fl;
                queue.push_back(child);
            }
        }
    }

    std::vector<Node> nodes_;
};

}  // namespace

std::vector<std::size_t> FirstContainingText(const std::vector<std::string_view>& texts,
                                             const std::vector<std::string_view>& patterns) {
    // Every entry starts as kNoText; open counts the non-empty patterns that are still unanswered.
    std::vector<std::size_t> first(patterns.size(), kNoText);
    std::size_t open = 0;
    for (std::size_t p = 0; p < patterns.size(); ++p) {
        if (patterns[p].empty())
            first[p] = texts.empty() ? kNoText : 0;
        else
            ++open;
    }
    // When every pattern is empty, or there are none, the automaton is never built.
    if (open == 0) return first;
    Automaton automaton(patterns);
    // Texts are scanned in order and only a pattern's first hit is kept. Example: patterns "12"
    // and "34" over texts "x34" and "1234" give {1, 0}. The loop ends early once open reaches 0.
    for (std::size_t t = 0; t < texts.size() && open > 0; ++t) {
        automaton.Scan(texts[t], [&](std::size_t p) {
            if (first[p] == kNoText) {
                first[p] = t;
                --open;
            }
        });
    }
    return first;
}

}  // namespace tarvell
