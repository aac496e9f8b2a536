/*
 * Checks that the test binary can obtain its interpreter at all.
 */
#include <gtest/gtest.h>
#include "dom/dom.h"
#include "kelp_test.h"
TEST(Smoke, InterpExists) { EXPECT_NE(kelpTestInterp(), nullptr); }
