// exchange_bench.exe ADDRESS [N]: N exchanges in a row (updateAt) against ADDRESS, and
// the median, fastest and slowest exchange times. Run it through
// bench/exchange_bench.sh, which provides the stand-in and reads its counters.
#include "updater.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: exchange_bench ADDRESS [N]\n", stderr);
        return 2;
    }
    const std::string address = argv[1];
    const int n = argc > 2 ? std::max(1, std::atoi(argv[2])) : 50;
    std::vector<double> ms;
    int ok = 0;
    for (int i = 0; i < n; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const velmora::UpdateResult r = velmora::updateAt(address);
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
        ok += r.ok ? 1 : 0;
    }
    const double first = ms.front();
    std::sort(ms.begin(), ms.end());
    std::printf("exchanges %d ok %d\n", n, ok);
    std::printf("first %.1f ms  median %.1f ms  fastest %.1f ms  slowest %.1f ms\n", first,
                ms[ms.size() / 2], ms.front(), ms.back());
    return ok == n ? 0 : 1;
}
