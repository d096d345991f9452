// Power cuts: a scripted run of writes, increments, deletes, repacks and an
// erase of everything, cut at every word it programs. After each cut the
// store starts again on the flash as the cut left it; every object must hold
// its value from before or after the call that was running, and the store
// must go on working.
#include <map>

#include "nvm3_fixture.h"

namespace nvm3_test {

namespace {

// A data object or a counter.
struct Value {
    bool is_counter = false;
    uint32_t count = 0;
    Bytes bytes{};
    bool operator==(const Value&) const = default;
};
using Objects = std::map<uint32_t, Value>;

struct Step {
    enum Kind { Write, SetCounter, Increment, Delete, EraseAll } kind;
    uint32_t key = 0;
    Bytes data{};
    uint32_t value = 0;
};

constexpr uint32_t kProbeKey = 0xFFFFF;

// Live data and old versions enough that the script's writes soon need repacks.
std::vector<Step> setup() {
    std::vector<Step> steps;
    for(uint32_t key = 1; key <= 6; key++) steps.push_back({Step::Write, key, pattern(2500, key)});
    for(uint32_t round = 0; round < 8; round++) steps.push_back({Step::Write, 7, pattern(1500, round)});
    steps.push_back({Step::SetCounter, 20, {}, 7});
    return steps;
}

std::vector<Step> script() {
    std::vector<Step> steps;
    for(uint32_t round = 0; round < 14; round++) {
        steps.push_back({Step::Write, 1 + round % 4, pattern(round % 6 == 0 ? NVM3_MAX_OBJECT_SIZE : 900, 100 + round)});
        steps.push_back({Step::Increment, 20});
        if(round % 5 == 2) steps.push_back({Step::Delete, round == 12 ? 33u : 5 + round / 5});
        if(round % 5 == 3) steps.push_back({Step::Write, 30 + round, pattern(round, round)});
    }
    steps.push_back({Step::EraseAll});
    steps.push_back({Step::Write, 2, pattern(10, 2)});
    steps.push_back({Step::SetCounter, 20, {}, 1});
    return steps;
}

void apply(const Step& step, Objects& objects) {
    switch(step.kind) {
    case Step::Write:
        objects[step.key] = Value{false, 0, step.data};
        break;
    case Step::SetCounter:
        objects[step.key] = Value{true, step.value};
        break;
    case Step::Increment:
        objects[step.key].count++;
        break;
    case Step::Delete:
        objects.erase(step.key);
        break;
    case Step::EraseAll:
        objects.clear();
        break;
    }
}

Ecode_t run_step(const Step& step) {
    switch(step.kind) {
    case Step::Write:
        return write(step.key, step.data);
    case Step::SetCounter:
        return nvm3_writeCounter(nvm3_defaultHandle, step.key, step.value);
    case Step::Increment:
        return nvm3_incrementCounter(nvm3_defaultHandle, step.key, nullptr);
    case Step::Delete:
        return nvm3_deleteObject(nvm3_defaultHandle, step.key);
    case Step::EraseAll:
        return nvm3_eraseAll(nvm3_defaultHandle);
    }
    return ECODE_NVM3_ERR_PARAMETER;
}

std::optional<Value> stored(uint32_t key) {
    if(auto value = counter(key)) return Value{true, *value};
    if(auto bytes = read(key)) return Value{false, 0, *bytes};
    return std::nullopt;
}

std::optional<Value> in(const Objects& objects, uint32_t key) {
    auto found = objects.find(key);
    return found == objects.end() ? std::nullopt : std::optional<Value>(found->second);
}

// Host memory: it outlives the cut, as the test's notes would. The script is
// made once: a cut drops the running task without unwinding it.
size_t steps_done = 0;
const std::vector<Step> kScript = script();

class PowerCut : public Nvm3Test {
protected:
    void SetUp() override {
        Nvm3Test::SetUp();
        boot([] {
            for(const Step& step : setup()) ASSERT_EQ(run_step(step), ECODE_NVM3_OK);
        });
        before_ = flash.contents();
        // states_[i]: the objects before step i of the script; the last, after it all.
        states_.resize(1);
        for(const Step& step : setup()) apply(step, states_[0]);
        for(const Step& step : kScript) {
            states_.push_back(states_.back());
            apply(step, states_.back());
        }
    }

    // Runs the script on the flash as the setup left it, cut after `words`; false when it ran to its end.
    bool cut_after(uint64_t words) {
        flash.load(before_);
        flash.reset();
        flash.cut_power_after(words);
        steps_done = 0;
        bool ended = core_test::run_until_reset([] {
            if(nvm3_initDefault() != ECODE_NVM3_OK) return;
            for(const Step& step : kScript) {
                Ecode_t status = run_step(step);
                EXPECT_EQ(status, ECODE_NVM3_OK) << "step " << steps_done;
                if(status != ECODE_NVM3_OK) return;
                steps_done++;
            }
        });
        flash.cut_power_after(std::nullopt);
        // The lock's state was in RAM.
        lock_misused();
        return !ended;
    }

    // After the cut: each object as before or after the step that ran, and the store at work.
    void check_after_cut(uint64_t words) {
        const Objects& old_objects = states_[steps_done];
        const Objects& new_objects = states_[steps_done + 1];
        boot([&] {
            std::map<uint32_t, bool> keys;
            for(const auto& [key, value] : old_objects) keys[key] = true;
            for(const auto& [key, value] : new_objects) keys[key] = true;
            for(const auto& [key, unused] : keys) {
                auto now = stored(key);
                EXPECT_TRUE(now == in(old_objects, key) || now == in(new_objects, key))
                    << "cut after " << words << " words in step " << steps_done << ": key " << key;
            }
            ASSERT_EQ(write(kProbeKey, pattern(64, static_cast<uint32_t>(words))), ECODE_NVM3_OK) << words;
            EXPECT_EQ(read(kProbeKey), pattern(64, static_cast<uint32_t>(words))) << words;
        });
    }

    Bytes before_;
    std::vector<Objects> states_;
};

TEST_F(PowerCut, EveryObjectIsOldOrNewAtEveryWordOfTheScript) {
    uint64_t words = 0;
    for(; cut_after(words) && !HasFailure(); words++) check_after_cut(words);
    EXPECT_GT(words, 5000u);
    std::printf("power cut after each of %llu programmed words\n", static_cast<unsigned long long>(words));
}

TEST_F(PowerCut, TheScriptRunToItsEndRepacksAndLeavesItsLastObjects) {
    uint64_t erased = flash.page_erases();
    EXPECT_FALSE(cut_after(UINT64_MAX >> 1));
    // More than the erase of everything: pages were repacked on the way.
    EXPECT_GT(flash.page_erases() - erased, sim::board::InternalFlash::kPages) << flash.page_erases() - erased;
    EXPECT_EQ(steps_done, kScript.size());
    boot([&] {
        for(const auto& [key, value] : states_.back()) EXPECT_EQ(stored(key), value) << key;
    });
}

}  // namespace

}  // namespace nvm3_test
