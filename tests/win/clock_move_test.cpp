// The exchange's limits and the ticker with the wall clock moved under them: run under
// libfaketime (see tests/CMakeLists.txt), which reads the offset from a file that this
// test rewrites while an exchange is stalled. Steady time is left alone, as on Windows,
// where setting the clock does not move the interrupt time that relative waits use.
#include "standin_client.h"
#include "ticker.h"
#include "updater.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <thread>

using velmora::updateAt;
using velmora::UpdateResult;
using velmora::test::StandIn;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The wall clock as this process sees it, in seconds.
double wallSeconds() {
    FILETIME ft{};
    ::GetSystemTimePreciseAsFileTime(&ft);
    const auto t = (static_cast<unsigned long long>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    return static_cast<double>(t) / 1e7;
}

// Moves this process's wall clock to `offset` seconds from the true time. The file is
// replaced whole (written aside, then renamed over): libfaketime reads it at every
// clock call, and a half-written file would read as some other time.
void setClockOffset(long offset) {
    const char* file = std::getenv("VELMORA_CLOCK_FILE");
    ASSERT_NE(file, nullptr) << "VELMORA_CLOCK_FILE is not set: run through CTest";
    const std::string aside = std::string(file) + ".new";
    {
        std::ofstream out(aside, std::ios::trunc);
        out << (offset < 0 ? "" : "+") << offset << "\n";
        ASSERT_TRUE(out.flush()) << aside;
    }
    ASSERT_TRUE(::MoveFileExA(aside.c_str(), file, MOVEFILE_REPLACE_EXISTING)) << file;
}

struct Timed {
    UpdateResult result;
    double seconds = 0;
};

std::future<Timed> exchange(std::string address) {
    return std::async(std::launch::async, [address = std::move(address)] {
        const auto start = Clock::now();
        Timed t{updateAt(address)};
        t.seconds = secondsSince(start);
        return t;
    });
}

TEST(ClockMoves, LimitsHoldWhenTheWallClockIsSetBackOrForward) {
    const StandIn& standIn = StandIn::get();
    standIn.reset();
    standIn.behave(R"({"path":"/stall/head","stall":"before-head"})");
    long round = 0;
    for (const long offset : {-3600L, +3600L}) {
        SCOPED_TRACE("wall clock moved by " + std::to_string(offset) + " s");
        ++round;
        setClockOffset(0);
        const auto start = Clock::now();
        const double wallAtStart = wallSeconds();
        auto noHead = exchange(standIn.url("https", "/stall/head?I=conta1&V=abc123"));
        auto noHandshake = exchange(standIn.url("nohandshake", "/atz.php?I=conta1&V=abc123"));
        // Timed from the ticker's creation, which its period counts from, not from the
        // moment the waiting thread got going (late on a loaded machine).
        const auto created = Clock::now();
        velmora::Ticker ticker(4s, velmora::steadyNow);
        auto tick = std::async(std::launch::async, [&ticker, created] {
            const bool ticked = ticker.wait();
            return ticked ? secondsSince(created) : -1.0;
        });

        // Every wait has begun before the clock moves: the stalled request has reached the
        // stand-in (its handshake is done) and the silent server holds the other
        // connection. Asked of the stand-in, not slept for: on a busy machine a handshake
        // can take longer than any fixed pause, and one that meets the moved clock fails
        // at once on the certificate's dates.
        const auto begun = [&] {
            return standIn.stat("requests") >= round && standIn.stat("silent_open") >= 1;
        };
        for (const auto until = Clock::now() + 60s; !begun() && Clock::now() < until;) {
            std::this_thread::sleep_for(50ms);
        }
        ASSERT_TRUE(begun()) << "the two exchanges did not reach the stand-in within 60 s";
        setClockOffset(offset);
        // The move reached this process: its wall clock jumped by the offset.
        const double moved = (wallSeconds() - wallAtStart) - secondsSince(start);
        EXPECT_NEAR(moved, static_cast<double>(offset), 60.0);

        const double tickAfter = tick.get();
        EXPECT_GE(tickAfter, 3.9);
        EXPECT_LE(tickAfter, 6.0);
        const Timed handshake = noHandshake.get();
        EXPECT_EQ(handshake.result.code, "err_rede");
        EXPECT_GE(handshake.seconds, 9.0);
        EXPECT_LE(handshake.seconds, 13.0);
        const Timed head = noHead.get();
        EXPECT_EQ(head.result.code, "err_rede");
        EXPECT_GE(head.seconds, 14.0);
        EXPECT_LE(head.seconds, 19.0);
        std::printf("offset %+ld s: tick after %.1f s, handshake limit %.1f s, overall %.1f s\n",
                    offset, tickAfter, handshake.seconds, head.seconds);
    }
    setClockOffset(0);
}

} // namespace
