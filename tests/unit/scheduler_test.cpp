#include "scheduler.h"

#include "config.h"
#include "recording_tray.h"
#include "status.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using velmora::Config;
using velmora::kNoValidConfigText;
using velmora::kUpdatingText;
using velmora::MenuItem;
using velmora::UpdateResult;
using velmora::Updates;
using velmora::UpdateSteps;
using velmora::test::RecordingTray;
namespace vt = velmora::test;

namespace {

using Kind = RecordingTray::Kind;
using Writes = std::vector<RecordingTray::Write>;
constexpr auto kLimit = 30s; // generous: TSan and Wine on a loaded machine

// A stand-in for the update service: records every call, can hold chosen calls inside
// doUpdate until the test releases them, and answers call n (from 1) with the code "rn".
class FakeExchange {
  public:
    struct Call {
        std::string id;
        std::string senha;
        std::thread::id thread;
        int loadsBefore; // config.ini reads made before this call
    };
    using HoldRule = std::function<bool(const Call&)>;

    UpdateResult doUpdate(const Config& config, int loadsBefore) {
        std::unique_lock lock(mutex_);
        const std::size_t index = calls_.size();
        calls_.push_back({config.ID, config.Senha, std::this_thread::get_id(), loadsBefore});
        const bool held = hold_ && hold_(calls_.back());
        if (held) {
            holding_.insert(index);
        }
        changed_.notify_all();
        changed_.wait(lock, [&] { return !held || releasedAll_ || released_.count(index) != 0; });
        holding_.erase(index);
        return UpdateResult{false, "r" + std::to_string(index + 1), velmora::localNow()};
    }

    void holdWhen(HoldRule rule) {
        const std::lock_guard lock(mutex_);
        hold_ = std::move(rule);
        releasedAll_ = false;
    }
    void release(std::size_t index) {
        const std::lock_guard lock(mutex_);
        released_.insert(index);
        changed_.notify_all();
    }
    void releaseAll() {
        const std::lock_guard lock(mutex_);
        hold_ = nullptr;
        releasedAll_ = true;
        changed_.notify_all();
    }

    [[nodiscard]] std::vector<Call> calls() const {
        const std::lock_guard lock(mutex_);
        return calls_;
    }
    // Waits until a call is held; returns its index (the highest one held).
    [[nodiscard]] std::optional<std::size_t> waitHeld() const {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, kLimit, [&] { return !holding_.empty(); })) {
            return std::nullopt;
        }
        return *holding_.rbegin();
    }
    template <class Pred>
    [[nodiscard]] bool waitFor(Pred pred) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kLimit, [&] { return pred(calls_); });
    }
    [[nodiscard]] bool waitForCount(std::size_t n) const {
        return waitFor([n](const std::vector<Call>& c) { return c.size() >= n; });
    }

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Call> calls_;
    HoldRule hold_;
    bool releasedAll_ = false;
    std::set<std::size_t> released_;
    std::set<std::size_t> holding_; // calls waiting inside doUpdate
};

// What the tasks touch. The steps keep it alive, so a task still running after its
// test has ended finds it intact.
class Harness {
  public:
    RecordingTray tray;
    FakeExchange exchange;
    std::atomic<int> loads{0};
    MenuItem mStatus = tray.item();

    // config.ini read as the program reads it (its folder from APPDATA), counted, until
    // close(). A read after that, by a task that outlived its test, is refused without
    // looking at the environment, which a later test sets.
    velmora::Result<Config> load() {
        const std::shared_lock guard(reads_);
        ++loads;
        if (closed_) {
            return velmora::Result<Config>::failure({0, "the test has ended"});
        }
        return velmora::loadConfig();
    }
    // Waits for the reads under way, and refuses every later one.
    void close() {
        const std::unique_lock guard(reads_);
        closed_ = true;
    }

  private:
    std::shared_mutex reads_;
    bool closed_ = false; // guarded by reads_
};

UpdateSteps stepsFor(const std::shared_ptr<Harness>& h) {
    return UpdateSteps{[h] { return h->load(); },
                       [h](const Config& c) { return h->exchange.doUpdate(c, h->loads); }};
}

// Whether a write is the status line of the result of call `callIndex` (from 0).
bool isResultOf(const RecordingTray::Write& w, std::size_t callIndex) {
    const std::string title = "Erro: Resposta desconhecida: r" + std::to_string(callIndex + 1);
    return w.kind == Kind::title && w.text.rfind(title + " (", 0) == 0;
}
std::ptrdiff_t indexOfResult(const Writes& writes, std::size_t callIndex) {
    const auto it = std::find_if(writes.begin(), writes.end(),
                                 [&](const auto& w) { return isResultOf(w, callIndex); });
    return it == writes.end() ? -1 : it - writes.begin();
}
// Polls a condition that has no notification of its own, with the same bound.
template <class Pred>
[[nodiscard]] bool eventually(Pred pred) {
    const auto end = std::chrono::steady_clock::now() + kLimit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}
const RecordingTray::Write* lastOf(const Writes& writes, Kind kind) {
    for (auto it = writes.rbegin(); it != writes.rend(); ++it) {
        if (it->kind == kind) {
            return &*it;
        }
    }
    return nullptr;
}

class UpdatesTest : public ::testing::Test {
  protected:
    UpdatesTest() : appdata_("APPDATA") {
        vt::setEnv("APPDATA", dir_.path().c_str());
        std::filesystem::create_directories(dir_ / "Velmora");
    }
    // Before APPDATA is restored and the folder removed (the members, after this body),
    // no task of this test reads config.ini any more: tasks go on after their test (the
    // periodic one waits for ever), and a getenv beside the next test's setenv is a race.
    ~UpdatesTest() override {
        h->exchange.releaseAll();
        for (const auto& each : harnesses_) {
            each->close();
        }
    }

    // A harness of the test's own, closed with the test.
    std::shared_ptr<Harness> newHarness() {
        harnesses_.push_back(std::make_shared<Harness>());
        return harnesses_.back();
    }

    // Replaces config.ini in one step, so that a task never reads half a file.
    void writeConfig(const std::string& content) {
        const std::string path = dir_ / "Velmora/config.ini";
        vt::writeFile(path + ".new", content);
        // Windows refuses the replacement while a task has the file open: try again.
        std::error_code ec;
        for (int i = 0; i < 1000; ++i) {
            std::filesystem::rename(path + ".new", path, ec);
            if (!ec) {
                return;
            }
            std::this_thread::sleep_for(1ms);
        }
        FAIL() << "cannot replace config.ini: " << ec.message();
    }

    // The start-up load of the program: config.ini written, read and stored.
    void startWithFile(const std::string& content) {
        writeConfig(content);
        updates.storeConfig(velmora::loadConfig());
    }

    vt::TempDir dir_;
    vt::EnvGuard appdata_;
    std::vector<std::shared_ptr<Harness>> harnesses_;
    std::shared_ptr<Harness> h = newHarness();
    Updates updates{stepsFor(h)};
    const std::thread::id self = std::this_thread::get_id();
};

const std::string kOld = "id=conta1\nsenha=abc123\n";
const std::string kNew = "id=conta1\nsenha=xyz789\n";

TEST_F(UpdatesTest, InitialUpdateRunsOnItsOwnTaskWithTheStoredConfig) {
    startWithFile(kOld);
    ASSERT_TRUE(updates.hasConfig());
    h->exchange.holdWhen([](const auto&) { return true; });

    updates.startInitialUpdate(h->mStatus); // returns while its exchange is held
    ASSERT_TRUE(h->exchange.waitForCount(1));
    const auto call = h->exchange.calls().at(0);
    EXPECT_EQ(call.id, "conta1");
    EXPECT_EQ(call.senha, "abc123");
    EXPECT_NE(call.thread, self);
    EXPECT_TRUE(h->tray.writes().empty());

    h->exchange.releaseAll();
    ASSERT_TRUE(h->tray.waitFor([](const Writes& w) { return w.size() == 2; }));
    const Writes w = h->tray.writes();
    EXPECT_TRUE(isResultOf(w[0], 0));
    EXPECT_EQ(w[0].item, h->mStatus.id);
    EXPECT_EQ(w[1].kind, Kind::tooltip);
    EXPECT_EQ(w[0].thread, call.thread);
    EXPECT_EQ(w[1].thread, call.thread);
}

TEST_F(UpdatesTest, StartUpStoresNeverLoseAConfiguration) {
    updates.storeConfig(velmora::loadConfig()); // no file
    EXPECT_FALSE(updates.hasConfig());
    updates.startInitialUpdate(h->mStatus); // nothing to update with
    startWithFile(kOld);
    EXPECT_TRUE(updates.hasConfig());
    writeConfig("id=\nsenha=\n");
    updates.storeConfig(velmora::loadConfig());
    EXPECT_TRUE(updates.hasConfig());

    updates.startInitialUpdate(h->mStatus);
    ASSERT_TRUE(h->tray.waitFor([](const Writes& w) { return w.size() == 2; }));
    const auto calls = h->exchange.calls();
    ASSERT_EQ(calls.size(), 1u) << "the update without a configuration ran";
    EXPECT_EQ(calls[0].senha, "abc123");
}

TEST_F(UpdatesTest, FileCompletedLaterIsReadAtTheNextTickThenNotAgain) {
    updates.storeConfig(velmora::loadConfig());
    updates.startInitialUpdate(h->mStatus);
    auto ticker = updates.startPeriodicUpdates(h->mStatus, 20ms, velmora::steadyNow);

    // Ticks without a file: the file is tried each time, and nothing is shown.
    ASSERT_TRUE(eventually([&] { return h->loads >= 3; }));
    EXPECT_TRUE(h->exchange.calls().empty());
    EXPECT_TRUE(h->tray.writes().empty());

    writeConfig(kOld);
    ASSERT_TRUE(h->exchange.waitForCount(4));
    ticker->stop();
    EXPECT_TRUE(updates.hasConfig());
    const auto calls = h->exchange.calls();
    for (const auto& c : calls) {
        EXPECT_EQ(c.senha, "abc123");
        EXPECT_EQ(c.thread, calls[0].thread); // all periodic
        EXPECT_EQ(c.loadsBefore, calls[0].loadsBefore) << "config.ini read again";
    }
}

TEST_F(UpdatesTest, ChangedPasswordReachesPeriodicUpdatesOnlyThroughAManualUpdate) {
    startWithFile(kOld);
    auto ticker = updates.startPeriodicUpdates(h->mStatus, 20ms, velmora::steadyNow);
    ASSERT_TRUE(h->exchange.waitForCount(1));
    const std::thread::id periodic = h->exchange.calls()[0].thread;

    writeConfig(kNew);
    std::size_t seen = h->exchange.calls().size();
    ASSERT_TRUE(h->exchange.waitForCount(seen + 3)); // ticks after the change: old one
    // Hold the periodic task inside an update with the old password while the user
    // clicks, so the order of what follows is fixed.
    h->exchange.holdWhen([periodic](const auto& c) { return c.thread == periodic; });
    const auto held = h->exchange.waitHeld();
    ASSERT_TRUE(held);
    const std::size_t heldIndex = *held;

    updates.startManualUpdate(h->mStatus);
    ASSERT_TRUE(h->exchange.waitFor([&](const auto& calls) {
        return std::any_of(calls.begin(), calls.end(),
                           [&](const auto& c) { return c.thread != periodic; });
    }));
    h->exchange.releaseAll();
    ASSERT_TRUE(h->exchange.waitForCount(heldIndex + 5));
    ticker->stop();

    const auto calls = h->exchange.calls();
    int manual = 0;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(i);
        if (calls[i].thread != periodic) {
            ++manual;
            EXPECT_EQ(calls[i].senha, "xyz789");
        } else {
            EXPECT_EQ(calls[i].senha, i <= heldIndex ? "abc123" : "xyz789");
        }
    }
    EXPECT_EQ(manual, 1);
}

TEST_F(UpdatesTest, InvalidFileAtAManualUpdateKeepsTooltipAndConfiguration) {
    startWithFile(kOld);
    auto ticker = updates.startPeriodicUpdates(h->mStatus, 20ms, velmora::steadyNow);
    ASSERT_TRUE(h->tray.waitFor([](const Writes& w) { return w.size() >= 2; }));
    const std::thread::id periodic = h->exchange.calls()[0].thread;
    h->exchange.holdWhen([](const auto&) { return true; });
    const auto heldIndex = h->exchange.waitHeld(); // periodic, quiet inside an update
    ASSERT_TRUE(heldIndex);
    const std::size_t held = *heldIndex;

    writeConfig("id=conta1\nsenha=curta\n");
    const std::size_t before = h->tray.writes().size();
    updates.startManualUpdate(h->mStatus);
    const Writes atReturn = h->tray.writes();
    ASSERT_GT(atReturn.size(), before);
    EXPECT_EQ(atReturn[before].text, kUpdatingText);
    EXPECT_EQ(atReturn[before].thread, self);
    ASSERT_TRUE(h->tray.waitFor([](const Writes& w) {
        return w.back().kind == Kind::title && w.back().text == kNoValidConfigText;
    }));
    Writes w = h->tray.writes();
    const std::thread::id manual = w.back().thread;
    EXPECT_NE(manual, periodic);
    EXPECT_NE(manual, self);
    EXPECT_EQ(std::count_if(w.begin(), w.end(), [&](const auto& x) { return x.thread == manual; }),
              1);
    EXPECT_EQ(lastOf(w, Kind::tooltip)->text, "Velmora \u2014 Erro na atualizacao");
    EXPECT_EQ(std::count_if(w.begin() + static_cast<std::ptrdiff_t>(before), w.end(),
                            [](const auto& x) { return x.kind == Kind::tooltip; }),
              0);
    EXPECT_TRUE(updates.hasConfig());

    // The next periodic update goes on with the last valid configuration.
    const std::ptrdiff_t noConfigAt = static_cast<std::ptrdiff_t>(w.size()) - 1;
    h->exchange.releaseAll();
    ASSERT_TRUE(h->tray.waitFor([&](const Writes& x) { return indexOfResult(x, held + 1) >= 0; }));
    ticker->stop();
    EXPECT_GT(indexOfResult(h->tray.writes(), held + 1), noConfigAt);
    for (const auto& c : h->exchange.calls()) {
        EXPECT_EQ(c.thread, periodic) << "the manual update sent an exchange";
        EXPECT_EQ(c.senha, "abc123");
    }
}

TEST_F(UpdatesTest, TwoQuickClicksRunTwoExchangesAndTheLastFinisherWins) {
    startWithFile(kOld);
    h->exchange.holdWhen([](const auto&) { return true; });

    updates.startManualUpdate(h->mStatus);
    updates.startManualUpdate(h->mStatus);
    ASSERT_TRUE(h->exchange.waitForCount(2)); // both running at once
    const Writes clicks = h->tray.writes();
    ASSERT_EQ(clicks.size(), 2u);
    for (const auto& x : clicks) {
        EXPECT_EQ(x.text, kUpdatingText);
    }

    // The exchange that started last finishes first; the earlier one's result stays.
    h->exchange.release(1);
    ASSERT_TRUE(h->tray.waitFor([](const Writes& x) { return x.size() == 4; }));
    EXPECT_TRUE(isResultOf(h->tray.writes()[2], 1));
    h->exchange.release(0);
    ASSERT_TRUE(h->tray.waitFor([](const Writes& x) { return x.size() == 6; }));
    const Writes w = h->tray.writes();
    EXPECT_TRUE(isResultOf(w[4], 0));
    EXPECT_EQ(w[5].kind, Kind::tooltip);
}

TEST_F(UpdatesTest, ClickDuringTheInitialUpdateStartsASecondExchangeAtOnce) {
    startWithFile(kOld);
    h->exchange.holdWhen([](const auto&) { return true; });

    updates.startInitialUpdate(h->mStatus);
    ASSERT_TRUE(h->exchange.waitForCount(1));
    updates.startManualUpdate(h->mStatus);
    ASSERT_TRUE(h->exchange.waitForCount(2)); // while the initial one is still held

    h->exchange.release(1); // the manual one finishes first, the initial one waits on
    ASSERT_TRUE(h->tray.waitFor([](const Writes& x) { return indexOfResult(x, 1) >= 0; }));
    EXPECT_EQ(indexOfResult(h->tray.writes(), 0), -1);
    h->exchange.release(0);
    ASSERT_TRUE(h->tray.waitFor([](const Writes& x) { return indexOfResult(x, 0) >= 0; }));
    EXPECT_GT(indexOfResult(h->tray.writes(), 0), indexOfResult(h->tray.writes(), 1));
}

TEST_F(UpdatesTest, PeriodicUpdatesGoOnWhileManualOnesAreStuck) {
    startWithFile(kOld);
    auto ticker = updates.startPeriodicUpdates(h->mStatus, 20ms, velmora::steadyNow);
    ASSERT_TRUE(h->exchange.waitForCount(1));
    const std::thread::id periodic = h->exchange.calls()[0].thread;
    h->exchange.holdWhen([periodic](const auto& c) { return c.thread != periodic; });

    updates.startManualUpdate(h->mStatus);
    updates.startManualUpdate(h->mStatus);
    ASSERT_TRUE(h->exchange.waitFor([&](const auto& calls) {
        return std::count_if(calls.begin(), calls.end(),
                             [&](const auto& c) { return c.thread != periodic; }) == 2;
    }));
    const std::size_t stuck = h->exchange.calls().size();
    ASSERT_TRUE(h->exchange.waitForCount(stuck + 3)); // periodic ones, beside the stuck ones
    ticker->stop();
}

TEST_F(UpdatesTest, OverlappingStoresAndReadsSeeWholeConfigurations) {
    writeConfig("id=a\nsenha=111111\n");
    updates.storeConfig(velmora::loadConfig());
    auto ticker = updates.startPeriodicUpdates(h->mStatus, 1ms, velmora::steadyNow);
    constexpr int clicks = 40;
    for (int i = 0; i < clicks; ++i) {
        writeConfig(i % 2 ? "id=a\nsenha=111111\n" : "id=bb\nsenha=222222\n");
        updates.startManualUpdate(h->mStatus);
    }
    ASSERT_TRUE(h->tray.waitFor([](const Writes& w) {
        return std::count_if(w.begin(), w.end(), [](const auto& x) {
                   return x.kind == Kind::title && x.text.rfind("Erro: Resposta", 0) == 0;
               }) >= clicks;
    }));
    ticker->stop();
    for (const auto& c : h->exchange.calls()) {
        EXPECT_TRUE((c.id == "a" && c.senha == "111111") || (c.id == "bb" && c.senha == "222222"))
            << c.id;
    }
}

// A step that runs out of memory on the way (reading config.ini, or inside the
// exchange): every trigger still ends in a status line that the tooltip agrees with,
// never "Carregando..." or "Atualizando..." left behind. A lost exchange reads as one
// that brought no answer; a lost read of config.ini as a file that cannot be read.
TEST_F(UpdatesTest, AStepThatRunsOutOfMemoryStillEndsInAnOutcome) {
    enum class Trigger { initial, periodic, manual };
    const std::string noAnswer = "Erro: Sem conex\u00e3o com o servidor (";
    const struct {
        const char* name;
        Trigger trigger;
        bool loadFails;
        std::string title; // the last status line (a prefix when it ends in "(")
        bool tooltip;      // the failure tooltip follows it
    } cases[] = {
        {"initial exchange", Trigger::initial, false, noAnswer, true},
        {"periodic exchange", Trigger::periodic, false, noAnswer, true},
        {"manual exchange", Trigger::manual, false, noAnswer, true},
        {"manual read of config.ini", Trigger::manual, true, std::string(kNoValidConfigText),
         false},
    };
    startWithFile(kOld);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The steps keep their harness alive for tasks that outlive this case.
        auto fh = newHarness();
        Updates failing(UpdateSteps{[fh, fails = c.loadFails]() -> velmora::Result<Config> {
                                        if (fails) {
                                            ++fh->loads;
                                            throw std::bad_alloc();
                                        }
                                        return fh->load();
                                    },
                                    [](const Config&) -> UpdateResult { throw std::bad_alloc(); }});
        failing.storeConfig(velmora::loadConfig());
        std::unique_ptr<velmora::Ticker> ticker;
        switch (c.trigger) {
        case Trigger::initial:
            failing.startInitialUpdate(fh->mStatus);
            break;
        case Trigger::periodic:
            ticker = failing.startPeriodicUpdates(fh->mStatus, 20ms, velmora::steadyNow);
            break;
        case Trigger::manual:
            failing.startManualUpdate(fh->mStatus);
            break;
        }
        const bool ended = fh->tray.waitFor(
            [&](const Writes& w) {
                const RecordingTray::Write* title = lastOf(w, Kind::title);
                const bool titled = title != nullptr && title->text.rfind(c.title, 0) == 0 &&
                                    (c.title.back() != '(' || title->text.back() == ')');
                return titled && (!c.tooltip || w.back().kind == Kind::tooltip);
            },
            10s);
        if (ticker) {
            ticker->stop();
        }
        const Writes w = fh->tray.writes();
        ASSERT_TRUE(ended) << "last status line: "
                           << (lastOf(w, Kind::title) ? lastOf(w, Kind::title)->text : "none");
        if (c.tooltip) {
            EXPECT_EQ(w.back().text, "Velmora \u2014 Erro na atualizacao");
        } else {
            EXPECT_EQ(lastOf(w, Kind::tooltip), nullptr);
        }
    }
}

// config.ini read at start-up, whatever that read meets (memory running out among it, as
// a 32-bit process does for a huge file): a value, true exactly with a valid file, which
// is then stored; a failure keeps a configuration already held.
TEST_F(UpdatesTest, StartUpReadOfTheFileIsAValueWhateverItMeets) {
    enum class Fault { none, outOfMemory, other };
    const struct {
        const char* name;
        std::optional<std::string> file; // none: no config.ini
        Fault fault;
        bool valid;
    } cases[] = {
        {"a valid file", kOld, Fault::none, true},
        {"an invalid file", "id=conta1\nsenha=curta\n", Fault::none, false},
        {"no file", std::nullopt, Fault::none, false},
        {"memory runs out while reading", kOld, Fault::outOfMemory, false},
        {"the read throws something else", kOld, Fault::other, false},
    };
    for (const bool held : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (held ? ", a configuration held" : ""));
            if (held) {
                writeConfig(kNew);
            }
            auto fh = std::make_shared<Harness>();
            Fault fault = Fault::none;
            Updates starting(UpdateSteps{[fh, &fault]() -> velmora::Result<Config> {
                                             ++fh->loads;
                                             if (fault == Fault::outOfMemory) {
                                                 throw std::bad_alloc();
                                             }
                                             if (fault == Fault::other) {
                                                 throw std::runtime_error("read");
                                             }
                                             return velmora::loadConfig();
                                         },
                                         [](const Config&) { return UpdateResult{}; }});
            if (held) {
                ASSERT_TRUE(starting.readConfig());
            }
            if (c.file) {
                writeConfig(*c.file);
            } else {
                std::filesystem::remove(dir_ / "Velmora/config.ini");
            }
            fault = c.fault;
            bool read = false;
            EXPECT_NO_THROW(read = starting.readConfig());
            EXPECT_EQ(read, c.valid);
            EXPECT_EQ(starting.hasConfig(), c.valid || held);
            EXPECT_EQ(fh->loads, held ? 2 : 1);
        }
    }
}

// A thread refused by the system (std::thread throws): the trigger itself writes the
// outcome of a request that brought no answer, so that the status line is never left
// at "Carregando..." or "Atualizando...", and nothing is sent.
TEST_F(UpdatesTest, AnUpdateThatGetsNoThreadStillEndsInAnOutcome) {
    const std::string noAnswer = "Erro: Sem conex\u00e3o com o servidor (";
    startWithFile(kOld);
    for (const bool manual : {false, true}) {
        SCOPED_TRACE(manual ? "manual" : "initial");
        auto fh = std::make_shared<Harness>();
        int asked = 0;
        Updates refused(stepsFor(fh), [&asked](const std::function<void()>&) {
            ++asked;
            throw std::system_error(
                std::make_error_code(std::errc::resource_unavailable_try_again));
        });
        ASSERT_TRUE(refused.readConfig());
        if (manual) {
            refused.startManualUpdate(fh->mStatus);
        } else {
            refused.startInitialUpdate(fh->mStatus);
        }
        EXPECT_EQ(asked, 1);
        const Writes w = fh->tray.writes();
        ASSERT_EQ(w.size(), manual ? 3u : 2u);
        if (manual) {
            EXPECT_EQ(w[0].text, kUpdatingText);
        }
        const RecordingTray::Write& title = w[w.size() - 2];
        EXPECT_EQ(title.kind, Kind::title);
        EXPECT_EQ(title.text.rfind(noAnswer, 0), 0u) << title.text;
        EXPECT_EQ(title.text.back(), ')');
        EXPECT_EQ(w.back().kind, Kind::tooltip);
        EXPECT_EQ(w.back().text, "Velmora \u2014 Erro na atualizacao");
        EXPECT_TRUE(fh->exchange.calls().empty());
    }
}

// What a task throws past the handlers of its steps (here the tray, out of memory as it
// takes "Sem configuracao valida") ends with the task, on its own thread: nothing leaves
// the thread's function, which would end the process; the next update runs as ever.
TEST_F(UpdatesTest, WhatATaskThrowsEndsWithTheTask) {
    h->tray.refuseTitle(std::string(kNoValidConfigText));
    const MenuItem mStatus = h->mStatus;
    int threads = 0;
    int escaped = 0;
    Updates joined(stepsFor(h), [&](std::function<void()> body) {
        std::thread([&] {
            ++threads;
            try {
                body();
            } catch (...) {
                ++escaped;
            }
        }).join();
    });
    writeConfig("id=conta1\nsenha=curta\n");
    joined.startManualUpdate(mStatus);
    EXPECT_EQ(threads, 1);
    EXPECT_EQ(escaped, 0);
    EXPECT_EQ(h->tray.writes(),
              (Writes{{Kind::title, mStatus.id, std::string(kUpdatingText), {}}}));

    writeConfig(kOld);
    joined.startManualUpdate(mStatus);
    EXPECT_EQ(threads, 2);
    EXPECT_EQ(escaped, 0);
    const Writes w = h->tray.writes();
    ASSERT_EQ(w.size(), 4u);
    EXPECT_TRUE(isResultOf(w[2], 0));
    EXPECT_EQ(w[3].kind, Kind::tooltip);
}

// Quitting while updates run: the process ends with status 0, promptly, without
// waiting for the tasks (held in exchanges, waiting on the ticker, or busy).
TEST(UpdatesExit, ProcessExitsWhileTasksRun) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // std::exit below ends the child without unwinding its stack; a static folder
            // is removed with the process's other statics.
            static const vt::TempDir dir;
            vt::setEnv("APPDATA", dir.path().c_str());
            auto h = std::make_shared<Harness>();
            h->exchange.holdWhen([](const FakeExchange::Call& c) { return c.senha == "abc123"; });
            Updates updates(stepsFor(h));
            std::filesystem::create_directories(dir / "Velmora");
            vt::writeFile(dir / "Velmora/config.ini", "id=conta1\nsenha=abc123\n");
            updates.storeConfig(velmora::loadConfig());
            updates.startInitialUpdate(h->mStatus);
            auto ticker = updates.startPeriodicUpdates(h->mStatus, 5ms, velmora::steadyNow);
            for (int i = 0; i < 3; ++i) {
                updates.startManualUpdate(h->mStatus);
            }
            if (!h->exchange.waitForCount(5)) {
                std::_Exit(3);
            }
            // Busy tasks too: updates that never wait.
            vt::writeFile(dir / "Velmora/config.ini", "id=conta1\nsenha=xyz789\n");
            for (int i = 0; i < 8; ++i) {
                updates.startManualUpdate(h->mStatus);
            }
            ticker->stop();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
