/*
 * Runs the registered rows and prints them as a table on the original standard output, while
 * everything else written there is discarded. The rows register themselves from static
 * constructors, before main() starts. The exit code is 1 if no benchmark matched or one failed; a
 * missed target is only marked in the table.
 */
#include "base/logging.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

#include <clocale>
#include <cstdio>
#include <unistd.h>

namespace {

class Table final : public benchmark::BenchmarkReporter {
public:
    explicit Table(std::FILE* out)
        : m_out(out)
    {
    }

    bool ReportContext(const Context&) override
    {
        std::fprintf(m_out, "%-40s %11s %11s %-18s %6s %7s\n", "case", "ours", "peer", "", "ratio", "target");
        return true;
    }

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            std::fprintf(m_out, "%-40s ", run.run_name.function_name.c_str());
            if (run.skipped) {
                std::fprintf(m_out, "failed: %s\n", run.skip_message.c_str());
                m_failed = true;
            } else {
                // Only for runs that were not skipped: a row that threw has set no counters, and
                // at() would throw.
                printFigures(run);
            }
        }
        std::fflush(m_out);
    }

    bool failed() const { return m_failed; }

private:
    void printFigures(const Run& run) const
    {
        // The label splits at its first space, so "ms wall 30 fps camera" prints "ms" after the
        // figures and "wall 30 fps camera" as the peer.
        const std::string unit = run.report_label.substr(0, run.report_label.find(' '));
        const std::string peerName = run.report_label.substr(unit.size() + 1);
        const double ours = run.counters.at("ours");
        const double peer = run.counters.at("peer");
        const double target = run.counters.at("target");
        // A peer of 0 gives infinity or NaN, and both count as missed.
        std::fprintf(m_out, "%8.2f %-2s %8.2f %-2s %-18s %6.2f %7.2f%s\n", ours, unit.c_str(), peer, unit.c_str(),
                     peerName.c_str(), ours / peer, target, ours / peer <= target ? "" : "  missed");
    }

    std::FILE* m_out;
    bool m_failed = false;
};

} // namespace

int main(int argc, char** argv)
{
    // Takes the benchmark flags out of argv before Qt sees it.
    benchmark::Initialize(&argc, argv);
    const QCoreApplication application(argc, argv);

    // The library talks on standard output, and the table should stand there alone.
    std::FILE* out = fdopen(dup(STDOUT_FILENO), "w");
    if (!out || !std::freopen("/dev/null", "w", stdout))
        return 1;
    // Has to follow QCoreApplication, which adopts the locale of the environment and could turn
    // decimal points into commas.
    std::setlocale(LC_NUMERIC, "C");
    rerovo_vuz::setLogSink([](const char*, const std::string&) { return true; });

    Table table(out);
    return benchmark::RunSpecifiedBenchmarks(&table) == 0 || table.failed();
}
