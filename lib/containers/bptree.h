// Ordered map in a B+ tree: entries live in the leaves, inner nodes only route.
// Nodes come from the firmware heap through malloc, which never returns null.
// Keys and values are copied bytewise, so both must be trivially copyable.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <type_traits>

namespace nimo {

// Lets tests walk the nodes to verify the tree's shape.
template <typename Tree>
struct BPlusTreeAudit;

// Keys need `<` and `==` that agree with each other. Levels are added and removed only at the
// root, so all leaves stay at the same depth. Every node but the root keeps at least kMinKeys
// keys, and root_ is null exactly when the map is empty.
template <typename K, typename V, size_t MaxKeys = 4>
class BPlusTree {
    // The upper bound lets a node's count fit in its uint8_t.
    static_assert(MaxKeys >= 3 && MaxKeys < 256, "a node splits into two halves of at least one key");
    static_assert(std::is_trivially_copyable_v<K> && std::is_trivially_copyable_v<V>);

public:
    BPlusTree() = default;
    BPlusTree(const BPlusTree&) = delete;
    BPlusTree& operator=(const BPlusTree&) = delete;
    ~BPlusTree() { clear(); }

    size_t size() const { return size_; }

    // Returns a pointer into the leaf, or null when the key is absent. A later insert or remove
    // can shift the values or free the leaf, so the pointer must not be kept across one.
    V* find(const K& key) {
        if(root_ == nullptr) return nullptr;
        Leaf* leaf = leaf_for(key);
        size_t at = lower_bound(leaf, key);
        return at < leaf->count && leaf->keys[at] == key ? &leaf->values[at] : nullptr;
    }

    // False, and nothing changed, when the key is already present.
    bool insert(const K& key, const V& value) {
        if(root_ == nullptr) root_ = new_leaf();
        Split split{};
        // A duplicate is noticed in the leaf before anything is written, so no node has changed
        // when this returns false.
        if(!insert_into(root_, key, value, split)) return false;
        // A split that reaches this point has no parent left to take it, so the tree gains a
        // level.
        if(split.right != nullptr) grow_root(split);
        size_++;
        return true;
    }

    // False when the key is absent.
    bool remove(const K& key) {
        if(root_ == nullptr || !remove_from(root_, key)) return false;
        shrink_root();
        size_--;
        return true;
    }

    // Hands every entry to `visit(key, value)`, then empties the tree.
    template <typename Visit>
    void clear(Visit visit) {
        // root_ still points at nodes being freed while this runs, so `visit` must not call back
        // into the tree.
        if(root_ != nullptr) release(root_, visit);
        root_ = nullptr;
        size_ = 0;
    }

    void clear() {
        clear([](const K&, const V&) {});
    }

private:
    template <typename Tree>
    friend struct BPlusTreeAudit;

    // With MaxKeys 4 this is 2. An inner node left with 1 key can then merge with a sibling of 2
    // plus the separator from the parent, which makes exactly 4.
    static constexpr size_t kMinKeys = MaxKeys / 2;

    struct Node {
        // Decides which of as_leaf and as_inner is valid for the node; the casts themselves check
        // nothing.
        bool leaf;
        uint8_t count;
        K keys[MaxKeys];
    };
    struct Leaf : Node {
        V values[MaxKeys];
    };
    // keys[i] routes: children[i] holds keys below it, children[i + 1] the rest.
    struct Inner : Node {
        // count + 1 entries are in use, one more than there are keys.
        Node* children[MaxKeys + 1];
    };
    // Reports a split to the level above. `right` stays null when the node had room, and
    // `separator` has a meaning only when it is set.
    struct Split {
        K separator;
        Node* right;
    };

    static Leaf* as_leaf(Node* node) { return static_cast<Leaf*>(node); }
    static Inner* as_inner(Node* node) { return static_cast<Inner*>(node); }

    static Leaf* new_leaf() {
        // Zeroed memory gives a count of 0. No constructors or destructors run for keys and
        // values, which is why both must be trivially copyable.
        auto* leaf = static_cast<Leaf*>(calloc(1, sizeof(Leaf)));
        leaf->leaf = true;
        return leaf;
    }
    // The zeroed `leaf` flag already marks this as an inner node.
    static Inner* new_inner() { return static_cast<Inner*>(calloc(1, sizeof(Inner))); }

    // First position whose key is not below `key`.
    static size_t lower_bound(const Node* node, const K& key) {
        size_t at = 0;
        while(at < node->count && node->keys[at] < key) at++;
        return at;
    }
    // Child of an inner node that covers `key`.
    static size_t route(const Node* node, const K& key) {
        // A key equal to a separator goes to the right of it: with keys 10 and 20, 9 gives child
        // 0, 10 gives child 1 and 25 gives child 2.
        size_t at = 0;
        while(at < node->count && !(key < node->keys[at])) at++;
        return at;
    }

    // Opens a gap of one element at `at` in an array holding `count` elements.
    template <typename T>
    static void open_gap(T* items, size_t count, size_t at) {
        // The array needs room for count + 1 elements. The ranges overlap, hence memmove; with
        // `at` equal to `count` nothing moves.
        memmove(&items[at + 1], &items[at], (count - at) * sizeof(T));
    }
    // Closes the element at `at` in an array holding `count` elements.
    template <typename T>
    static void close_gap(T* items, size_t count, size_t at) {
        // `count` still includes the element being removed, so `at` must be below it or the size
        // would wrap around.
        memmove(&items[at], &items[at + 1], (count - at - 1) * sizeof(T));
    }

    // The root must not be null; find checks that first.
    Leaf* leaf_for(const K& key) const {
        Node* node = root_;
        while(!node->leaf) node = as_inner(node)->children[route(node, key)];
        return as_leaf(node);
    }

    // Goes down to the leaf and handles splits on the way back up. `split` is filled only if this
    // node itself had to split.
    bool insert_into(Node* node, const K& key, const V& value, Split& split) {
        if(node->leaf) return insert_into_leaf(as_leaf(node), key, value, split);
        Inner* inner = as_inner(node);
        size_t child = route(inner, key);
        Split below{};
        if(!insert_into(inner->children[child], key, value, below)) return false;
        if(below.right != nullptr) insert_child(inner, child, below, split);
        return true;
    }

    bool insert_into_leaf(Leaf* leaf, const K& key, const V& value, Split& split) {
        size_t at = lower_bound(leaf, key);
        if(at < leaf->count && leaf->keys[at] == key) return false;
        // The arrays have one slot more than a node, so the new entry can be put in order first
        // and the whole then kept or divided.
        K keys[MaxKeys + 1];
        V values[MaxKeys + 1];
        size_t count = leaf->count;
        memcpy(keys, leaf->keys, count * sizeof(K));
        memcpy(values, leaf->values, count * sizeof(V));
        open_gap(keys, count, at);
        open_gap(values, count, at);
        keys[at] = key;
        values[at] = value;
        count++;
        if(count <= MaxKeys) {
            fill_leaf(leaf, keys, values, count);
            return true;
        }
        // With MaxKeys 4 there are five entries here: three stay and two go to the new leaf, so
        // both halves meet kMinKeys.
        size_t keep = (count + 1) / 2;
        Leaf* right = new_leaf();
        fill_leaf(leaf, keys, values, keep);
        fill_leaf(right, &keys[keep], &values[keep], count - keep);
        // The separator is a copy: the key itself stays in the right leaf with its value.
        split.separator = right->keys[0];
        split.right = right;
        return true;
    }

    static void fill_leaf(Leaf* leaf, const K* keys, const V* values, size_t count) {
        memcpy(leaf->keys, keys, count * sizeof(K));
        memcpy(leaf->values, values, count * sizeof(V));
        leaf->count = static_cast<uint8_t>(count);
    }

    // Adds the right half of a split child behind it, splitting this node in turn when full.
    void insert_child(Inner* inner, size_t child, const Split& below, Split& split) {
        K keys[MaxKeys + 1];
        Node* children[MaxKeys + 2];
        size_t count = inner->count;
        memcpy(keys, inner->keys, count * sizeof(K));
        memcpy(children, inner->children, (count + 1) * sizeof(Node*));
        // The separator takes the place of the child's old right boundary, and the new node goes
        // directly behind the child it was split from.
        open_gap(keys, count, child);
        open_gap(children, count + 1, child + 1);
        keys[child] = below.separator;
        children[child + 1] = below.right;
        count++;
        if(count <= MaxKeys) {
            fill_inner(inner, keys, children, count);
            return;
        }
        // The middle key moves up; each half keeps the keys on its side of it.
        size_t middle = count / 2;
        Inner* right = new_inner();
        // With MaxKeys 4, five keys and six children give middle 2: each half gets two keys and
        // three children. keys[2] is in neither half and is handed to the parent.
        fill_inner(inner, keys, children, middle);
        fill_inner(right, &keys[middle + 1], &children[middle + 1], count - middle - 1);
        split.separator = keys[middle];
        split.right = right;
    }

    static void fill_inner(Inner* inner, const K* keys, Node* const* children, size_t count) {
        memcpy(inner->keys, keys, count * sizeof(K));
        memcpy(inner->children, children, (count + 1) * sizeof(Node*));
        inner->count = static_cast<uint8_t>(count);
    }

    // The old root becomes the left child. A root with a single key is allowed, since kMinKeys
    // does not apply to it.
    void grow_root(const Split& split) {
        Inner* root = new_inner();
        root->count = 1;
        root->keys[0] = split.separator;
        root->children[0] = root_;
        root->children[1] = split.right;
        root_ = root;
    }

    bool remove_from(Node* node, const K& key) {
        if(node->leaf) return remove_from_leaf(as_leaf(node), key);
        Inner* inner = as_inner(node);
        size_t child = route(inner, key);
        if(!remove_from(inner->children[child], key)) return false;
        // Checked on the way back up, after the child's own subtree is in order. A merge can leave
        // this node short in turn, which its caller then repairs.
        if(inner->children[child]->count < kMinKeys) rebalance(inner, child);
        return true;
    }

    static bool remove_from_leaf(Leaf* leaf, const K& key) {
        size_t at = lower_bound(leaf, key);
        if(at == leaf->count || !(leaf->keys[at] == key)) return false;
        // Separators higher up may keep the removed key. They still route correctly, since they
        // only divide ranges and are not entries.
        close_gap(leaf->keys, leaf->count, at);
        close_gap(leaf->values, leaf->count, at);
        leaf->count--;
        return true;
    }

    // Refills a child that fell below the minimum from a sibling, or merges it with one.
    void rebalance(Inner* parent, size_t child) {
        Node* left = child > 0 ? parent->children[child - 1] : nullptr;
        Node* right = child < parent->count ? parent->children[child + 1] : nullptr;
        // Borrowing is tried first because it leaves the parent's key count alone. Only when no
        // neighbour has a key to spare is a merge needed, and then the two nodes fit into one.
        if(left != nullptr && left->count > kMinKeys) {
            borrow_from_left(parent, child);
        } else if(right != nullptr && right->count > kMinKeys) {
            borrow_from_right(parent, child);
        } else if(left != nullptr) {
            merge(parent, child - 1);
        } else {
            // Reached only for the first child, which has a right neighbour because a parent has
            // at least two children here.
            merge(parent, child);
        }
    }

    static void borrow_from_left(Inner* parent, size_t child) {
        Node* node = parent->children[child];
        Node* left = parent->children[child - 1];
        open_gap(node->keys, node->count, 0);
        if(node->leaf) {
            open_gap(as_leaf(node)->values, node->count, 0);
            node->keys[0] = left->keys[left->count - 1];
            as_leaf(node)->values[0] = as_leaf(left)->values[left->count - 1];
            // The borrowed entry is now the smallest in this leaf, so it becomes the boundary to
            // the left neighbour.
            parent->keys[child - 1] = node->keys[0];
        } else {
            open_gap(as_inner(node)->children, node->count + 1, 0);
            // For inner nodes the keys rotate through the parent: the old separator comes down,
            // and the left neighbour's last key goes up in its place. That neighbour's last child
            // moves along, as its keys lie between the two.
            node->keys[0] = parent->keys[child - 1];
            as_inner(node)->children[0] = as_inner(left)->children[left->count];
            parent->keys[child - 1] = left->keys[left->count - 1];
        }
        node->count++;
        left->count--;
    }

    static void borrow_from_right(Inner* parent, size_t child) {
        Node* node = parent->children[child];
        Node* right = parent->children[child + 1];
        if(node->leaf) {
            node->keys[node->count] = right->keys[0];
            as_leaf(node)->values[node->count] = as_leaf(right)->values[0];
            close_gap(as_leaf(right)->values, right->count, 0);
            close_gap(right->keys, right->count, 0);
            // Read after the gap is closed, so this is the right leaf's new first key.
            parent->keys[child] = right->keys[0];
        } else {
            node->keys[node->count] = parent->keys[child];
            as_inner(node)->children[node->count + 1] = as_inner(right)->children[0];
            // Read before the gap is closed: the first key itself moves up and leaves the right
            // node, unlike in a leaf.
            parent->keys[child] = right->keys[0];
            close_gap(right->keys, right->count, 0);
            close_gap(as_inner(right)->children, right->count + 1, 0);
        }
        node->count++;
        right->count--;
    }

    // Joins children `left` and `left + 1` of `parent` into the first one.
    static void merge(Inner* parent, size_t left_index) {
        Node* left = parent->children[left_index];
        Node* right = parent->children[left_index + 1];
        if(left->leaf) {
            memcpy(&left->keys[left->count], right->keys, right->count * sizeof(K));
            memcpy(&as_leaf(left)->values[left->count], as_leaf(right)->values, right->count * sizeof(V));
            left->count = static_cast<uint8_t>(left->count + right->count);
        } else {
            // The separator comes down between the halves, because the right node's first child
            // needs a key to its left. In the leaf case it is simply dropped, since the leaves
            // hold all the entries.
            left->keys[left->count] = parent->keys[left_index];
            memcpy(&left->keys[left->count + 1], right->keys, right->count * sizeof(K));
            memcpy(&as_inner(left)->children[left->count + 1], as_inner(right)->children,
                   (right->count + 1) * sizeof(Node*));
            // One more than the two counts together, for the separator: 1 + 1 + 2 gives 4.
            left->count = static_cast<uint8_t>(left->count + 1 + right->count);
        }
        close_gap(parent->keys, parent->count, left_index);
        // Removes the pointer to the right node, whose contents the left one now holds, before
        // that node is freed.
        close_gap(parent->children, parent->count + 1, left_index + 1);
        parent->count--;
        free(right);
    }

    void shrink_root() {
        // An inner root reaches 0 keys when its last two children merge, and a leaf root when the
        // last entry goes.
        if(root_->count > 0) return;
        Node* old = root_;
        // An empty leaf root leaves an empty tree; an empty inner root still has one child, which
        // takes its place.
        root_ = old->leaf ? nullptr : as_inner(old)->children[0];
        free(old);
    }

    template <typename Visit>
    static void release(Node* node, Visit& visit) {
        if(node->leaf) {
            // Leaves are reached from left to right, so `visit` gets the entries in ascending key
            // order.
            for(size_t i = 0; i < node->count; i++) visit(node->keys[i], as_leaf(node)->values[i]);
        } else {
            for(size_t i = 0; i <= node->count; i++) release(as_inner(node)->children[i], visit);
        }
        // Freed only after the loop, which reads this node's keys or children.
        free(node);
    }

    Node* root_ = nullptr;
    size_t size_ = 0;
};

}  // namespace nimo
