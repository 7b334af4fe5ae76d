#pragma once
// minizip's file functions, tuned for workbooks: reads are served from a 1 MB window filled
// with pread (minizip seeks before every small read, which would otherwise be a system call
// each), and writes go through a 1 MB stdio buffer.
#include <minizip/ioapi.h>

namespace sheetapp::native {

zlib_filefunc64_def BufferedReadFunctions();
zlib_filefunc64_def BufferedWriteFunctions();

} // namespace sheetapp::native
