// The B+ tree behind event-loop subscriptions: lookups, insertions and removals
// checked against a reference map, with the tree's shape verified after each step.
#include "containers/bptree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace nimo {

// Walks a tree and reports the first broken rule of its shape.
template <typename Tree>
struct BPlusTreeAudit {
    using Node = typename Tree::Node;

    explicit BPlusTreeAudit(const Tree& audited) : tree(audited) {}

    const Tree& tree;
    // Stays -1 until the walk meets its first leaf, whose depth every later leaf must then match.
    int leaf_depth = -1;
    size_t entries = 0;
    std::string fault;

    // Keeps only the first fault. The walk goes on after a broken rule, and what it finds later
    // may just follow from the first.
    void fail(const char* what) {
        if(fault.empty()) fault = what;
    }

    // Keys of `node` must lie in [low, high) where a bound is given.
    void walk(const Node* node, int depth, const uintptr_t* low, const uintptr_t* high, bool root) {
        if(node->count > 4) fail("node over four keys");
        // The root is exempt from the minimum, since a tree with a single entry has a root leaf
        // with one key.
        if(!root && node->count < 2) fail("node under two keys");
        for(size_t i = 0; i < node->count; i++) {
            if(i > 0 && !(node->keys[i - 1] < node->keys[i])) fail("keys out of order");
            // The lower bound is inclusive and the upper one exclusive, so a key equal to a
            // separator belongs to the child on its right. With separator 3, keys 1 and 2 go left
            // and 3 goes right.
            if(low && node->keys[i] < *low) fail("key below its separator");
            if(high && !(node->keys[i] < *high)) fail("key not below its separator");
        }
        if(node->leaf) {
            if(leaf_depth >= 0 && leaf_depth != depth) fail("leaves at different depths");
            leaf_depth = depth;
            // Only leaves add to the total. Keys of inner nodes are separators that guide the
            // search, not entries of their own.
            entries += node->count;
            return;
        }
        // Matters for the root, which the two-key minimum skips: an inner root needs at least one
        // key to separate two children.
        if(node->count == 0) fail("inner node without keys");
        auto* inner = static_cast<const typename Tree::Inner*>(node);
        // An inner node with n keys has n + 1 children, hence the inclusive bound.
        for(size_t i = 0; i <= node->count; i++) {
            // Each child inherits the parent's range, narrowed by the separators beside it. Keys
            // 10 and 20 under [low, high) give the children [low, 10), [10, 20) and [20, high). A
            // null bound stays open along the outer edges.
            const uintptr_t* child_low = i > 0 ? &node->keys[i - 1] : low;
            const uintptr_t* child_high = i < node->count ? &node->keys[i] : high;
            walk(inner->children[i], depth + 1, child_low, child_high, false);
        }
    }

    // Returns an empty string for a sound tree. The entry count and leaf depth accumulate in the
    // object, so each check needs a fresh audit; a second call on the same one would count the
    // entries twice.
    std::string check() {
        if(tree.root_ != nullptr) walk(tree.root_, 0, nullptr, nullptr, true);
        if(tree.root_ != nullptr && tree.size_ == 0) fail("empty tree keeps a root");
        if(entries != tree.size_) fail("size differs from the entries");
        return fault;
    }

    // Counts levels from the depth of the leaves: 0 for an empty tree, 1 for a lone root leaf, 2
    // once there is an inner root. Any fault found on the way is not reported here, so tests ask
    // for it separately.
    int height() {
        check();
        return leaf_depth + 1;
    }
};

}  // namespace nimo

namespace {

using Tree = nimo::BPlusTree<uintptr_t, int>;
using Audit = nimo::BPlusTreeAudit<Tree>;

std::string shape_fault(const Tree& tree) {
    return Audit{tree}.check();
}

// Compares through lookups alone, probing every key below key_limit, so absent keys are checked as
// well as present ones. A failed ASSERT leaves only this function; the calling test carries on.
void expect_same(Tree& tree, const std::map<uintptr_t, int>& reference, uintptr_t key_limit) {
    ASSERT_EQ(tree.size(), reference.size());
    for(uintptr_t key = 0; key < key_limit; key++) {
        auto it = reference.find(key);
        int* found = tree.find(key);
        if(it == reference.end()) {
            ASSERT_EQ(found, nullptr) << "key " << key;
        } else {
            ASSERT_NE(found, nullptr) << "key " << key;
            ASSERT_EQ(*found, it->second) << "key " << key;
        }
    }
}

TEST(BPlusTree, EmptyTreeFindsNothingAndRemovesNothing) {
    Tree tree;
    EXPECT_EQ(tree.find(7), nullptr);
    EXPECT_FALSE(tree.remove(7));
    EXPECT_EQ(tree.size(), 0u);
}

// A refused insertion must change neither the stored value nor the size.
TEST(BPlusTree, DuplicateInsertKeepsTheFirstValue) {
    Tree tree;
    EXPECT_TRUE(tree.insert(5, 50));
    EXPECT_FALSE(tree.insert(5, 51));
    EXPECT_EQ(*tree.find(5), 50);
    EXPECT_EQ(tree.size(), 1u);
}

// The pointer from find leads to the value inside the tree, so a write through it must show up in
// a second, separate lookup.
TEST(BPlusTree, FoundValueCanBeChangedInPlace) {
    Tree tree;
    tree.insert(9, 1);
    *tree.find(9) = 2;
    EXPECT_EQ(*tree.find(9), 2);
}

// A node holds at most four keys. Keys 1 to 4 therefore fit in one leaf, and the fifth forces a
// split that puts an inner root above two leaves, taking the height from 1 to 2.
TEST(BPlusTree, FifthKeySplitsTheRootLeaf) {
    Tree tree;
    for(uintptr_t key = 1; key <= 4; key++) tree.insert(key, 0);
    EXPECT_EQ(Audit{tree}.height(), 1);
    tree.insert(5, 0);
    EXPECT_EQ(Audit{tree}.height(), 2);
    EXPECT_EQ(shape_fault(tree), "");
}

TEST(BPlusTree, RemovingEverythingLeavesAnEmptyReusableTree) {
    Tree tree;
    for(uintptr_t key = 0; key < 100; key++) tree.insert(key, static_cast<int>(key));
    for(uintptr_t key = 0; key < 100; key++) ASSERT_TRUE(tree.remove(key));
    EXPECT_EQ(tree.size(), 0u);
    // With size 0 the audit also demands a null root, so a leftover empty node would fail here.
    EXPECT_EQ(shape_fault(tree), "");
    EXPECT_TRUE(tree.insert(3, 30));
    EXPECT_EQ(*tree.find(3), 30);
}

TEST(BPlusTree, ClearVisitsEveryEntryOnce) {
    Tree tree;
    for(uintptr_t key = 0; key < 40; key++) tree.insert(key * 3, static_cast<int>(key));
    std::vector<uintptr_t> visited;
    tree.clear([&](uintptr_t key, int value) {
        // Each value was stored as a third of its key, so the callback can check that key and
        // value still belong together.
        EXPECT_EQ(key, static_cast<uintptr_t>(value) * 3);
        visited.push_back(key);
    });
    // The order of the visits is not part of what is tested. Sorting still exposes a key that is
    // missed or visited twice, because the lists would then differ.
    std::sort(visited.begin(), visited.end());
    std::vector<uintptr_t> expected(40);
    for(uintptr_t key = 0; key < 40; key++) expected[key] = key * 3;
    EXPECT_EQ(visited, expected);
    EXPECT_EQ(tree.size(), 0u);
    EXPECT_EQ(tree.find(3), nullptr);
}

// Insertion orders that exercise splits on the left, on the right and in the middle.
struct OrderCase {
    const char* name;
    // Takes a count and returns the keys 0 to count - 1 in some order. The sweep needs each key
    // exactly once, because it asserts that every insertion and removal succeeds.
    std::vector<uintptr_t> (*keys)(size_t count);
};

std::vector<uintptr_t> ascending(size_t count) {
    std::vector<uintptr_t> keys(count);
    std::iota(keys.begin(), keys.end(), 0);
    return keys;
}

std::vector<uintptr_t> descending(size_t count) {
    std::vector<uintptr_t> keys = ascending(count);
    std::reverse(keys.begin(), keys.end());
    return keys;
}

std::vector<uintptr_t> interleaved(size_t count) {
    std::vector<uintptr_t> keys;
    // Even positions count up and odd ones count down: for 300 this gives 0, 299, 2, 297, 4 and so
    // on, closing in on the middle. The count must be even, or keys repeat: 5 would give 0, 4, 2,
    // 2, 4.
    for(size_t i = 0; i < count; i++) keys.push_back(i % 2 ? count - i : i);
    return keys;
}

std::vector<uintptr_t> shuffled(size_t count) {
    std::vector<uintptr_t> keys = ascending(count);
    // The fixed seed makes the order the same on every run, so a failure can be reproduced.
    std::shuffle(keys.begin(), keys.end(), std::mt19937(42));
    return keys;
}

class BPlusTreeOrder : public testing::TestWithParam<OrderCase> {};

// Every insertion order is crossed with three removal orders, each on a new tree. The shape is
// audited after every single step, so a failure names the key that broke it.
TEST_P(BPlusTreeOrder, InsertThenRemoveInEveryOrderKeepsShapeAndContents) {
    constexpr size_t kCount = 300;
    std::vector<uintptr_t> keys = GetParam().keys(kCount);
    for(const OrderCase& removal : {OrderCase{"ascending", ascending}, OrderCase{"descending", descending},
                                    OrderCase{"shuffled", shuffled}}) {
        SCOPED_TRACE(removal.name);
        Tree tree;
        std::map<uintptr_t, int> reference;
        for(uintptr_t key : keys) {
            // The value is the key plus one, so a mix-up of key and value would show in the
            // comparison.
            ASSERT_TRUE(tree.insert(key, static_cast<int>(key) + 1));
            reference[key] = static_cast<int>(key) + 1;
            ASSERT_EQ(shape_fault(tree), "") << "after inserting " << key;
        }
        // The limit is one past the key count, so key 300, which was never inserted, is looked up
        // too.
        expect_same(tree, reference, kCount + 1);
        for(uintptr_t key : removal.keys(kCount)) {
            ASSERT_TRUE(tree.remove(key));
            reference.erase(key);
            ASSERT_EQ(shape_fault(tree), "") << "after removing " << key;
            ASSERT_EQ(tree.find(key), nullptr);
        }
        expect_same(tree, reference, kCount + 1);
    }
}

// The case name becomes the end of the test's name, where GoogleTest accepts only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Orders, BPlusTreeOrder,
                         testing::Values(OrderCase{"ascending", ascending}, OrderCase{"descending", descending},
                                         OrderCase{"interleaved", interleaved}, OrderCase{"shuffled", shuffled}),
                         [](const testing::TestParamInfo<OrderCase>& info) { return info.param.name; });

TEST(BPlusTree, RandomMixOfOperationsMatchesAReferenceMap) {
    // With only 64 keys over 20000 steps, duplicate insertions and removals of absent keys come up
    // constantly, and the tree keeps growing and shrinking.
    constexpr uintptr_t kKeys = 64;
    std::mt19937 random(7);
    Tree tree;
    std::map<uintptr_t, int> reference;
    for(int step = 0; step < 20000; step++) {
        uintptr_t key = random() % kKeys;
        if(random() % 2) {
            // The map's emplace also leaves an existing entry alone, so both sides keep the step
            // of the first insertion, and the final comparison would reveal an overwritten value.
            bool fresh = reference.emplace(key, step).second;
            ASSERT_EQ(tree.insert(key, step), fresh);
        } else {
            ASSERT_EQ(tree.remove(key), reference.erase(key) == 1);
        }
        ASSERT_EQ(shape_fault(tree), "") << "at step " << step;
        ASSERT_EQ(tree.size(), reference.size());
    }
    expect_same(tree, reference, kKeys);
}

TEST(BPlusTree, PointerSizedKeysFarApartStayDistinct) {
    Tree tree;
    // The keys collide if cut to 32 bits on a 64-bit host: 1 << 40 would become 0, and UINTPTR_MAX
    // would become 0xFFFFFFFF.
    std::vector<uintptr_t> keys = {0, 1, UINTPTR_MAX, UINTPTR_MAX - 1, uintptr_t{1} << 40, 0xFFFFFFFFu};
    for(size_t i = 0; i < keys.size(); i++) ASSERT_TRUE(tree.insert(keys[i], static_cast<int>(i)));
    for(size_t i = 0; i < keys.size(); i++) EXPECT_EQ(*tree.find(keys[i]), static_cast<int>(i));
    EXPECT_EQ(shape_fault(tree), "");
}

}  // namespace
