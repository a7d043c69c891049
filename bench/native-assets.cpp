// Serving the embedded front end: lookup_asset of the entry page and of the script over the
// real dist/ (Brotli decode on every request), against a plain copy of the same bytes.
// Goal: a page load (entry page + script) costs well under 5 ms of decoding.
// Rounds interleave the four cases so the machine's load of the moment hits them alike.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/assets.h"
#include "core/embedded_assets.h"

namespace {

using Clock = std::chrono::steady_clock;

// One row of the report. `copy` selects the branch in run_once, and `path` is read in the lookup
// branch alone. `bytes` feeds the throughput figure, and `ns_per_op` gains one sample per round.
struct Case {
    std::string name;
    std::string path;
    bool copy;
    size_t bytes = 0;
    std::vector<double> ns_per_op;
};

// Sizes are added here so that the timed work has a visible result. Being volatile, its reads and
// writes can't be optimised away.
volatile size_t g_sink = 0;

// Times the whole batch and divides, so the two clock reads are spread over all its operations. 20
// iterations in 40,000,000 ns give 2,000,000 ns per operation.
double run_once(Case& c, const rizori::AssetTable& table, const std::string& plain,
                int iterations) {
    std::string copy_target;
    const auto start = Clock::now();
    for (int i = 0; i < iterations; ++i) {
        if (c.copy) {
            copy_target.assign(plain.data(),
                               plain.size());  // fresh buffer each time, like a decode
            g_sink = g_sink + copy_target.size();
            copy_target = std::string();
        } else {
            const rizori::AssetLookup found = rizori::lookup_asset(table, c.path);
            g_sink = g_sink + (found.asset ? found.asset->bytes.size() : 0);
        }
    }
    const auto elapsed = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    return elapsed / iterations;
}

// Takes its own copy, so sorting leaves the caller's samples in round order. Needs at least one
// sample. 15 samples give sorted index 7; an even count gives the upper of the middle two.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
    const rizori::AssetTable& table = rizori::embedded_asset_table();
    std::string script_key;
    // The script's key is found by its ending, not written down here. With several .js keys the
    // last one wins.
    for (std::string_view key : rizori::embedded_asset_keys()) {
        if (key.ends_with(".js")) script_key = std::string(key);
    }
    if (script_key.empty()) {
        std::fprintf(stderr, "no script in the embedded table\n");
        return 1;
    }
    // Read once, outside the timing, as the source for the copy cases and the size for each pair.
    const auto index_plain = rizori::read_asset(table, "/index.html");
    const auto script_plain = rizori::read_asset(table, script_key);
    if (!index_plain || !script_plain) {
        std::fprintf(stderr, "embedded table does not decode\n");
        return 1;
    }

    // The order matters: 0 and 1 are the entry page, 2 and 3 the script. `i < 2`, `iterations` and
    // the closing ratios all rely on these positions.
    std::vector<Case> cases = {{"lookup /", "/", false, 0, {}},
                               {"copy entry page", "", true, 0, {}},
                               {"lookup " + script_key, script_key, false, 0, {}},
                               {"copy script", "", true, 0, {}}};
    cases[0].bytes = cases[1].bytes = index_plain->size();
    cases[2].bytes = cases[3].bytes = script_plain->size();
    const int iterations[] = {2000, 2000, 20, 20};

    for (size_t i = 0; i < cases.size(); ++i) {  // warm-up
        run_once(cases[i], table, i < 2 ? *index_plain : *script_plain, iterations[i]);
    }
    for (int r = 0; r < rounds; ++r) {
        for (size_t i = 0; i < cases.size(); ++i) {
            cases[i].ns_per_op.push_back(
                run_once(cases[i], table, i < 2 ? *index_plain : *script_plain, iterations[i]));
        }
    }

    std::printf("native-assets: %d rounds, median (min..max) per operation\n", rounds);
    for (const Case& c : cases) {
        const double med = median(c.ns_per_op);
        const auto [lo, hi] = std::minmax_element(c.ns_per_op.begin(), c.ns_per_op.end());
        // 1,000,000 bytes in a median of 2,000,000 ns is 0.002 s, hence 500 MB/s.
        const double mb_per_s = static_cast<double>(c.bytes) / (med / 1e9) / 1e6;
        std::printf("  %-40s %12.0f ns  (%.0f..%.0f)  %8.1f MB/s of %zu bytes\n", c.name.c_str(),
                    med, *lo, *hi, mb_per_s, c.bytes);
    }
    // Only the two lookups count towards a page load; the copies serve as the yardstick.
    const double page_load_ms = (median(cases[0].ns_per_op) + median(cases[2].ns_per_op)) / 1e6;
    std::printf(
        "  page load (entry page + script): %.3f ms; decode vs copy: entry %.1fx, script %.1fx\n",
        page_load_ms, median(cases[0].ns_per_op) / median(cases[1].ns_per_op),
        median(cases[2].ns_per_op) / median(cases[3].ns_per_op));
    // `met` compares the unrounded figure, so 4.9996 prints as 5.000 ms and still meets the goal.
    std::printf(
        "BENCH-RESULT {\"bench\":\"native-assets\",\"rows\":[{\"figure\":\"embedded page load "
        "(entry page + script, Brotli decode)\",\"value\":\"%.3f ms (decode %.1fx a plain copy of "
        "the "
        "script)\",\"goal\":\"< 5 ms\",\"met\":%s}]}\n",
        page_load_ms, median(cases[2].ns_per_op) / median(cases[3].ns_per_op),
        page_load_ms < 5.0 ? "true" : "false");
    // The exit code tells whether any bytes were counted, not whether the goal was met.
    return g_sink == 0 ? 1 : 0;
}
