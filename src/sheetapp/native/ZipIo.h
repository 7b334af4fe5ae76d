#pragma once
// minizip's file functions, tuned for workbooks: reads are served from the bytes the source holds
// in memory or from a 1 MB window filled with pread (minizip seeks before every small read, which
// would otherwise be a system call each), and writes gather in a 1 MB buffer, where minizip's
// seeks back to complete a header cost nothing. Neither side opens anything by name: reads use
// the source's one descriptor, writes the descriptor of the temporary file's stream.
#include <minizip/ioapi.h>

#include <cstdio>

namespace sheetapp::native {

class SourceFile;

// The stream a package is written to, and the errno of the first write that failed.
struct WriteStream {
    std::FILE* file = nullptr;
    int error = 0;
};

zlib_filefunc64_def BufferedReadFunctions(const SourceFile& source);
// minizip's close only writes out what is buffered: the stream belongs to its owner, who must not
// write to it through stdio meanwhile.
zlib_filefunc64_def BufferedWriteFunctions(WriteStream& stream);

} // namespace sheetapp::native
