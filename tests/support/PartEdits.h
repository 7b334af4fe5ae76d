#pragma once
// Edits of a part's bytes as the editor makes them, and the edited bytes with the description the
// engine is given of them. Shared by the engine tests and the fuzz target of compressing a
// rewritten part with its source's parse.
#include "sheetapp/native/Redeflate.h"

#include <string>
#include <utility>
#include <vector>

namespace testing_support {

// `removed` bytes of the original at `at` replaced by `text`. Edits are in order and do not overlap.
struct Edit {
    size_t at, removed;
    std::string text;
};

// The original with the edits made, and the edits as the engine describes them.
inline std::pair<std::string, std::vector<sheetapp::native::PartEdit>> ApplyEdits(const std::string& original,
                                                                                 const std::vector<Edit>& edits)
{
    std::string edited;
    std::vector<sheetapp::native::PartEdit> parts;
    size_t from = 0;
    for (const Edit& e : edits) {
        edited.append(original, from, e.at - from);
        const size_t begin = edited.size();
        edited += e.text;
        parts.push_back({e.at, e.at + e.removed, begin, edited.size()});
        from = e.at + e.removed;
    }
    edited.append(original, from);
    return {std::move(edited), std::move(parts)};
}

} // namespace testing_support
