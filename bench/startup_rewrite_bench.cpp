// The startup file cleaned in place through the engine's whole path, as
// QV_AutoAppend and clean-startup clean it: the hold (lease and flock), the
// journal written and flushed with its folder, the file written and
// flushed, the journal removed. A 4 KiB and a 1 MiB file, each put back to
// its old text (not timed) before every clean. The flushes dominate: the
// figures are those of the disk that holds the system's temporary folder.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "cleanup/startup_rewrite.h"
#include "startup_file.h"

namespace {

bool WriteFile(const std::string& path, const std::string& bytes) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool written = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    return close(fd) == 0 && written;
}

void BM_StartupRewrite(benchmark::State& state) {
    const std::string file = bench::MakeStartupFile(static_cast<std::size_t>(state.range(0)));
    const char* base = std::getenv("TMPDIR");
    std::string folder = std::string(base != nullptr ? base : "/tmp") + "/vezivod-bench-XXXXXX";
    if (mkdtemp(&folder[0]) == nullptr) {
        state.SkipWithError("cannot make a folder");
        return;
    }
    const std::string path = folder + "/Autoexec.bat";
    const RewriteOptions options{false, 256 * 1024};
    RewriteReport report;
    for (auto _ : state) {
        state.PauseTiming();
        if (!WriteFile(path, file)) {
            state.SkipWithError("cannot write the file");
            break;
        }
        state.ResumeTiming();
        if (RewriteStartupFile(path.c_str(), options, &report) != RewriteResult::kCleaned) {
            state.SkipWithError(report.message);
            break;
        }
    }
    unlink(path.c_str());
    rmdir(folder.c_str());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(file.size()));
}
BENCHMARK(BM_StartupRewrite)->Arg(4 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
