/*
 * Fails until the expected string is updated alongside the product version.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/version.h"

TEST(Version, IsTheReleasedVersion) { EXPECT_EQ(std::string(rizori::product_version()), "0.1.0"); }
