// The registries' pointer map against std::unordered_map: inserts and
// erasures in random order over clustered addresses (records of one
// block, and blocks far apart).  Neighbouring 64-byte records land four
// slots apart, so a block's keys span more slots than the array has:
// probe runs wrap around its end and erasure shifts entries back across
// the wrap.

#include <gtest/gtest.h>

#include <random>
#include <unordered_map>
#include <vector>

#include "tcl/ptrmap.h"

namespace {

struct Rec {
    char bytes[64];
};

void agreeWithAStandardMap(const std::vector<Rec *> &keys)
{
    std::mt19937 rng(7);
    PtrMap<Rec *, long> map;
    std::unordered_map<Rec *, long> oracle;
    for (Rec *k : keys) {
        map.insert(k) = -1;
        oracle[k] = -1;
    }
    for (int round = 0; round < 100000; round++) {
        Rec *k = keys[rng() % keys.size()];
        switch (rng() % 3) {
        case 0: {
            bool isNew = false;
            map.insert(k, &isNew) = round;
            EXPECT_EQ(isNew, oracle.count(k) == 0);
            oracle[k] = round;
            break;
        }
        case 1:
            EXPECT_EQ(map.erase(k), oracle.erase(k) == 1);
            break;
        default: {
            long *v = map.find(k);
            auto it = oracle.find(k);
            ASSERT_EQ(v != nullptr, it != oracle.end());
            if (v) {
                EXPECT_EQ(*v, it->second);
            }
        }
        }
        ASSERT_EQ(map.size(), oracle.size());
    }
    size_t seen = 0;
    map.forEach([&](Rec *k, long &v) {
        seen++;
        EXPECT_EQ(oracle.at(k), v);
    });
    EXPECT_EQ(seen, oracle.size());
    for (Rec *k : keys) map.erase(k);
    EXPECT_TRUE(map.empty());
    EXPECT_EQ(map.find(keys[0]), nullptr);  // usable again after it emptied
    map.insert(keys[0]) = 1;
    EXPECT_EQ(*map.find(keys[0]), 1);
}

TEST(PtrMap, AgreesWithAStandardMap) {
    std::vector<Rec> blockA(6000), blockB(300);
    std::vector<Rec *> keys;
    for (auto &r : blockA) keys.push_back(&r);
    for (auto &r : blockB) keys.push_back(&r);
    agreeWithAStandardMap(keys);
}

// Keys (never dereferenced) below 16 MiB whose slots form one run across
// the end of a 1024-slot array.
TEST(PtrMap, RunsAcrossTheEndOfTheArray) {
    std::vector<Rec *> keys;
    for (uintptr_t t = 0; t < 300; t++) keys.push_back(reinterpret_cast<Rec *>(16 * (1024 - 150 + t)));
    agreeWithAStandardMap(keys);
}

}  // namespace
