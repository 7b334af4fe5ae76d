#include "BatchRun.h"

#include "core/RunTargets.h"
#include "platform/NativePath.h"
#include "sheetapp/Application.h"
#include "sheetapp/native/ComputeSlots.h"

#include <sys/stat.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace cli {

namespace {

// A result that exists and was written after its source was last changed.
bool resultIsNewer(const QString& source, const QString& target)
{
    struct stat s{}, t{};
    if (::stat(platform::encodePath(source).constData(), &s) != 0
        || ::stat(platform::encodePath(target).constData(), &t) != 0 || !S_ISREG(t.st_mode))
        return false;
    return t.st_mtim.tv_sec > s.st_mtim.tv_sec
        || (t.st_mtim.tv_sec == s.st_mtim.tv_sec && t.st_mtim.tv_nsec > s.st_mtim.tv_nsec);
}

QString cells(uint64_t n) { return n == 1 ? QStringLiteral("1 cell") : QStringLiteral("%1 cells").arg(n); }

// One workbook: every sheet with cells gets every pair, in order; the result is saved at target,
// or in a dry run only worked out.
Outcome ProcessWorkbook(const QString& source, const QString& target, const RunSettings& settings)
{
    Outcome outcome;
    const std::string sourceBytes = platform::encodePathString(source);
    std::vector<std::pair<std::string, uint64_t>> perSheet; // in the order the sheets are edited
    bool opened = false;
    try {
        auto excel = sheetapp::Application::create();
        sheetapp::Workbook book = excel->workbooks().open(sourceBytes);
        opened = true;
        book.setChangeListener([&](const sheetapp::CellChange& c) {
            if (perSheet.empty() || perSheet.back().first != c.sheet)
                perSheet.emplace_back(std::string(c.sheet), 0);
            ++perSheet.back().second;
            ++outcome.cellsChanged;
            if (settings.report)
                settings.report->cell({sourceBytes, c.sheet, c.cell, c.kind, c.before, c.after});
        });
        const long sheets = book.sheets().count();
        for (long s = 1; s <= sheets; ++s) {
            auto sheet = book.sheets().item(s);
            try {
                sheet.usedRangeCount();
            } catch (const sheetapp::Error&) {
                continue; // a chart or dialog sheet has no cells: passed over, as the window does
            }
            for (const auto& [what, with] : settings.pairs) {
                try {
                    sheet.cells().replace(what.toStdString(), with.toStdString(), sheetapp::LookAt::Part,
                                          sheetapp::SearchOrder::ByRows, settings.matchCase, false, false);
                } catch (const sheetapp::Error& e) {
                    outcome.warnings << QString::fromUtf8(e.what());
                }
            }
        }
        if (settings.dryRun) {
            book.preview();
            QStringList counts;
            for (const auto& [sheet, n] : perSheet)
                counts << QStringLiteral("%1: %2").arg(QString::fromUtf8(sheet)).arg(n);
            outcome.headline = outcome.cellsChanged == 0
                ? QStringLiteral("%1: no cell would change").arg(source)
                : QStringLiteral("%1: %2 would change (%3)").arg(source, cells(outcome.cellsChanged), counts.join(QStringLiteral(", ")));
        } else {
            book.saveAs(platform::encodePathString(target));
            outcome.written = true;
            outcome.headline = QStringLiteral("%1 -> %2").arg(source, target);
            // How the workbook was handled, when the user should know (LibreOffice, and why).
            if (const std::string note = book.note(); !note.empty())
                outcome.headline += QStringLiteral(" (%1)").arg(QString::fromStdString(note));
        }
        outcome.result = target;
        excel->quit();
        outcome.status = outcome.warnings.isEmpty() ? Status::Saved : Status::Partial;
    } catch (const std::exception& e) {
        // The object model's messages name the workbook.
        outcome.headline = QString::fromUtf8(e.what());
        outcome.status = opened ? Status::Failed : Status::Refused;
        outcome.warnings.clear();
        if (!outcome.written)
            outcome.result.reset();
    }
    return outcome;
}

} // namespace

const char* StatusName(Status status)
{
    switch (status) {
    case Status::Saved: return "saved";
    case Status::Partial: return "partial";
    case Status::Skipped: return "skipped";
    case Status::Refused: return "refused";
    case Status::Failed: return "failed";
    }
    return "failed";
}

size_t RunBatch(const QStringList& sources, const std::optional<Shard>& shard, const RunSettings& settings,
                const OutcomeSink& sink)
{
    std::vector<size_t> mine;
    for (qsizetype i = 0; i < sources.size(); ++i)
        if (!shard || InShard(platform::encodePathString(sources[i]), *shard))
            mine.push_back(static_cast<size_t>(i));

    core::RunTargets targets(sources);
    // Targets are claimed in list order, so that of two files with one target the later one is
    // refused, whichever finishes first. The files of other shards are claimed too, and count as
    // written by the process that owns them.
    std::vector<std::optional<Outcome>> outcomes(mine.size());
    std::mutex lock;
    std::condition_variable ready;
    std::mutex dispatch;
    size_t nextListed = 0, nextMine = 0;
    sheetapp::native::ComputeSlots computing(std::max<size_t>(1, settings.jobs));
    auto worker = [&] {
        for (;;) {
            std::optional<core::RunTargets::Claim> claim;
            size_t k;
            QString source, target;
            {
                std::lock_guard<std::mutex> guard(dispatch);
                if (nextMine >= mine.size())
                    return;
                for (; nextListed < mine[nextMine]; ++nextListed) {
                    const QString& other = sources[static_cast<qsizetype>(nextListed)];
                    targets.claim(other, core::OutputPathFor(other, settings.mode, settings.outputDir)).written();
                }
                k = nextMine++;
                source = sources[static_cast<qsizetype>(mine[k])];
                target = core::OutputPathFor(source, settings.mode, settings.outputDir);
                claim.emplace(targets.claim(source, target));
                ++nextListed;
            }
            Outcome outcome;
            if (const auto refusal = claim->refusal()) {
                outcome.status = Status::Refused;
                outcome.headline = *refusal;
            } else if (settings.skipDone && resultIsNewer(source, target)) {
                outcome.status = Status::Skipped;
                outcome.headline = QStringLiteral("%1: skipped, its result %2 is newer").arg(source, target);
                outcome.result = target;
                outcome.written = true;
            } else {
                const sheetapp::native::ComputeSlots::Held slot(computing);
                outcome = ProcessWorkbook(source, target, settings);
                // A preview that would have saved counts as written, so that the same later files
                // are refused as in a real run.
                outcome.written = outcome.written || (settings.dryRun && outcome.result);
            }
            if (outcome.written)
                claim->written();
            claim.reset();
            std::lock_guard<std::mutex> guard(lock);
            outcomes[k] = std::move(outcome);
            ready.notify_all();
        }
    };
    // Twice as many workers as workbooks computed at once: a worker waiting for the disk to take
    // a saved file lets another compute (ComputeSlots).
    const size_t threads = std::max<size_t>(1, std::min(2 * settings.jobs, mine.size()));
    std::vector<std::thread> pool;
    for (size_t t = 0; t < threads; ++t)
        pool.emplace_back(worker);
    for (size_t k = 0; k < mine.size(); ++k) {
        std::unique_lock<std::mutex> guard(lock);
        ready.wait(guard, [&] { return outcomes[k].has_value(); });
        Outcome outcome = std::move(*outcomes[k]);
        guard.unlock();
        sink(sources[static_cast<qsizetype>(mine[k])], outcome);
    }
    for (auto& t : pool)
        t.join();
    return mine.size();
}

} // namespace cli
