// Compresses the worksheet and shared-strings parts of workbooks with every deflater we could
// use, and prints each one's compressed size against zlib level 6 and its CPU time against
// igzip level 2 (the engine's former deflater), both summed over all parts. The engine's way for
// a rewritten part whose source is in memory is measured too: "alpha" replaced by "omega" in
// every cell, compressed with the source's own parse (reading the parse, making the new one,
// writing it, and inflating it again to check it).
//   deflate_compare [--rounds N] FILE...
// Every part is compressed once per round by every candidate, candidates interleaved; the time of
// a candidate is its median round. Only the compression is timed: the parts are inflated first.
#include "sheetapp/native/Deflater.h"
#include "sheetapp/native/Redeflate.h"

#include "SheetParts.h"

#include <zlib.h>

#include <isa-l/igzip_lib.h>
#include <libdeflate.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

double seconds(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

// Each candidate compresses one part and returns the compressed size.
using Compress = std::function<size_t(const std::string&)>;

// zlib, streaming in 64 KiB writes as the engine writes; one stream reset per part.
Compress zlibLevel(int level)
{
    auto stream = std::make_shared<z_stream>();
    deflateInit2(stream.get(), level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    auto out = std::make_shared<std::vector<unsigned char>>(1 << 18);
    return [stream, out](const std::string& in) {
        z_stream& zs = *stream;
        deflateReset(&zs);
        size_t total = 0;
        for (size_t off = 0;;) {
            const size_t n = std::min<size_t>(1 << 16, in.size() - off);
            zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data() + off));
            zs.avail_in = static_cast<uInt>(n);
            off += n;
            const int flush = off == in.size() ? Z_FINISH : Z_NO_FLUSH;
            int rc;
            do {
                zs.next_out = out->data();
                zs.avail_out = static_cast<uInt>(out->size());
                rc = deflate(&zs, flush);
                total += out->size() - zs.avail_out;
            } while (zs.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
            if (flush == Z_FINISH)
                return total;
        }
    };
}

// igzip, streaming, with the level buffer of the given size. With flushEvery, the stream is
// fully flushed after every flushEvery bytes, as independent chunks would be.
Compress isalLevel(int level, size_t levelBuffer, size_t flushEvery = 0)
{
    auto buffer = std::make_shared<std::vector<uint8_t>>(levelBuffer);
    auto out = std::make_shared<std::vector<uint8_t>>(1 << 18);
    auto stream = std::make_shared<isal_zstream>();
    return [=](const std::string& in) {
        isal_zstream& s = *stream;
        isal_deflate_init(&s);
        s.level = static_cast<uint32_t>(level);
        s.level_buf = buffer->data();
        s.level_buf_size = static_cast<uint32_t>(buffer->size());
        size_t total = 0;
        for (size_t off = 0;;) {
            const size_t n = std::min<size_t>(1 << 16, in.size() - off);
            s.next_in = reinterpret_cast<uint8_t*>(const_cast<char*>(in.data() + off));
            s.avail_in = static_cast<uint32_t>(n);
            off += n;
            s.end_of_stream = off == in.size();
            s.flush = flushEvery && off % flushEvery == 0 ? FULL_FLUSH : NO_FLUSH;
            do {
                s.next_out = out->data();
                s.avail_out = static_cast<uint32_t>(out->size());
                isal_deflate(&s);
                total += out->size() - s.avail_out;
            } while (s.avail_in > 0 || s.avail_out == 0 || (s.end_of_stream && s.internal_state.state != ZSTATE_END));
            if (s.end_of_stream)
                return total;
        }
    };
}

// libdeflate over the whole part, or over independent pieces of chunk bytes (0: whole).
Compress libdeflateLevel(int level, size_t chunk)
{
    std::shared_ptr<libdeflate_compressor> c(libdeflate_alloc_compressor(level), libdeflate_free_compressor);
    auto out = std::make_shared<std::vector<char>>();
    return [=](const std::string& in) {
        const size_t piece = chunk ? chunk : std::max<size_t>(in.size(), 1);
        size_t total = 0;
        for (size_t off = 0; off < in.size() || off == 0; off += piece) {
            const size_t n = std::min(piece, in.size() - off);
            out->resize(libdeflate_deflate_compress_bound(c.get(), n));
            total += libdeflate_deflate_compress(c.get(), in.data() + off, n, out->data(), out->size());
            if (in.empty())
                break;
        }
        return total;
    };
}

// The engine's own deflater, as it compresses a part it rewrote.
size_t engine(const std::string& in)
{
    sheetapp::native::Deflater d;
    for (size_t off = 0; off < in.size(); off += 1 << 16)
        d.write(std::string_view(in).substr(off, 1 << 16));
    return d.finish().data.size();
}

// The engine's pieces of a part compressed on two threads, as a pipeline could.
size_t engineOnTwoThreads(const std::string& in)
{
    using sheetapp::native::Deflater;
    const size_t pieces = std::max<size_t>(1, (in.size() + Deflater::kPieceBytes - 1) / Deflater::kPieceBytes);
    std::vector<std::string> out(pieces);
    auto work = [&](size_t first) {
        for (size_t i = first; i < pieces; i += 2)
            Deflater::compressPiece(std::string_view(in).substr(i * Deflater::kPieceBytes, Deflater::kPieceBytes),
                                    i + 1 == pieces, out[i]);
    };
    if (pieces == 1) {
        work(0);
    } else {
        std::thread second(work, 1);
        work(0);
        second.join();
    }
    size_t total = 0;
    for (const auto& o : out)
        total += o.size();
    return total;
}

// A part rewritten as the engine rewrites it: every cell (or shared string) that holds "alpha"
// written anew with "omega" in its place.
struct Rewritten {
    std::string source; // the part's compressed bytes as stored
    std::string edited;
    std::vector<sheetapp::native::PartEdit> edits;
};

Rewritten rewrite(const std::string& xml, std::string source)
{
    Rewritten r{std::move(source), {}, {}};
    size_t from = 0;
    // The cell or item holding an occurrence is looked for back to the last one rewritten only:
    // searching further would cost as much as the part for every occurrence.
    const std::string_view text(xml);
    auto back = [&](const char* what, size_t at) {
        const size_t found = text.substr(from, at - from).rfind(what);
        return found == std::string_view::npos ? found : from + found;
    };
    for (size_t at = xml.find("alpha"); at != std::string::npos; at = xml.find("alpha", at + 1)) {
        if (at < from)
            continue;
        size_t begin = back("<c ", at), end = xml.find("</c>", at);
        if (begin == std::string::npos || end == std::string::npos) {
            begin = back("<si>", at);
            end = xml.find("</si>", at);
        }
        if (begin == std::string::npos || end == std::string::npos || begin < from)
            continue;
        end = xml.find('>', end) + 1;
        std::string cell = xml.substr(begin, end - begin);
        for (size_t p = cell.find("alpha"); p != std::string::npos; p = cell.find("alpha", p + 5))
            cell.replace(p, 5, "omega");
        r.edited.append(xml, from, begin - from);
        const uint64_t newBegin = r.edited.size();
        r.edited += cell;
        r.edits.push_back({begin, end, newBegin, r.edited.size()});
        from = end;
    }
    r.edited.append(xml, from);
    return r;
}

struct Candidate {
    std::string name;
    Compress run;
    size_t bytes = 0;
    std::vector<double> cpu;
    std::vector<double> wall;
};

} // namespace

int main(int argc, char** argv)
{
    int rounds = 3, first = 1;
    std::string only; // comma-separated name prefixes; empty: every candidate
    for (;;) {
        if (argc > first + 1 && std::strcmp(argv[first], "--rounds") == 0)
            rounds = std::atoi(argv[first + 1]);
        else if (argc > first + 1 && std::strcmp(argv[first], "--only") == 0)
            only = argv[first + 1];
        else
            break;
        first += 2;
    }
    std::vector<std::string> parts, raw;
    uint64_t inBytes = 0;
    for (int a = first; a < argc; ++a)
        for (auto& p : readSheetParts(argv[a], &raw)) {
            inBytes += p.second.size();
            parts.push_back(std::move(p.second));
        }
    std::map<const std::string*, Rewritten> rewritten;
    for (size_t i = 0; i < parts.size(); ++i)
        rewritten[&parts[i]] = rewrite(parts[i], raw[i]);
    if (parts.empty()) {
        std::fprintf(stderr, "usage: deflate_compare [--rounds N] [--only NAME,...] FILE...\n");
        return 2;
    }

    std::vector<Candidate> candidates;
    for (int l = 1; l <= 6; ++l)
        candidates.push_back({"zlib " + std::to_string(l), zlibLevel(l)});
    candidates.push_back({"igzip 1", isalLevel(1, ISAL_DEF_LVL1_DEFAULT)});
    candidates.push_back({"igzip 2", isalLevel(2, ISAL_DEF_LVL2_DEFAULT)});
    candidates.push_back({"igzip 3", isalLevel(3, ISAL_DEF_LVL3_DEFAULT)});
    candidates.push_back({"igzip 3 xl", isalLevel(3, ISAL_DEF_LVL3_EXTRA_LARGE)});
    candidates.push_back({"igzip 2 flushed /1M", isalLevel(2, ISAL_DEF_LVL2_DEFAULT, size_t{1} << 20)});
    candidates.push_back({"igzip 3 flushed /1M", isalLevel(3, ISAL_DEF_LVL3_DEFAULT, size_t{1} << 20)});
    for (int l : {1, 2, 3, 4, 5, 6, 7, 9})
        candidates.push_back({"libdeflate " + std::to_string(l), libdeflateLevel(l, 0)});
    for (int l : {3, 4, 5, 6})
        for (size_t chunk : {size_t{1} << 20, size_t{4} << 20})
            candidates.push_back({"libdeflate " + std::to_string(l) + " /" + std::to_string(chunk >> 20) + "M",
                                  libdeflateLevel(l, chunk)});

    candidates.push_back({std::string("engine: ") + sheetapp::native::Deflater::engineName(), engine});
    candidates.push_back({"engine pieces on 2 threads", engineOnTwoThreads});
    candidates.push_back({"engine: source's parse kept", [&](const std::string& in) -> size_t {
                              const Rewritten& r = rewritten.at(&in);
                              thread_local sheetapp::native::DeflateParse parse;
                              std::string out;
                              if (!sheetapp::native::ReadDeflateParse(r.source, in.size(), parse)
                                  || !sheetapp::native::RedeflateEdited(in, parse, r.edited, r.edits, out)) {
                                  std::fprintf(stderr, "a part's parse could not be kept\n");
                                  std::exit(1);
                              }
                              return out.size();
                          }});

    // The kept parse in its steps. The first look inflates every sheet it holds in memory: it used
    // ISA-L for that, and now reads the stream's parse as it inflates; the save then makes and
    // checks the new stream from a parse already read.
    candidates.push_back({"source inflated by ISA-L", [&](const std::string& in) -> size_t {
                              thread_local std::string bytes;
                              bytes.resize(in.size());
                              inflate_state state;
                              isal_inflate_init(&state);
                              const std::string& source = rewritten.at(&in).source;
                              state.next_in = reinterpret_cast<uint8_t*>(const_cast<char*>(source.data()));
                              state.avail_in = static_cast<uint32_t>(source.size());
                              state.next_out = reinterpret_cast<uint8_t*>(bytes.data());
                              state.avail_out = static_cast<uint32_t>(bytes.size());
                              if (isal_inflate(&state) != ISAL_DECOMP_OK || state.avail_out != 0) {
                                  std::fprintf(stderr, "a part did not inflate\n");
                                  std::exit(1);
                              }
                              return in.size();
                          }});
    candidates.push_back({"source inflated with its parse", [&](const std::string& in) -> size_t {
                              thread_local sheetapp::native::DeflateParse parse;
                              thread_local std::string bytes;
                              if (!sheetapp::native::ReadDeflateParse(rewritten.at(&in).source, in.size(), parse, &bytes)) {
                                  std::fprintf(stderr, "a part's parse could not be read\n");
                                  std::exit(1);
                              }
                              return in.size();
                          }});
    std::map<const std::string*, sheetapp::native::DeflateParse> parses;
    for (const auto& p : parts)
        sheetapp::native::ReadDeflateParse(rewritten.at(&p).source, p.size(), parses[&p]);
    candidates.push_back({"engine: parse kept, read before", [&](const std::string& in) -> size_t {
                              const Rewritten& r = rewritten.at(&in);
                              std::string out;
                              if (!sheetapp::native::RedeflateEdited(in, parses.at(&in), r.edited, r.edits, out)) {
                                  std::fprintf(stderr, "a part's parse could not be kept\n");
                                  std::exit(1);
                              }
                              return out.size();
                          }});

    // zlib 6 (the reference) and igzip 2 (the engine's former deflater) are always measured.
    auto wanted = [&](const std::string& name) {
        if (only.empty() || name == "zlib 6" || name == "igzip 2")
            return true;
        for (size_t from = 0; from <= only.size();) {
            const size_t to = std::min(only.find(',', from), only.size());
            if (name.compare(0, to - from, only, from, to - from) == 0)
                return true;
            from = to + 1;
        }
        return false;
    };
    candidates.erase(std::remove_if(candidates.begin(), candidates.end(), [&](const Candidate& c) { return !wanted(c.name); }),
                     candidates.end());

    for (int r = 0; r < rounds; ++r)
        for (auto& c : candidates) {
            size_t bytes = 0;
            const double cpuStart = seconds(CLOCK_PROCESS_CPUTIME_ID);
            const double wallStart = seconds(CLOCK_MONOTONIC);
            for (const auto& p : parts)
                bytes += c.run(p);
            c.cpu.push_back(seconds(CLOCK_PROCESS_CPUTIME_ID) - cpuStart);
            c.wall.push_back(seconds(CLOCK_MONOTONIC) - wallStart);
            c.bytes = bytes;
        }

    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const auto& zlib6 = *std::find_if(candidates.begin(), candidates.end(), [](const Candidate& c) { return c.name == "zlib 6"; });
    const auto& today = *std::find_if(candidates.begin(), candidates.end(), [](const Candidate& c) { return c.name == "igzip 2"; });
    const double todayCpu = median(today.cpu), todayWall = median(today.wall);
    std::printf("%zu parts, %.1f MB inflated; zlib 6: %.2f MB in %.3f s\n", parts.size(), inBytes / 1e6,
                zlib6.bytes / 1e6, median(zlib6.cpu));
    std::printf("%-30s %12s %8s %8s %8s %10s %10s\n", "deflater", "bytes", "size/z6", "cpu_s", "wall_s", "cpu/igz2",
                "wall/igz2");
    for (const auto& c : candidates) {
        const double cpu = median(c.cpu), wall = median(c.wall);
        std::printf("%-30s %12zu %8.3f %8.3f %8.3f %10.2f %10.2f\n", c.name.c_str(), c.bytes,
                    static_cast<double>(c.bytes) / zlib6.bytes, cpu, wall, cpu / todayCpu, wall / todayWall);
    }
    return 0;
}
