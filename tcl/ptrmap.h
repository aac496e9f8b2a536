// A hash map keyed by pointers, for the registries of the command layer:
// open addressing with linear probing, keys and values side by side in
// one array, so that a lookup costs one cache miss where a node-based map
// costs several.  Not thread-safe; the owner guards it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

template <typename K, typename V>
class PtrMap {
  public:
    PtrMap() = default;
    ~PtrMap() { std::free(slots_); }
    PtrMap(const PtrMap &) = delete;
    PtrMap &operator=(const PtrMap &) = delete;

    size_t size() const { return used_; }
    bool empty() const { return used_ == 0; }

    // The value of key, or NULL.
    V *find(K key)
    {
        if (!slots_) return nullptr;
        for (size_t i = hash(key) & mask_;; i = (i + 1) & mask_) {
            Slot &s = slots_[i];
            if (s.key == key) return &s.value;
            if (s.key == emptyKey()) return nullptr;
        }
    }

    // The value of key, made (value-initialized) when missing; *isNew
    // tells which.  Throws std::bad_alloc.
    V &insert(K key, bool *isNew = nullptr)
    {
        if ((used_ + 1) * 2 > capacity()) grow();
        for (size_t i = hash(key) & mask_;; i = (i + 1) & mask_) {
            Slot &s = slots_[i];
            if (s.key == key) {
                if (isNew) *isNew = false;
                return s.value;
            }
            if (s.key == emptyKey()) {
                s.key = key;
                s.value = V();
                used_++;
                if (isNew) *isNew = true;
                return s.value;
            }
        }
    }

    // Backward-shift deletion: no tombstones, so lookups of absent keys
    // stay short however many entries came and went.
    bool erase(K key)
    {
        if (!slots_) return false;
        size_t i = hash(key) & mask_;
        for (;; i = (i + 1) & mask_) {
            if (slots_[i].key == key) break;
            if (slots_[i].key == emptyKey()) return false;
        }
        for (size_t j = i;;) {
            j = (j + 1) & mask_;
            if (slots_[j].key == emptyKey()) break;
            size_t home = hash(slots_[j].key) & mask_;
            // Slot j's entry may move back to i unless its home lies
            // cyclically in (i, j].
            bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
            if (stays) continue;
            slots_[i] = slots_[j];
            i = j;
        }
        slots_[i].key = emptyKey();
        slots_[i].value = V();
        if (--used_ == 0) clear();
        return true;
    }

    void clear()
    {
        std::free(slots_);
        slots_ = nullptr;
        mask_ = 0;
        used_ = 0;
    }

    // Calls f(key, value&) for every entry; f must not change the map.
    template <typename F>
    void forEach(F &&f)
    {
        for (size_t i = 0; slots_ && i <= mask_; i++) {
            if (slots_[i].key != emptyKey()) f(slots_[i].key, slots_[i].value);
        }
    }

  private:
    struct Slot {
        K key;
        V value;
    };
    static K emptyKey() { return nullptr; }
    // Keys are records of at least 16 bytes.  Within a 16 MiB stretch of
    // addresses, neighbours stay neighbours (records made together are
    // used together: a walk over a tree finds its slots in one pass over
    // the array instead of a cache miss each); the stretches themselves
    // are scattered by a multiplicative hash.
    static size_t hash(K key)
    {
        uint64_t a = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(key));
        return static_cast<size_t>((a >> 4) + (a >> 24) * 0x9e3779b97f4a7c15ull);
    }
    size_t capacity() const { return slots_ ? mask_ + 1 : 0; }

    void grow()
    {
        size_t cap = capacity();
        size_t newCap = cap < 16 ? 16 : cap * 2;
        auto *fresh = static_cast<Slot *>(std::calloc(newCap, sizeof(Slot)));
        if (!fresh) throw std::bad_alloc();
        Slot *old = slots_;
        size_t oldCap = cap;
        slots_ = fresh;
        mask_ = newCap - 1;
        used_ = 0;
        for (size_t i = 0; i < oldCap; i++) {
            if (old[i].key == emptyKey()) continue;
            for (size_t j = hash(old[i].key) & mask_;; j = (j + 1) & mask_) {
                if (slots_[j].key == emptyKey()) {
                    slots_[j] = old[i];
                    used_++;
                    break;
                }
            }
        }
        std::free(old);
    }

    Slot *slots_ = nullptr;
    size_t mask_ = 0;
    size_t used_ = 0;
};
