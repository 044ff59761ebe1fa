// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// The installed header against the library itself: an engine that links
// libcarules and takes the rules from the header gets, for each name of
// `rulenames` in order, the entry point exported under that name.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "carules.h"

extern "C" {
typedef void (*rule_fn)(void);
extern const rule_fn carules_header_rules[];
extern const unsigned carules_header_rule_count;
}

TEST(CarulesHeader, DeclaresEveryRuleInNameOrder) {
  unsigned i = 0;
  for (const char* name = rulenames; *name; name += std::strlen(name) + 1, ++i) {
    ASSERT_LT(i, carules_header_rule_count) << "more names than declared rules";
    const std::string symbol = std::string("rule_") + name;
    void* exported = dlsym(RTLD_DEFAULT, symbol.c_str());
    ASSERT_NE(exported, nullptr) << symbol;
    EXPECT_EQ(exported, reinterpret_cast<void*>(carules_header_rules[i])) << symbol;
  }
  EXPECT_EQ(i, carules_header_rule_count);
}
