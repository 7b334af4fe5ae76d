#pragma once
// Inflates a part chunk by chunk as it is read from the package, checking its size and CRC at
// the end; memory stays the same whatever the part's size.
#include "ZipPackage.h"

#include <memory>
#include <string>
#include <string_view>

namespace sheetapp::native {

class Inflater {
public:
    // rawTap, when given, sees every compressed chunk as it is read (to copy it unchanged).
    Inflater(ZipReader& zip, const ZipEntry& entry, ChunkSink rawTap = {});
    ~Inflater();
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    // The next chunk of the part; empty at the end, after the size and CRC were checked.
    std::string_view next();
    // The entry's local header extra field.
    const std::string& localExtra() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Whether a raw deflate stream inflates to exactly these bytes, and ends there.
bool InflatesTo(std::string_view stream, std::string_view expected);

} // namespace sheetapp::native
