#pragma once
// Inflates a part from its compressed bytes in memory, chunk by chunk, checking size and CRC at
// the end. Holding the compressed bytes (a fraction of the part) lets a second pass re-read the
// beginning of the part without touching the package again.
#include "ZipPackage.h"

#include <memory>
#include <string>
#include <string_view>

namespace sheetapp::native {

class Inflater {
public:
    Inflater(const std::string& compressed, const ZipEntry& entry);
    ~Inflater();
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    // The next chunk of the part; empty at the end, after the size and CRC were checked.
    std::string_view next();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace sheetapp::native
