#pragma once
// Streaming deflate of a part we rewrite, producing the raw deflate stream a zip entry holds.
// ISA-L's igzip is used when the build has it: on worksheet XML it is several times faster than
// zlib at a comparable size (see bench/); zlib is the fallback.
#include "ZipPackage.h"

#include <memory>
#include <string_view>

namespace sheetapp::native {

class Deflater {
public:
    Deflater();
    ~Deflater();
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    void write(std::string_view bytes);
    DeflatedPart finish();

    static const char* engineName();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace sheetapp::native
